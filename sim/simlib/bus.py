"""The bus side of the simulated router: status codes, the error raised by
object handlers, the message formats of the ubus tool, and the loader of
object modules (sim/objects/*.py) and rpcd exec plugins."""

import importlib.util
import json
import os
import pickle
import select
import signal
import sys
import time

# subprocess and traceback are imported where used: every ubus call starts
# a new interpreter, and most never run a plugin or fail.

OK = 0
INVALID_COMMAND = 1
INVALID_ARGUMENT = 2
METHOD_NOT_FOUND = 3
NOT_FOUND = 4
NO_RESPONSE = 5
PERMISSION_DENIED = 6
TIMEOUT = 7
NOT_SUPPORTED = 8
UNKNOWN = 9
UNKNOWN_ERROR = UNKNOWN
CONNECTION_FAILED = 10
PARSE_ERROR = 12

TEXTS = {
    OK: "Success",
    INVALID_COMMAND: "Invalid command",
    INVALID_ARGUMENT: "Invalid argument",
    METHOD_NOT_FOUND: "Method not found",
    NOT_FOUND: "Not found",
    NO_RESPONSE: "No response",
    PERMISSION_DENIED: "Permission denied",
    TIMEOUT: "Request timed out",
    NOT_SUPPORTED: "Operation not supported",
    UNKNOWN: "Unknown error",
    CONNECTION_FAILED: "Connection failed",
    11: "Out of memory",
    PARSE_ERROR: "Parsing message data failed",
    13: "System error",
}


def read_text(path):
    """The text of a test's control or reply file, or None when there is none."""
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return None


SIM_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OBJECTS_DIR = os.path.join(SIM_DIR, "objects")


class UbusError(Exception):
    """Raised by a handler: the call fails with `code`. A handler that has
    already sent a reply before failing passes it as `reply`."""

    def __init__(self, code, reply=None):
        super().__init__(TEXTS.get(code, "Unknown error"))
        self.code, self.reply = code, reply


class Context:
    """What a handler gets besides its arguments."""

    def __init__(self, module, obj, method, timeout):
        self.module, self.object, self.method, self.timeout = module, obj, method, timeout
        self.state_root = os.environ.get("ORV_SIM_STATE", "/var/run/sim")
        self.state_dir = os.path.join(self.state_root, module)
        self.sim_dir = SIM_DIR


# ---- message formats -----------------------------------------------------

_ESCAPES = {'"': '\\"', "\\": "\\\\", "\n": "\\n", "\t": "\\t", "\r": "\\r", "\b": "\\b"}


def _escape(s):
    return '"' + "".join(_ESCAPES.get(ch) or ("\\u%04x" % ord(ch) if ord(ch) < 0x20 else ch)
                         for ch in s) + '"'


def _scalar(v):
    if v is None:
        return "null"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return "%f" % v
    if isinstance(v, str):
        return _escape(v)
    return _escape(str(v))


def format_compact(v):
    if isinstance(v, dict):
        return "{" + ",".join(_escape(str(k)) + ":" + format_compact(x) for k, x in v.items()) + "}"
    if isinstance(v, (list, tuple)):
        return "[" + ",".join(format_compact(x) for x in v) + "]"
    return _scalar(v)


def format_pretty(v, level=0):
    """The ubus tool's indented form: one tab per level, empty containers
    as an opening line, a line of indentation and the closing line."""
    pad = "\t" * (level + 1)
    if isinstance(v, dict):
        items = [pad + _escape(str(k)) + ": " + format_pretty(x, level + 1) for k, x in v.items()]
        return "{\n" + (",\n".join(items) if items else pad) + "\n" + "\t" * level + "}"
    if isinstance(v, (list, tuple)):
        items = [pad + format_pretty(x, level + 1) for x in v]
        return "[\n" + (",\n".join(items) if items else pad) + "\n" + "\t" * level + "]"
    return _scalar(v)


