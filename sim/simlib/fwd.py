"""Methods that the app API forwards to outside bus services: every call is
recorded with its argument, and control files in the object module's state
directory choose how it is answered, so a test can make one method (or the
methods of one modem) fail, hang or reply in any of the service's forms.

For each prefix of the call (for a modem: "SECTION.METHOD", "SECTION", then
"METHOD", "all"; otherwise "METHOD", "all"), in that order:
  PREFIX.mode   "hang [SECONDS]" sleeps (default 3600; the caller's limit
                ends the call), "fail [CODE]" fails with the bus status
                (default Unknown error), "noreply" succeeds without a reply
  PREFIX.json   the reply to give
The first file found decides; without one the method's default reply is
given. Every call appends one JSON line {"method", "args"} to fwd.log.
"""

import json
import os
import time

from simlib.bus import UNKNOWN, UbusError, read_text


def record(ctx, method, args):
    os.makedirs(ctx.state_dir, exist_ok=True)
    with open(os.path.join(ctx.state_dir, "fwd.log"), "a", encoding="utf-8") as log:
        log.write(json.dumps({"method": method, "args": args}, sort_keys=True) + "\n")


def answer(ctx, prefixes, default):
    """The reply chosen by the control files of the first prefix that has
    one, else default() (a dict, or None for no reply)."""
    for p in prefixes:
        mode = read_text(os.path.join(ctx.state_dir, p + ".mode"))
        if mode is not None:
            words = mode.split()
            if words[:1] == ["hang"]:
                time.sleep(float(words[1]) if len(words) > 1 else 3600)
            elif words[:1] == ["fail"]:
                raise UbusError(int(words[1]) if len(words) > 1 else UNKNOWN)
            elif words[:1] == ["noreply"]:
                return None
            return default()
        text = read_text(os.path.join(ctx.state_dir, p + ".json"))
        if text is not None:
            return json.loads(text)
    return default()


def method(name, default, section_key=None):
    """A handler that records the call and answers it. With section_key, the
    member of the argument that names the modem adds its own prefixes."""
    def handler(args, ctx):
        record(ctx, name, args)
        prefixes = [name, "all"]
        section = args.get(section_key) if section_key else None
        if isinstance(section, str) and section:
            prefixes = ["%s.%s" % (section, name), section] + prefixes
        return answer(ctx, prefixes, lambda: default(args))
    return handler


def ok(data=None):
    """The usual default: the service's success envelope."""
    return lambda args: {"ok": True, "data": data if data is not None else {}}


def is_modem(section):
    """Whether SECTION is a modem-device section of the committed tarvex
    config (how the modem service knows its modems)."""
    from simlib import config
    sec = config.section("tarvex", section)
    return sec is not None and sec[0] == "modem-device"


def for_modem(section_key, reply):
    """A default reply for methods addressed to one modem: the service's
    error envelope for a modem it does not know."""
    def default(args):
        if not is_modem(args.get(section_key)):
            return {"ok": False, "error": {"code": "bad_request", "message": "unknown modem"}}
        return reply(args)
    return default
