"""Wall time of the app API calls that make bus calls (login, config.write,
a forwarded SMS action), inside the simulated router: the app API now (its
bus calls over the socket), the app API of an older commit (a `ubus`
process per bus call) and the floor (floor.c: the same uci runs and bus
calls through libubus), side by side in each round. The SMS object is
answered by provider.c, at once, in place of the router's Python handlers.
   bench.py NOW_APP_API BEFORE_APP_API BENCH_BIN_DIR [ROUNDS RUNS]"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(top, "tests", "e2e", "app-api"))

from appapi import PASSWORD, reset_files, state  # noqa: E402

now, before, bench_bin = sys.argv[1:4]
floor = os.path.join(bench_bin, "app_bus_floor")
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
runs = int(sys.argv[5]) if len(sys.argv) > 5 else 150
warmup = 20
work = tempfile.mkdtemp()
reply = os.path.join(work, "reply.json")


def put(name, text):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def app(binary, method, body):
    p = subprocess.run([binary, "call", method], input=json.dumps(body), capture_output=True,
                       text=True, timeout=60)
    reply = json.loads(p.stdout) if p.stdout.strip() else {}
    if p.returncode != 0 or reply.get("ok") is not True:
        raise SystemExit("app-bus bench: %s %s failed: %r" % (binary, method, reply.get("error")))
    return reply


# The router's provider of the outside objects makes way for one that
# answers the SMS object at once (login and config.* need only rpcd).
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        with open("/proc/%s/comm" % pid) as f:
            if f.read().strip() == "sim-provider":
                os.kill(int(pid), 9)
    except OSError:
        pass
provider = subprocess.Popen([os.path.join(bench_bin, "app_bus_provider")])
subprocess.run(["ubus", "-t", "30", "wait_for", "tarvex.sms"], check=True)
subprocess.run(["uci", "set", "tarvex.modem1=modem-device"], check=True)
subprocess.run(["uci", "commit", "tarvex"], check=True)
reset_files()
login = {"username": "root", "password": PASSWORD, "device_name": "bench", "client_ip": "192.168.1.100"}
token = app(now, "login", login)["access_token"]
config_sid = state()["devices"][0]["config_sid"]
write = {"access_token": token, "config": "system", "section": "@system[0]", "option": "hostname",
         "value": "bench"}
action = {"access_token": token, "action": "tarvex.sms_send",
          "args": {"config_section": "modem1", "recipient": "+15550142", "content": "bench"}}
for binary in (now, before):  # both answer each call before it is timed
    for method, body in (("config.write", write), ("action", action)):
        app(binary, method, body)

settings = "run uci -q show orvane-app-api\n"  # every call reads its settings once
cases = [
    # login last: its new devices push the one whose token the others use
    # out of the capped device list
    ("config.write", write, settings +
     "call uci set %s\n" % json.dumps({"config": "system", "section": "@system[0]",
                                      "ubus_rpc_session": config_sid,
                                      "values": {"hostname": "bench"}}) +
     "call uci changes %s\n" % json.dumps({"config": "system", "ubus_rpc_session": config_sid}),
     # each run starts from no pending change, as the first write of a session
     ["ubus", "call", "uci", "revert", json.dumps({"config": "system", "ubus_rpc_session": config_sid})]),
    ("action tarvex.sms_send", action, settings + "run uci -q show tarvex\n" +
     "call tarvex.sms send %s\n" % json.dumps({"content": "bench", "modem_id": "modem1",
                                              "recipient": "+15550142"}), None),
    ("login", login, settings +
     # the router password's check: a session, its rights, then gone
     "call session login %s\n" % json.dumps({"password": PASSWORD, "username": "root"}) +
     "".join("call session access %s\n" % json.dumps(
         {"function": f, "object": "*", "scope": s, "ubus_rpc_session": "@SID@"})
         for s, f in (("ubus", "*"), ("uci", "read"), ("uci", "write"))) +
     'call session destroy {"ubus_rpc_session": "@SID@"}\n'
     # the device's configuration session
     "call session login %s\n" % json.dumps(
         {"password": PASSWORD, "timeout": 43200, "username": "root"}), None),
]


def timed(argv, stdin, prepare, expect):
    """Wall time in seconds of one run: spawn to exit, stdin from a file,
    stdout to a file checked afterwards; `prepare` runs first, untimed."""
    if prepare:
        subprocess.run(prepare, check=True, stdout=subprocess.DEVNULL)
    fin = os.open(stdin, os.O_RDONLY)
    fout = os.open(reply, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    t0 = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[
        (os.POSIX_SPAWN_DUP2, fin, 0), (os.POSIX_SPAWN_DUP2, fout, 1)])
    _, status = os.waitpid(pid, 0)
    t1 = time.perf_counter()
    os.close(fin)
    os.close(fout)
    with open(reply) as f:
        out = f.read()
    if os.waitstatus_to_exitcode(status) != 0 or expect not in out:
        raise SystemExit("app-bus bench: %r failed (status %d): %s" % (argv, status, out[:200]))
    return t1 - t0


def measure(commands, stdin, prepare):
    """The commands taken in turn, each run once a turn (a warm-up first),
    so that a drifting load falls on all of them alike."""
    times = {c: [] for c, _ in commands}
    for i in range(warmup + runs):
        for c, argv in commands:
            t = timed(argv, stdin, prepare, {"start-up": '"login"', "static hello": ""}.get(c, '"ok":true'))
            if i >= warmup:
                times[c].append(t)
    return {c: sorted(t) for c, t in times.items()}


def q(times, p):
    return times[min(len(times) - 1, int(p * len(times)))] * 1e3


print("wall time per call, ms: median [p10-p90] of %d runs a round, %d rounds" % (runs, rounds))
for name, body, script, prepare in cases:
    method = name.split()[0]
    stdin = put(method + ".json", json.dumps(body))
    fscript = put(method + ".floor", script)
    commands = [("now", [now, "call", method]), ("before", [before, "call", method]),
                ("floor", [floor, fscript]),
                # the app API's start-up alone: `list` runs nothing, calls nothing
                ("start-up", [now, "list"]),
                ("static hello", [os.path.join(bench_bin, "hello_static")])]
    print("call %s:" % name)
    medians = {c: [] for c, _ in commands}
    for r in range(rounds):
        times = measure(commands, stdin, prepare)
        line = []
        for c, _ in commands:
            t = times[c]
            medians[c].append(statistics.median(t) * 1e3)
            line.append("%s %.3f [%.3f-%.3f]" % (c, medians[c][-1], q(t, 0.1), q(t, 0.9)))
        print("  round %d: %s" % (r + 1, ", ".join(line)))
    fl = medians["floor"]
    for c in ("now", "before"):
        ratios = [m / f for m, f in zip(medians[c], fl)]
        print("  %-6s median %.3f-%.3f ms, %.2f-%.2fx floor" % (
            c, min(medians[c]), max(medians[c]), min(ratios), max(ratios)))
    for c in ("floor", "start-up", "static hello"):
        print("  %-6s median %.3f-%.3f ms" % (c, min(medians[c]), max(medians[c])))
provider.kill()