class _Lenient:
    """JSON reader in the forgiving style of the bus tools: single-quoted
    strings and trailing commas are accepted."""

    WS = " \t\r\n"

    def __init__(self, text):
        self.s, self.i = text, 0

    def ws(self):
        while self.i < len(self.s) and self.s[self.i] in self.WS:
            self.i += 1

    def fail(self):
        raise ValueError("bad JSON at %d" % self.i)

    def value(self):
        self.ws()
        if self.i >= len(self.s):
            self.fail()
        c = self.s[self.i]
        if c == "{":
            return self.container("}", True)
        if c == "[":
            return self.container("]", False)
        if c in "\"'":
            return self.string()
        for word, val in (("true", True), ("false", False), ("null", None)):
            if self.s.startswith(word, self.i):
                self.i += len(word)
                return val
        return self.number()

    def container(self, close, is_obj):
        self.i += 1
        out = {} if is_obj else []
        while True:
            self.ws()
            if self.i < len(self.s) and self.s[self.i] == close:
                self.i += 1
                return out
            if is_obj:
                if self.i >= len(self.s) or self.s[self.i] not in "\"'":
                    self.fail()
                key = self.string()
                self.ws()
                if self.i >= len(self.s) or self.s[self.i] != ":":
                    self.fail()
                self.i += 1
                out[key] = self.value()
            else:
                out.append(self.value())
            self.ws()
            if self.i < len(self.s) and self.s[self.i] == ",":
                self.i += 1
            elif self.i < len(self.s) and self.s[self.i] == close:
                continue
            else:
                self.fail()

    def string(self):
        q = self.s[self.i]
        self.i += 1
        out = []
        while True:
            if self.i >= len(self.s):
                self.fail()
            c = self.s[self.i]
            if c == q:
                self.i += 1
                return "".join(out)
            if c == "\\":
                self.i += 1
                if self.i >= len(self.s):
                    self.fail()
                e = self.s[self.i]
                if e == "u":
                    try:
                        cp = int(self.s[self.i + 1:self.i + 5], 16)
                    except ValueError:
                        self.fail()
                    self.i += 4
                    if 0xD800 <= cp < 0xDC00 and self.s.startswith("\\u", self.i + 1):
                        lo = int(self.s[self.i + 3:self.i + 7], 16)
                        if 0xDC00 <= lo < 0xE000:
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00)
                            self.i += 6
                    out.append(chr(cp))
                else:
                    out.append({"n": "\n", "t": "\t", "r": "\r", "b": "\b", "f": "\f"}.get(e, e))
            else:
                out.append(c)
            self.i += 1

    def number(self):
        start = self.i
        while self.i < len(self.s) and self.s[self.i] in "+-0123456789.eE":
            self.i += 1
        text = self.s[start:self.i]
        try:
            if any(c in text for c in ".eE"):
                return float(text)
            return int(text)
        except ValueError:
            self.fail()


def parse_first(text):
    """First JSON value of text -> (value, rest); ValueError when broken."""
    p = _Lenient(text)
    v = p.value()
    return v, text[p.i:]


def parse_message(text):
    """A call's argument: one JSON object, nothing but blanks after it."""
    v, rest = parse_first(text)
    if not isinstance(v, dict) or rest.strip(" \t\r\n"):
        raise ValueError("not an object")
    return v


# ---- objects -------------------------------------------------------------

class ModuleObject:
    def __init__(self, module, name, methods):
        self.module, self.name, self.methods = module, name, methods

    def signatures(self):
        return {m: {} for m in self.methods}

    def call(self, method, args, timeout):
        """-> (code, reply)."""
        if method not in self.methods:
            return METHOD_NOT_FOUND, None
        ctx = Context(self.module, self.name, method, timeout)
        os.makedirs(ctx.state_dir, exist_ok=True)
        return run_forked(lambda: self.methods[method](args, ctx), timeout)


