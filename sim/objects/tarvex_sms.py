"""The modem service's SMS object `tarvex.sms`: methods addressed to a modem
by {"modem_id": SECTION}, recorded and answered as simlib/fwd.py describes
(control files in $ORV_SIM_STATE/tarvex_sms). A modem that is not a
modem-device section of the tarvex config gets the service's error
envelope."""

from simlib import fwd

METHODS = {
    "send": {"sent": 1},
    "delete": {},
    "mark_read": {},
    "storage_set": {},
    "list": {"messages": [], "total": 0},
    "storage_get": {"mem1": "SM", "mem2": "SM", "mem3": "SM"},
    "sync": {},
}


def objects():
    return {"tarvex.sms": {
        name: fwd.method(name, fwd.for_modem("modem_id", fwd.ok(data)), "modem_id")
        for name, data in METHODS.items()}}
