"""Stand-in for the router's uci command line tool."""

import os
import sys

from simlib import uci
from simlib.uci import UciError, INVALID, NOT_FOUND, NAME_RE, TYPE_RE, quote

USAGE = """Usage: uci [<options>] <command> [<arguments>]

Commands:
	batch
	export     [<config>]
	import     [<config>]
	changes    [<config>]
	commit     [<config>]
	add        <config> <section-type>
	add_list   <config>.<section>.<option>=<string>
	del_list   <config>.<section>.<option>=<string>
	show       [<config>[.<section>[.<option>]]]
	get        <config>.<section>[.<option>]
	set        <config>.<section>[.<option>]=<value>
	delete     <config>[.<section>[[.<option>][=<id>]]]
	rename     <config>.<section>[.<option>]=<name>
	revert     <config>[.<section>[.<option>]]
	reorder    <config>.<section>=<position>

Options:
	-c <path>  set the search path for config files (default: /etc/config)
	-d <str>   set the delimiter for list values in uci show
	-f <file>  use <file> as input instead of stdin
	-m         when importing, merge data into an existing package
	-n         name unnamed sections on export (default)
	-N         don't name unnamed sections
	-p <path>  add a search path for config change files
	-P <path>  add a search path for config change files and use as default
	-t <path>  set save path for config change files
	-q         quiet mode (don't print error messages)
	-s         force strict mode (stop on parser errors, default)
	-S         disable strict mode
	-X         do not use extended syntax on 'show'

"""


class Usage(Exception):
    pass


def show_value(val):
    if isinstance(val, list):
        return " ".join(quote(v) for v in val)
    return quote(val)


def get_value(val):
    if not isinstance(val, list):
        return val
    return " ".join(quote(v) if any(c in v for c in " \t\r\n") else v for v in val)


def show_section(out, cfg, name, sec):
    out.append(f"{cfg}.{name}={sec.type}\n")
    for opt, val in sec.options.items():
        out.append(f"{cfg}.{name}.{opt}={show_value(val)}\n")