def run_forked(fn, timeout):
    """Runs fn in a child process so that a handler that hangs can be killed
    at the time limit; its own children go with it (process group)."""
    rfd, wfd = os.pipe()
    sys.stdout.flush()
    sys.stderr.flush()
    pid = os.fork()
    if pid == 0:
        os.close(rfd)
        try:
            os.setpgid(0, 0)
            os.dup2(2, 1)
            try:
                reply = fn()
                if reply is not None and not isinstance(reply, dict):
                    raise TypeError("handler returned %r, not a dict" % type(reply).__name__)
                data = pickle.dumps((OK, reply))
            except UbusError as e:
                data = pickle.dumps((e.code, e.reply))
            except BaseException:
                import traceback
                traceback.print_exc()
                data = pickle.dumps((UNKNOWN, None))
            view = memoryview(len(data).to_bytes(8, "big") + data)
            while view:
                view = view[os.write(wfd, view):]
        finally:
            for stream in (sys.stdout, sys.stderr):
                try:
                    stream.flush()
                except Exception:
                    pass
            os._exit(0)
    os.close(wfd)
    try:
        os.setpgid(pid, pid)
    except OSError:
        pass
    # The reply is length-prefixed: processes the handler left running may
    # hold the pipe open, so the end of the reply is not the end of the pipe.
    deadline = None if not timeout else time.monotonic() + timeout
    data = b""
    timed_out = False
    while len(data) < 8 or len(data) < 8 + int.from_bytes(data[:8], "big"):
        left = None if deadline is None else deadline - time.monotonic()
        if left is not None and left <= 0:
            timed_out = True
            break
        r, _, _ = select.select([rfd], [], [], left)
        if not r:
            continue
        b = os.read(rfd, 65536)
        if not b:
            break
        data += b
    os.close(rfd)
    if timed_out:
        for target in (lambda: os.killpg(pid, signal.SIGKILL), lambda: os.kill(pid, signal.SIGKILL)):
            try:
                target()
            except OSError:
                pass
    os.waitpid(pid, 0)
    if timed_out:
        return TIMEOUT, None
    try:
        return pickle.loads(data[8:])
    except Exception:
        return UNKNOWN, None


def plugin_type_name(sample):
    if isinstance(sample, bool):
        return "Boolean"
    if isinstance(sample, int):
        return {8: "Boolean", 16: "(unknown)", 64: "(unknown)"}.get(sample, "Integer")
    if isinstance(sample, str):
        return "String"
    if isinstance(sample, dict):
        return "Table"
    if isinstance(sample, list):
        return "Array"
    return "(unknown)"


def _run_capture(argv, stdin_data, limit):
    """Runs argv, feeding stdin_data; -> (stdout bytes, timed_out)."""
    import subprocess
    try:
        p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, start_new_session=True)
    except OSError:
        return b"", False
    try:
        out, _ = p.communicate(stdin_data, timeout=limit)
        return out, False
    except subprocess.TimeoutExpired:
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except OSError:
            pass
        p.communicate()
        return b"", True


def rpcd_timeout():
    """rpcd's limit for one exec plugin call, in seconds: ORV_SIM_RPCD_TIMEOUT
    when set, else the option `timeout` of the first `rpcd` section of
    /etc/config/rpcd, else the stock 30. rpcd reads it when it starts; the
    sim reads it at every call, as if rpcd were restarted after each commit."""
    env = os.environ.get("ORV_SIM_RPCD_TIMEOUT")
    if env:
        return float(env)
    from simlib import uci
    try:
        sec = uci.Store().load("rpcd", staged=False).resolve("@rpcd[0]")
        value = int(sec.options.get("timeout", "30")) if sec else 30
    except (uci.UciError, ValueError, TypeError):
        value = 30
    return float(value) if value > 0 else 30.0


