"""The modem management service `tarvex`: the status questions the telemetry
daemon asks about each modem, answered from reply fixtures of modem families.

A modem is a `modem-device` section of the committed UCI config `tarvex`,
named by {"config_section": NAME}. Its family is the directory
sim/fixtures/cellular/FAMILY holding one METHOD.json reply per method it
supports (a missing file: Method not found). The family is taken from the
control file STATE/NAME.family, else from the section's `name` option.

Control files in the state directory ($ORV_SIM_STATE/tarvex), read at every
call so tests can change a modem's behaviour while it is being watched:
  NAME.family             family to answer with
  NAME.hang               every call sleeps (seconds in the file, default 3600)
  NAME.METHOD.hang        that call sleeps
  NAME.fail               every call fails (status code in the file, default 9)
  NAME.METHOD.fail        that call fails
  NAME.METHOD.json        reply to give instead of the fixture
Every call is appended to STATE/calls.log as "NAME METHOD".

The methods the app API forwards (setters, dialing, AT commands, SMS,
logs, get_tty_ports) are recorded and answered as simlib/fwd.py describes:
control files NAME.METHOD.mode / NAME.METHOD.json (or NAME.*, METHOD.*,
all.*) in the same state directory. get_tty_ports answers {"ports": [...]}
(the modem's AT ports, default /dev/ttyUSB0 to /dev/ttyUSB3) without the
ok convention.
"""

import json
import os
import re
import time

from simlib.bus import (UbusError, INVALID_ARGUMENT, METHOD_NOT_FOUND, NOT_FOUND,
                        UNKNOWN)
from simlib import fwd
from simlib import config

STATUS_METHODS = (
    "base_info", "network_info", "cell_info", "get_current_band", "dial_status",
    "get_stats", "get_traffic_reset_schedule", "sim_info", "get_sim_switch_capabilities",
    "get_sim_slot", "get_mode", "get_network_prefer", "get_lockband", "get_reboot_caps",
)

SECTION_RE = re.compile(r"^[A-Za-z0-9_]{1,32}$")


def _read(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return None


def _control(ctx, section, method, suffix):
    """Content of the method's or the whole modem's control file, or None."""
    for name in (f"{section}.{method}.{suffix}", f"{section}.{suffix}"):
        text = _read(os.path.join(ctx.state_dir, name))
        if text is not None:
            return text
    return None


def _modem_section(section):
    """The options of a modem-device section of the committed config, or None."""
    sec = config.section("tarvex", section)
    return sec[1] if sec is not None and sec[0] == "modem-device" else None


def _fixture_dir(ctx, family):
    return os.path.join(ctx.sim_dir, "fixtures", "cellular", family)


def _status(method):
    def handler(args, ctx):
        section = args.get("config_section")
        if not isinstance(section, str) or not SECTION_RE.match(section):
            raise UbusError(INVALID_ARGUMENT)
        with open(os.path.join(ctx.state_dir, "calls.log"), "a") as f:
            f.write(f"{section} {method}\n")
        sec = _modem_section(section)
        if sec is None:
            raise UbusError(NOT_FOUND)

        hang = _control(ctx, section, method, "hang")
        if hang is not None:
            time.sleep(float(hang or 3600))
        fail = _control(ctx, section, method, "fail")
        if fail is not None:
            raise UbusError(int(fail or UNKNOWN))

        override = os.path.join(ctx.state_dir, f"{section}.{method}.json")
        if os.path.exists(override):
            with open(override) as f:
                return json.load(f)
        family = _read(os.path.join(ctx.state_dir, f"{section}.family"))
        if not family:
            family = sec.get("name")
        if not isinstance(family, str) or not os.path.isdir(_fixture_dir(ctx, family)):
            raise UbusError(NOT_FOUND)
        path = os.path.join(_fixture_dir(ctx, family), method + ".json")
        if not os.path.exists(path):
            raise UbusError(METHOD_NOT_FOUND)
        with open(path) as f:
            return json.load(f)
    return handler


DEFAULT_PORTS = ["/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3"]

# Forwarded methods and the data of their default success reply.
FORWARDED = {
    "set_mode": {}, "set_lockband": {}, "set_network_prefer": {}, "send_at": {"response": "OK"},
    "send_sms": {"sent": 1}, "delete_sms": {}, "set_sms_storage": {},
    "set_traffic_reset_schedule": {}, "do_reboot": {}, "set_sim_slot": {}, "set_imei": {},
    "get_at_cfg": {"commands": []}, "modem_dial": {}, "modem_hang": {}, "modem_redial": {},
    "clear_stats": {}, "save_stats": {}, "clear_dial_log": {}, "get_dial_log": {"log": []},
    "get_neighborcell": {"cells": []}, "get_disabled_features": {"features": []},
}


def _ports(args):
    return {"ports": list(DEFAULT_PORTS)}


def objects():
    methods = {m: _status(m) for m in STATUS_METHODS}
    for name, data in FORWARDED.items():
        methods[name] = fwd.method(name, fwd.for_modem("config_section", fwd.ok(data)),
                                   "config_section")
    methods["get_tty_ports"] = fwd.method("get_tty_ports", _ports, "config_section")
    return {"tarvex": methods}