class Cli:
    def __init__(self, store, real_names, quiet=False):
        self.store, self.real_names, self.quiet = store, real_names, quiet
        self.in_batch = False
        self.out = []

    def section(self, pkg, ptr):
        sec = pkg.resolve(ptr.section)
        if sec is None:
            raise UciError(NOT_FOUND)
        return sec

    def cmd_show(self, args):
        if len(args) > 1:
            raise Usage
        self.store.lock(False)
        if not args:
            for cfg in self.store.configs():
                self.show_config(self.store.load(cfg))
            return 0
        ptr = uci.parse_ptr(args[0])
        pkg = self.store.load(ptr.config)
        if ptr.section is None:
            self.show_config(pkg)
            return 0
        sec = self.section(pkg, ptr)
        if ptr.option is None:
            show_section(self.out, pkg.name, sec.name, sec)
        elif ptr.option in sec.options:
            self.out.append(f"{pkg.name}.{sec.name}.{ptr.option}={show_value(sec.options[ptr.option])}\n")
        else:
            raise UciError(NOT_FOUND)
        return 0

    def show_config(self, pkg):
        names = pkg.display_names()
        for sec in pkg.sections:
            show_section(self.out, pkg.name, sec.name if self.real_names else names[id(sec)], sec)

    def cmd_get(self, args):
        if len(args) != 1:
            raise Usage
        self.store.lock(False)
        ptr = uci.parse_ptr(args[0])
        pkg = self.store.load(ptr.config)
        if ptr.section is None:
            return 0
        sec = self.section(pkg, ptr)
        if ptr.option is None:
            self.out.append(sec.type + "\n")
        elif ptr.option in sec.options:
            self.out.append(get_value(sec.options[ptr.option]) + "\n")
        else:
            raise UciError(NOT_FOUND)
        return 0

    def writable(self, args, need_option=False):
        if len(args) != 1:
            raise Usage
        ptr = uci.parse_ptr(args[0])
        if ptr.value is None or ptr.section is None or (need_option and ptr.option is None):
            raise UciError(INVALID)
        self.store.lock(True)
        return ptr, self.store.load(ptr.config)

    def cmd_set(self, args):
        ptr, pkg = self.writable(args)
        sec = pkg.resolve(ptr.section)
        lines = []
        if ptr.option is None:
            if ptr.value == "":  # an empty value deletes, here the section
                lines.append(uci.delta_line("-", pkg.name, self.section(pkg, ptr).name))
            elif not TYPE_RE.match(ptr.value):
                raise UciError(INVALID)
            elif sec is None:
                if not NAME_RE.match(ptr.section):
                    raise UciError(INVALID)
                lines.append(uci.delta_line("=", pkg.name, ptr.section, None, ptr.value))
            elif sec.type != ptr.value:
                lines.append(uci.delta_line("=", pkg.name, sec.name, None, ptr.value))
        else:
            if sec is None:
                raise UciError(INVALID)
            old = sec.options.get(ptr.option)
            if ptr.value == "":
                if old is None:
                    raise UciError(NOT_FOUND)
                lines.append(uci.delta_line("-", pkg.name, sec.name, ptr.option))
            elif old != ptr.value:
                lines.append(uci.delta_line("=", pkg.name, sec.name, ptr.option, ptr.value))
        self.store.record(pkg.name, lines)
        return 0

    def list_change(self, args, cmd):
        ptr, pkg = self.writable(args, need_option=True)
        sec = pkg.resolve(ptr.section)
        if sec is None:
            raise UciError(INVALID)
        self.store.record(pkg.name, [uci.delta_line(cmd, pkg.name, sec.name, ptr.option, ptr.value)])
        return 0

    def cmd_add_list(self, args):
        return self.list_change(args, "|")

    def cmd_del_list(self, args):
        return self.list_change(args, "~")

    def cmd_add(self, args):
        if len(args) != 2:
            raise Usage
        cfg, type_ = args
        if not uci.CONFIG_RE.match(cfg):
            raise UciError(uci.PARSE)
        self.store.lock(True)
        pkg = self.store.load(cfg)
        if not TYPE_RE.match(type_):
            raise UciError(INVALID)
        sec = pkg.alloc(type_)
        self.store.record(cfg, [uci.delta_line("+", cfg, sec.name, None, type_)])
        self.out.append(sec.name + "\n")
        return 0

    def cmd_delete(self, args):
        if len(args) != 1:
            raise Usage
        ptr = uci.parse_ptr(args[0])
        if ptr.section is None:
            raise UciError(INVALID)
        self.store.lock(True)
        pkg = self.store.load(ptr.config)
        sec = self.section(pkg, ptr)
        if ptr.option is not None and ptr.option not in sec.options:
            raise UciError(NOT_FOUND)
        self.store.record(pkg.name, [uci.delta_line("-", pkg.name, sec.name, ptr.option)])
        return 0

    def cmd_rename(self, args):
        ptr, pkg = self.writable(args)
        sec = self.section(pkg, ptr)
        if not NAME_RE.match(ptr.value):
            raise UciError(INVALID)
        if ptr.option is not None and ptr.option not in sec.options:
            raise UciError(NOT_FOUND)
        self.store.record(pkg.name, [uci.delta_line("@", pkg.name, sec.name, ptr.option, ptr.value)])
        return 0

    def cmd_reorder(self, args):
        ptr, pkg = self.writable(args)
        if ptr.option is not None or not ptr.value.isdigit():
            raise UciError(INVALID)
        sec = self.section(pkg, ptr)
        self.store.record(pkg.name, [uci.delta_line("^", pkg.name, sec.name, None, ptr.value)])
        return 0

    def cmd_commit(self, args):
        if len(args) > 1:
            raise Usage
        self.store.lock(True)
        if args:
            ptr = uci.parse_ptr(args[0])
            self.store.commit(ptr.config)
        else:
            for cfg in self.store.staged_configs():
                if os.path.exists(self.store.config_path(cfg)):
                    self.store.commit(cfg)
        return 0

    def cmd_changes(self, args):
        if len(args) > 1:
            raise Usage
        self.store.lock(False)
        if args:
            cfgs = [self.store.load(uci.parse_ptr(args[0]).config).name]  # the config must exist
        else:
            cfgs = self.store.staged_configs()
        for cfg in cfgs:
            for cmd, sec, opt, val in self.store.read_delta(cfg):
                ref = f"{cfg}.{sec}" + (f".{opt}" if opt else "")
                v = "" if val is None else quote(val)
                self.out.append({"=": f"{ref}={v}" if val is not None else ref,
                                 "+": f"{ref}={v}", "-": f"-{ref}", "|": f"{ref}+={v}",
                                 "~": f"{ref}-={v}", "^": f"{ref}={v}",
                                 "@": f"{ref}@{v}"}[cmd] + "\n")
        return 0

    def cmd_revert(self, args):
        if len(args) != 1:
            raise Usage
        ptr = uci.parse_ptr(args[0])
        self.store.lock(True)
        pkg = self.store.load(ptr.config)
        sec = None
        if ptr.section is not None:
            found = pkg.resolve(ptr.section)
            sec = found.name if found else ptr.section
        self.store.revert(ptr.config, sec, ptr.option)
        return 0


    def cmd_batch(self, args):
        """Commands one per line on stdin, each word quoted as
        in a config file; a failing line is reported and the next one runs.
        "exit" stops reading."""
        if args or self.in_batch:
            raise Usage
        self.in_batch = True
        sys.stdin.reconfigure(errors="surrogateescape")
        text = sys.stdin.read()
        for line in text.split("\n"):
            try:
                words = [w for _, stmt in uci.statements(line) for _, w in stmt]
            except uci.ParseFail as e:
                self.error(UciError(uci.PARSE, f"Parse error ({e.reason}) at line 1, byte {e.byte + 1}"))
                continue
            if not words:
                continue
            if words[0].lower() == "exit":
                break
            handler = getattr(self, "cmd_" + ALIASES.get(words[0], words[0]), None)
            try:
                if handler is None:
                    raise Usage
                handler(words[1:])
            except Usage:
                sys.stderr.write("Unknown command\n")
            except UciError as e:
                self.error(e)
            finally:
                self.store.unlock()  # each command takes the lock it needs
        return 0

    def error(self, e):
        if not self.quiet:
            sys.stdout.write("".join(self.out))
            self.out.clear()
            sys.stdout.flush()
            sys.stderr.write(f"uci: {e}\n")


