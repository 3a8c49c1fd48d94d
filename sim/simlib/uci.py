"""UCI configuration store: the file syntax, staged changes and commit.

One Store is a config directory plus a directory of staged changes. Every read
loads the file and replays the staged lines for that config, so readers see
uncommitted changes. Writers append one line per change; commit folds them
into the file (temporary file and rename) and empties the staged file.
All access to one config directory is serialised with flock on the directory.
"""

import fcntl
import os

# Every uci call is a new interpreter, so this module keeps its imports to
# what each call needs: the name checks below are plain character sets, not
# regular expressions (importing re costs more than a whole get).

NOT_FOUND, INVALID, PARSE = 3, 2, 5
TEXTS = {NOT_FOUND: "Entry not found", INVALID: "Invalid argument", PARSE: "Parse error"}


def _strip_eol(text):
    # A pattern anchored with $ also matches before one final newline.
    return text[:-1] if text.endswith("\n") else text


class _Word:
    """A whole word of one character set: .match(text) is true when text
    is one or more of chars (optionally followed by one newline)."""

    def __init__(self, chars):
        self.chars = chars

    def match(self, text):
        text = _strip_eol(text)
        return bool(text) and not text.strip(self.chars)


class _Any:
    """.search(text) is true when text holds any of chars."""

    def __init__(self, chars):
        self.chars = frozenset(chars)

    def search(self, text):
        return not self.chars.isdisjoint(text)


_ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
_PRINTABLE = "".join(map(chr, range(0x21, 0x7F)))
CONFIG_RE = _Word(_ALNUM + "_-")
NAME_RE = _Word(_ALNUM + "_")
TYPE_RE = _Word(_PRINTABLE)  # section types: any printable ASCII but blank
_EXT_TYPE = _PRINTABLE.replace("[", "").replace("]", "")
BAD_DATA_RE = _Any("".join(map(chr, [*range(0x00, 0x09), 0x0B, 0x0C, *range(0x0E, 0x20), 0x7F])))


def ext_ref(ref):
    """(type, index) of an "@type[N]" reference (type may be empty), or None."""
    ref = _strip_eol(ref)
    if not ref.startswith("@") or not ref.endswith("]"):
        return None
    open_ = ref.find("[")
    if open_ < 0:
        return None
    type_, idx = ref[1:open_], ref[open_ + 1:-1]
    digits = idx[1:] if idx.startswith("-") else idx
    if type_.strip(_EXT_TYPE) or not digits or digits.strip("0123456789"):
        return None
    return type_, int(idx)


class UciError(Exception):
    def __init__(self, code, text=None):
        self.code = code
        super().__init__(text or TEXTS[code])


def quote(value):
    return "'" + value.replace("'", "'\\''") + "'"


def djbhash(text):
    h = 5381
    for c in text.encode():
        h = (h * 33 + c) & 0xFFFFFFFF
    return h & 0x7FFFFFFF


class Section:
    def __init__(self, name, type_, anonymous):
        self.name, self.type, self.anonymous = name, type_, anonymous
        self.options = {}  # name -> str | list[str], insertion ordered


class Package:
    def __init__(self, name):
        self.name = name
        self.sections = []
        self.counter = 0  # sections allocated so far (names of anonymous ones)

    def find(self, name):
        for s in self.sections:
            if s.name == name:
                return s
        return None

    def alloc(self, type_, name=None, anonymous=False):
        self.counter += 1
        if name is None:
            # a printf "%02x": from the 256th section on the count takes more digits
            name = "cfg%02x%04x" % (self.counter, djbhash(type_) % 65536)
            anonymous = True
        s = Section(name, type_, anonymous)
        self.sections.append(s)
        return s

    def resolve(self, ref):
        """Section for a name or @type[N] reference, or None."""
        ext = ext_ref(ref)
        if ext is None:
            return self.find(ref)
        type_, idx = ext
        pool = [s for s in self.sections if not type_ or s.type == type_]
        if idx < 0:
            idx += len(pool)
        return pool[idx] if 0 <= idx < len(pool) else None

    def display_names(self):
        """Section -> name used by a whole-config show (@type[N] for anonymous)."""
        seen, out = {}, {}
        for s in self.sections:
            n = seen.get(s.type, 0)
            seen[s.type] = n + 1
            out[id(s)] = f"@{s.type}[{n}]" if s.anonymous else s.name
        return out

    def export(self):
        out = []
        for s in self.sections:
            head = f"\nconfig {s.type}"
            if not s.anonymous:
                head += " " + quote(s.name)
            out.append(head + "\n")
            for opt, val in s.options.items():
                if isinstance(val, list):
                    out.extend(f"\tlist {opt} {quote(v)}\n" for v in val)
                else:
                    out.append(f"\toption {opt} {quote(val)}\n")
        out.append("\n")
        return "".join(out)


# ---- file syntax -------------------------------------------------------

