"""The init scripts restart their daemon on `uci commit CONFIG;
reload_config` exactly when its settings changed: each registers a reload
trigger for its config, and the instance procd compares (command, env,
checksums of the "file" parameters) changes with the settings."""

import shutil

from rc import FILES, Record, init_script, signature, uci
from wwharness import check  # after rc, which finds it


def daemon():
    shutil.copy(FILES + "/orvane-daemon.config", "/etc/config/orvane-daemon")
    rec = Record()
    script = init_script("orvane-daemon")
    check(rec.run(script, "triggers") == ["trigger config.change orvane-daemon"], "daemon trigger")
    lines = rec.run(script, "start")
    check("param command /usr/sbin/orvane-daemon" in lines and "param respawn" in lines, lines)
    before = signature(lines)
    check(signature(rec.run(script, "start")) == before, "daemon: same settings, same instance")
    uci("set", "orvane-daemon.main.interval=5")
    uci("commit", "orvane-daemon")
    check(signature(rec.run(script, "start")) != before, "daemon: new interval restarts it")


def scan_daemon():
    rec = Record()
    script = init_script("wwprobed")
    # No first-start mark, so start_service also starts a coldplug scan; `true` stands
    # in for the client here (test_coldplug runs the real one).
    run = lambda: signature(rec.run(script, "start", CLIENT="true"))
    check(rec.run(script, "triggers") == ["trigger config.change tarvex"], "scan daemon trigger")
    before = run()
    # The daemon's own writes (sections, modem_count) must not restart it...
    uci("set", "tarvex.main.modem_count=3")
    uci("set", "tarvex.x_1=modem-device")
    uci("commit", "tarvex")
    check(run() == before, "scan daemon: its own writes keep the instance")
    # ...its settings must.
    uci("set", "tarvex.main.scan_workers=2")
    uci("commit", "tarvex")
    check(run() != before, "scan daemon: new scan_workers restarts it")


daemon()
scan_daemon()
print("ok")
