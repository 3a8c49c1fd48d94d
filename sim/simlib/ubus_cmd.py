"""Stand-in for the router's ubus command line tool: calls are answered by
the object modules in sim/objects/ and by rpcd exec plugins."""

import os
import sys
import time
import zlib

from simlib import bus

USAGE = """Usage: ubus [<options>] <command> [arguments...]
Options:
 -s <socket>:		Set the unix domain socket to connect to
 -t <timeout>:		Set the timeout (in seconds) for a command to complete
 -S:			Use simplified output (for scripts)
 -v:			More verbose output
 -m <type>:		(for monitor): include a specific message type
			(can be used more than once)
 -M <r|t>		(for monitor): only capture received or transmitted traffic

Commands:
 - list [<path>]			List objects
 - call <path> <method> [<message>]	Call an object method
 - subscribe <path> [<path>...]	Subscribe to object(s) notifications
 - listen [<path>...]			Listen for events
 - send <type> [<message>]		Send an event
 - wait_for <object> [<object>...]	Wait for multiple objects to appear on ubus
 - monitor				Monitor ubus traffic

"""

USAGE_ERROR = -2


class Opts:
    simple = False
    verbose = False
    timeout = 30


def print_reply(opts, reply):
    if reply is None:
        return
    text = bus.format_compact(reply) if opts.simple else bus.format_pretty(reply)
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def call_error(opts, argv, code):
    """The tool's report of a failed call; -> the status main() returns."""
    if opts.simple:
        return code
    if os.isatty(2):
        return code
    sys.stderr.write("Command failed: ubus call %s (%s)\n" % (" ".join(argv), bus.TEXTS.get(code, "Unknown error")))
    return -code


def show_load_errors(errors):
    for e in errors:
        sys.stderr.write("ubus: sim/objects/" + e)


def cmd_call(opts, argv):
    if len(argv) < 2 or len(argv) > 3:
        return USAGE_ERROR
    obj_name, method = argv[0], argv[1]
    args = {}
    if len(argv) == 3:
        try:
            args = bus.parse_message(argv[2])
        except ValueError:
            return call_error(opts, argv, bus.PARSE_ERROR)
    obj, errors = bus.lookup(obj_name)
    if obj is None:
        show_load_errors(errors)
        return bus.NOT_FOUND
    code, reply = obj.call(method, args, opts.timeout)
    print_reply(opts, reply)
    if code == bus.OK:
        return 0
    return call_error(opts, argv, code)


def object_id(name):
    return "%08x" % zlib.crc32(name.encode())


def cmd_list(opts, argv):
    if len(argv) > 1:
        return USAGE_ERROR
    objs, errors = bus.all_objects()
    names = sorted(objs)
    if argv:
        import fnmatch  # only a pattern needs it (and its re)
        names = [n for n in names if fnmatch.fnmatchcase(n, argv[0])]
        if not names:
            show_load_errors(errors)
            return bus.NOT_FOUND
    out = []
    for n in names:
        if not opts.verbose:
            out.append(n + "\n")
            continue
        out.append("'%s' @%s\n" % (n, object_id(n)))
        for m, sig in objs[n].signatures().items():
            out.append("\t%s:%s\n" % (bus.format_compact(m), bus.format_compact(sig)))
    sys.stdout.write("".join(out))
    return 0


def cmd_send(opts, argv):
    """Events go to $ORV_SIM_STATE/ubus/events.log, one "TYPE {json}" line each."""
    if len(argv) < 1 or len(argv) > 2:
        return USAGE_ERROR
    msg = {}
    if len(argv) == 2:
        try:
            msg = bus.parse_message(argv[1])
        except ValueError:
            return bus.PARSE_ERROR
    d = os.path.join(os.environ.get("ORV_SIM_STATE", "/var/run/sim"), "ubus")
    os.makedirs(d, exist_ok=True)
    line = "%s %s\n" % (argv[0], bus.format_compact(msg))
    fd = os.open(os.path.join(d, "events.log"), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    try:
        os.write(fd, line.encode("utf-8", "surrogateescape"))
    finally:
        os.close(fd)
    return 0


def cmd_wait_for(opts, argv):
    if not argv:
        return USAGE_ERROR
    deadline = time.monotonic() + opts.timeout  # -t 0: give up at once
    while True:
        if all(bus.lookup(name)[0] is not None for name in argv):
            return 0
        if time.monotonic() >= deadline:
            return bus.TIMEOUT
        time.sleep(0.1)


COMMANDS = {"call": cmd_call, "list": cmd_list, "send": cmd_send, "wait_for": cmd_wait_for}


def main(argv):
    opts = Opts()
    socket = None
    args = argv[1:]
    while args and args[0].startswith("-") and len(args[0]) > 1 and args[0] != "--":
        flags = args.pop(0)[1:]
        for i, f in enumerate(flags):
            if f in "stmM":
                val = flags[i + 1:] or (args.pop(0) if args else None)
                if val is None:
                    sys.stderr.write(USAGE)
                    return 1
                if f == "s":
                    socket = val
                elif f == "t":
                    try:
                        opts.timeout = int(val)
                    except ValueError:
                        opts.timeout = 0
                break
            if f == "S":
                opts.simple = True
            elif f == "v":
                opts.verbose = True
            else:
                sys.stderr.write(USAGE)
                return 1
    if args and args[0] == "--":
        args.pop(0)
    if not args:
        sys.stderr.write(USAGE)
        return 1
    if socket is not None and not os.path.exists(socket):
        if not opts.simple:
            sys.stderr.write("Failed to connect to ubus\n")
        return 255
    cmd = COMMANDS.get(args[0])
    ret = cmd(opts, args[1:]) if cmd else USAGE_ERROR
    if ret > 0 and not opts.simple:
        sys.stderr.write("Command failed: %s\n" % bus.TEXTS.get(ret, "Unknown error"))
    elif ret == USAGE_ERROR:
        sys.stderr.write(USAGE)
    return ret & 0xFF


def run():
    sys.stdout.reconfigure(errors="surrogateescape")
    sys.exit(main(sys.argv))