ALIASES = {"del": "delete"}


def main(argv):
    confdir, savedir, quiet, real_names = "/etc/config", "/tmp/.uci", False, False
    args = argv[1:]
    try:
        while args and args[0].startswith("-") and len(args[0]) > 1:
            flags = args.pop(0)[1:]
            for i, f in enumerate(flags):
                if f in "ctpPdf":
                    rest = flags[i + 1:] or (args.pop(0) if args else None)
                    if rest is None:
                        raise Usage
                    if f == "c":
                        confdir = rest
                    elif f in "tP":
                        savedir = rest
                    break
                if f == "q":
                    quiet = True
                elif f == "X":
                    real_names = True
                elif f not in "mnNsS":
                    raise Usage
        if not args:
            raise Usage
        cmd = ALIASES.get(args[0], args[0])
        cli = Cli(uci.Store(confdir, savedir), real_names, quiet)
        handler = getattr(cli, "cmd_" + cmd, None)
        if handler is None:
            raise Usage
        try:
            rc = handler(args[1:])
        finally:
            sys.stdout.write("".join(cli.out))
            cli.store.unlock()
        return rc
    except Usage:
        sys.stderr.write(USAGE)
        return 255
    except UciError as e:
        if not quiet:
            sys.stderr.write(f"uci: {e}\n")
        return e.code if cmd == "add" else 1


def run():
    sys.stdout.reconfigure(errors="surrogateescape")
    sys.exit(main(sys.argv))