class PluginObject:
    """An rpcd exec plugin: FILE list / FILE call METHOD, JSON on stdin."""

    LIST_LIMIT = 10

    def __init__(self, path, methods):
        self.path, self.name, self.methods = path, os.path.basename(path), methods

    @classmethod
    def probe(cls, path):
        """The plugin's methods, asked once per version of the file (rpcd
        asks at its start); the answer is kept in the state directory."""
        st = os.stat(path)
        key = "%d:%d:%d:%d" % (st.st_dev, st.st_ino, st.st_mtime_ns, st.st_size)
        cache = os.path.join(os.environ.get("ORV_SIM_STATE", "/var/run/sim"), "ubus", "plugins",
                             os.path.basename(path) + ".list")
        methods = None
        try:
            with open(cache) as f:
                k, _, text = f.read().partition("\n")
            if k == key:
                methods = json.loads(text)
        except (OSError, ValueError):
            pass
        if methods is None:
            out, _ = _run_capture([path, "list"], b"", cls.LIST_LIMIT)
            try:
                methods, _ = parse_first(out.decode("utf-8", "surrogateescape"))
            except ValueError:
                return None
            try:
                os.makedirs(os.path.dirname(cache), exist_ok=True)
                tmp = "%s.%d" % (cache, os.getpid())
                with open(tmp, "w") as f:
                    f.write(key + "\n" + json.dumps(methods))
                os.rename(tmp, cache)
            except OSError:
                pass
        # rpcd registers no object for an empty method table, and skips
        # methods whose signature is not an object.
        if not isinstance(methods, dict) or not methods:
            return None
        return cls(path, {m: sig for m, sig in methods.items() if isinstance(sig, dict)})

    def signatures(self):
        return {m: {k: plugin_type_name(v) for k, v in sig.items()} for m, sig in self.methods.items()}

    def call(self, method, args, timeout):
        if method not in self.methods:
            return METHOD_NOT_FOUND, None
        limit = rpcd_timeout()
        ubus_first = bool(timeout) and timeout < limit
        # rpcd hands the arguments over in the bus's own compact form
        # (doubles with six decimals, UTF-8 text unescaped), as -S prints them.
        out, timed_out = _run_capture([self.path, "call", method],
                                      format_compact(args).encode("utf-8", "surrogateescape"),
                                      timeout if ubus_first else limit)
        if timed_out:
            return (TIMEOUT if ubus_first else NO_RESPONSE), None
        # Nothing at all on stdout is No response; anything that does not
        # start with a whole JSON object, blank lines alone included, is
        # Invalid argument.
        if not out:
            return NO_RESPONSE, None
        text = out.decode("utf-8", "surrogateescape")
        try:
            reply, _ = parse_first(text)
        except ValueError:
            return INVALID_ARGUMENT, None
        if not isinstance(reply, dict):
            return INVALID_ARGUMENT, None
        return OK, reply


def plugin_dir():
    return os.environ.get("ORV_SIM_RPCD_DIR", "/usr/libexec/rpcd")


def load_modules(objects_dir=OBJECTS_DIR):
    """-> ({object name: ModuleObject}, [load error texts]); first module in
    name order wins a name."""
    found, errors = {}, []
    if SIM_DIR not in sys.path:
        sys.path.insert(0, SIM_DIR)
    try:
        files = sorted(f for f in os.listdir(objects_dir) if f.endswith(".py") and not f.startswith("_"))
    except OSError:
        files = []
    for f in files:
        mod_name = f[:-3]
        try:
            spec = importlib.util.spec_from_file_location("simobjects." + mod_name,
                                                          os.path.join(objects_dir, f))
            mod = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(mod)
            for name, methods in mod.objects().items():
                found.setdefault(name, ModuleObject(mod_name, name, dict(methods)))
        except Exception:
            import traceback
            errors.append("%s: %s" % (f, traceback.format_exc()))
    return found, errors


def plugin_files():
    d = plugin_dir()
    try:
        names = sorted(os.listdir(d))
    except OSError:
        return []
    out = []
    for n in names:
        p = os.path.join(d, n)
        if os.path.isfile(p) and os.access(p, os.X_OK):
            out.append(p)
    return out


def lookup(name):
    """-> (object or None, module load errors). Modules first, then plugins."""
    mods, errors = load_modules()
    if name in mods:
        return mods[name], errors
    p = os.path.join(plugin_dir(), name)
    if "/" not in name and os.path.isfile(p) and os.access(p, os.X_OK):
        obj = PluginObject.probe(p)
        if obj:
            return obj, errors
    return None, errors


def all_objects():
    mods, errors = load_modules()
    objs = dict(mods)
    for p in plugin_files():
        n = os.path.basename(p)
        if n not in objs:
            obj = PluginObject.probe(p)
            if obj:
                objs[n] = obj
    return objs, errors