def statements(text):
    """Yields (line number, [(byte in line, word), ...]) for each command of
    text. '' quotes take everything literally, "" quotes and bare words honour
    backslash escapes, quoted words may span lines, # starts a comment."""
    i, n, lineno, line_start = 0, len(text), 1, 0
    words, first_line = [], 1
    while i < n:
        c = text[i]
        if c == "\n":
            if words:
                yield first_line, words
            words = []
            i += 1
            lineno, line_start = lineno + 1, i
            continue
        if c in " \t\r":
            i += 1
            continue
        if c == "#":
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        if not words:
            first_line = lineno
        start, start_line, word = i - line_start, lineno, []
        while i < n and text[i] not in " \t\r\n":
            c = text[i]
            if c in "'\"":
                i += 1
                while True:
                    if i >= n:
                        raise ParseFail("unterminated " + c, start_line, start)
                    ch = text[i]
                    if ch == c:
                        i += 1
                        break
                    if ch == "\\" and c == '"' and i + 1 < n:
                        i += 1
                        ch = text[i]
                    if ch == "\n":
                        lineno, line_start = lineno + 1, i + 1
                    word.append(ch)
                    i += 1
            elif c == "\\" and i + 1 < n:
                if text[i + 1] == "\n":  # line continuation
                    lineno, line_start = lineno + 1, i + 2
                else:
                    word.append(text[i + 1])
                i += 2
            else:
                word.append(c)
                i += 1
        words.append((start, "".join(word)))
    if words:
        yield first_line, words


class ParseFail(Exception):
    def __init__(self, reason, line, byte):
        self.reason, self.line, self.byte = reason, line, byte


def parse_file(name, text):
    pkg = Package(name)
    cur = None
    for lineno, words in statements(text):
        (pos, cmd), args = words[0], words[1:]
        if cmd == "package":
            continue
        if cmd == "config":
            if not args or len(args) > 2:
                raise ParseFail("invalid command" if not args else "too many arguments", lineno, pos)
            type_ = args[0][1]
            if not TYPE_RE.match(type_):
                raise ParseFail("invalid character in name field", lineno, args[0][0])
            if len(args) == 2 and args[1][1]:
                sname = args[1][1]
                if not NAME_RE.match(sname):
                    raise ParseFail("invalid character in name field", lineno, args[1][0])
                cur = pkg.find(sname)
                if cur:
                    cur.type = type_
                else:
                    cur = pkg.alloc(type_, sname)
            else:
                cur = pkg.alloc(type_)
        elif cmd in ("option", "list"):
            if cur is None:
                raise ParseFail("option/list command found before the first section", lineno, pos)
            if len(args) != 2:
                raise ParseFail("too many arguments" if len(args) > 2 else "invalid command", lineno, pos)
            oname, val = args[0][1], args[1][1]
            if not NAME_RE.match(oname):
                raise ParseFail("invalid character in name field", lineno, args[0][0])
            if cmd == "option":
                cur.options[oname] = val
            else:
                _list_add(cur, oname, val)
        else:
            raise ParseFail("invalid command", lineno, pos)
    return pkg


def _list_add(sec, opt, val):
    old = sec.options.get(opt)
    if old is None:
        sec.options[opt] = [val]
    elif isinstance(old, list):
        old.append(val)
    else:
        sec.options[opt] = [old, val]


# ---- references ("cfg.sec.opt=value") ----------------------------------

class Ptr:
    def __init__(self, config, section=None, option=None, value=None):
        self.config, self.section, self.option, self.value = config, section, option, value


def parse_ptr(text, want_value=False):
    value = None
    if "=" in text:
        text, value = text.split("=", 1)
    parts = text.split(".")
    if len(parts) > 3:
        raise UciError(PARSE)
    cfg = parts[0]
    sec = parts[1] if len(parts) > 1 else None
    opt = parts[2] if len(parts) > 2 else None
    if not CONFIG_RE.match(cfg):
        raise UciError(PARSE)
    if opt is not None and not NAME_RE.match(opt):
        raise UciError(PARSE)
    if sec is not None and not NAME_RE.match(sec) and ext_ref(sec) is None:
        raise UciError(INVALID)
    if value is not None and BAD_DATA_RE.search(value):
        raise UciError(PARSE)
    return Ptr(cfg, sec, opt, value)


# ---- staged change lines -----------------------------------------------

DELTA_CMDS = "+-@^|~"


def delta_line(cmd, cfg, sec, opt=None, value=None):
    ref = f"{cfg}.{sec}" + (f".{opt}" if opt else "")
    return ("" if cmd == "=" else cmd) + ref + ("" if value is None else "=" + quote(value)) + "\n"


def parse_delta(text):
    """Staged change lines -> [(cmd, section, option, value)]; lines that
    make no sense are skipped, as the real tool does."""
    out = []
    try:
        for _, words in statements(text):
            if len(words) != 1:
                continue
            line, cmd = words[0][1], "="
            if line[:1] in DELTA_CMDS:
                cmd, line = line[0], line[1:]
            ref, eq, value = line.partition("=")
            parts = ref.split(".")
            if len(parts) in (2, 3) and all(parts):
                out.append((cmd, parts[1], parts[2] if len(parts) == 3 else None, value if eq else None))
    except ParseFail:
        pass
    return out


def apply_delta(pkg, cmd, sec, opt, value):
    s = pkg.find(sec)
    if cmd == "=":
        if opt is None:
            if value is None:
                return
            if s:
                s.type = value
            else:
                pkg.alloc(value, sec)
        elif s and value is not None:
            s.options[opt] = value
    elif cmd == "+":
        if not s and value is not None:
            pkg.alloc(value, sec, anonymous=True)
    elif cmd == "-":
        if s and opt is None:
            pkg.sections.remove(s)
        elif s:
            s.options.pop(opt, None)
    elif cmd == "|":
        if s and opt and value is not None:
            _list_add(s, opt, value)
    elif cmd == "~":
        if s and opt and value is not None:
            old = s.options.get(opt)
            if isinstance(old, list):
                rest = [v for v in old if v != value]
                if rest:
                    s.options[opt] = rest
                else:
                    del s.options[opt]
            elif old == value:
                del s.options[opt]
    elif cmd == "^":
        if s and value is not None and value.lstrip("-").isdigit():
            pkg.sections.remove(s)
            pkg.sections.insert(max(0, int(value)), s)
    elif cmd == "@":
        if s and value and opt is None and not pkg.find(value):
            s.name = value
        elif s and value and opt in s.options and value not in s.options:
            s.options = {(value if k == opt else k): v for k, v in s.options.items()}


# ---- the store ---------------------------------------------------------

class Store:
    def __init__(self, confdir="/etc/config", savedir="/tmp/.uci"):
        self.confdir, self.savedir = confdir, savedir
        self._lockfd = None

    # Locking: readers share, writers exclude, on the config directory.
    def lock(self, exclusive):
        if self._lockfd is None:
            try:
                self._lockfd = os.open(self.confdir, os.O_RDONLY | os.O_DIRECTORY)
            except OSError:
                return
        fcntl.flock(self._lockfd, fcntl.LOCK_EX if exclusive else fcntl.LOCK_SH)

    def unlock(self):
        if self._lockfd is not None:
            os.close(self._lockfd)
            self._lockfd = None

    def configs(self):
        try:
            names = os.listdir(self.confdir)
        except OSError:
            return []
        return sorted(n for n in names if CONFIG_RE.match(n)
                      and os.path.isfile(os.path.join(self.confdir, n)))

    def staged_configs(self):
        try:
            names = os.listdir(self.savedir)
        except OSError:
            return []
        return sorted(n for n in names if CONFIG_RE.match(n))

    def config_path(self, cfg):
        return os.path.join(self.confdir, cfg)

    def delta_path(self, cfg):
        return os.path.join(self.savedir, cfg)

    def read_delta(self, cfg):
        """-> [(cmd, section, option, value)] staged for cfg."""
        try:
            with open(self.delta_path(cfg), encoding="utf-8", errors="surrogateescape") as f:
                return parse_delta(f.read())
        except OSError:
            return []

    def load(self, cfg, staged=True):
        """Package with staged changes replayed; UciError(NOT_FOUND) if the
        config file does not exist; UciError(PARSE) on bad syntax."""
        if not CONFIG_RE.match(cfg):
            raise UciError(PARSE)
        try:
            with open(self.config_path(cfg), encoding="utf-8", errors="surrogateescape") as f:
                text = f.read()
        except (FileNotFoundError, NotADirectoryError, IsADirectoryError):
            raise UciError(NOT_FOUND)
        try:
            pkg = parse_file(cfg, text)
        except ParseFail as e:
            raise UciError(PARSE, f"Parse error ({e.reason}) at line {e.line}, byte {e.byte + 1}") from None
        if staged:
            for d in self.read_delta(cfg):
                apply_delta(pkg, *d)
        return pkg

    def record(self, cfg, lines):
        if not lines:
            return
        os.makedirs(self.savedir, exist_ok=True)
        fd = os.open(self.delta_path(cfg), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        try:
            os.write(fd, "".join(lines).encode("utf-8", "surrogateescape"))
        finally:
            os.close(fd)

    def commit(self, cfg):
        pkg = self.load(cfg)
        if not self.read_delta(cfg):
            return
        path = self.config_path(cfg)
        data = pkg.export().encode("utf-8", "surrogateescape")
        with open(path, "rb") as f:
            old = f.read()
        if data != old:
            atomic_write(path, data)
        with open(self.delta_path(cfg), "w"):
            pass

    def revert(self, cfg, sec=None, opt=None):
        staged = self.read_delta(cfg)
        if not staged:
            return
        keep = []
        if sec is not None:
            keep = [delta_line(c, cfg, s, o, v) for c, s, o, v in staged
                    if not (s == sec and (opt is None or o == opt))]
        atomic_write(self.delta_path(cfg), "".join(keep).encode("utf-8", "surrogateescape"))


def atomic_write(path, data):
    """Replace path with data through a temporary file, keeping its mode."""
    import tempfile  # only writers need it

    d = os.path.dirname(path) or "."
    try:
        mode = os.stat(path).st_mode & 0o7777
    except FileNotFoundError:
        mode = 0o644
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=d)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fchmod(f.fileno(), mode)
            os.fsync(f.fileno())
        os.rename(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
