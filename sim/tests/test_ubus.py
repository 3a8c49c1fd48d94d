#!/usr/bin/python3
"""The ubus stand-in: output format, status codes and texts, time limit,
object module state and rpcd exec plugins."""

import os
import subprocess
import tempfile
import time
import unittest

SIM = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UBUS = os.path.join(SIM, "bin", "ubus")

with open(os.path.join(SIM, "simlib", "ubus_cmd.py")) as f:
    _src = f.read()
USAGE = _src[_src.index('USAGE = """') + 11:_src.index('"""\n', _src.index('USAGE = """'))]

RICH = """{
	"str": "a\\"b\\\\c\\n\\t\\u0001 \u00e9",
	"int": 42,
	"neg": -5,
	"big": 1234567890123,
	"bool": true,
	"dbl": 1.500000,
	"tbl": {
		"k": "v"
	},
	"arr": [
		1,
		"x"
	],
	"emptytbl": {
		
	},
	"emptyarr": [
		
	]
}
"""

PLUGIN = r"""#!/bin/sh
LOG="$(dirname "$0")/../plugin.log"
case "$1" in
list)
	echo '{ "status": {}, "get_info": { "name": "str", "count": 32, "flag": true, "big": 64 },'
	echo '  "array": {}, "nothing": {}, "badjson": {}, "fail": {}, "sleep": {}, "twice": {}, "stderr": {},'
	echo '  "blank": {}, "nosig": 1 }'
	;;
call)
	read -r input
	echo "$2 $input" >> "$LOG"
	case "$2" in
	status) echo '{ "ok": true, "uptime": 12 }' ;;
	get_info) echo "{ \"you_sent\": $input }" ;;
	array) echo '[ 1, 2 ]' ;;
	nothing) ;;
	badjson) echo '{ "a": ' ;;
	fail) echo '{ "error": "boom" }'; exit 3 ;;
	sleep) sleep 30; echo '{}' ;;
	twice) echo '{ "first": 1 }'; echo '{ "second": 2 }' ;;
	stderr) echo 'to stderr' >&2; echo '{ "x": 1 }' ;;
	blank) echo ;;
	nosig) echo '{}' ;;
	esac
	;;
esac
"""


class UbusTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.state = os.path.join(self.tmp.name, "state")
        self.rpcd = os.path.join(self.tmp.name, "rpcd")
        os.mkdir(self.rpcd)
        self.env = dict(os.environ, ORV_SIM_STATE=self.state, ORV_SIM_RPCD_DIR=self.rpcd)
        self.env.pop("ORV_SIM_RPCD_TIMEOUT", None)

    def tearDown(self):
        self.tmp.cleanup()

    def ubus(self, *args, **env):
        p = subprocess.run([UBUS, *args], capture_output=True, text=True, timeout=40,
                           env=dict(self.env, **env), stdin=subprocess.DEVNULL)
        return p.returncode, p.stdout, p.stderr

    def plugin(self, name="demoapi", text=PLUGIN):
        path = os.path.join(self.rpcd, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def test_reply_formats(self):
        self.assertEqual(self.ubus("call", "simtest", "rich"), (0, RICH, ""))
        self.assertEqual(self.ubus("-S", "call", "simtest", "rich")[1],
                         '{"str":"a\\"b\\\\c\\n\\t\\u0001 \u00e9","int":42,"neg":-5,"big":1234567890123,'
                         '"bool":true,"dbl":1.500000,"tbl":{"k":"v"},"arr":[1,"x"],"emptytbl":{},"emptyarr":[]}\n')
        self.assertEqual(self.ubus("call", "simtest", "empty"), (0, "{\n\t\n}\n", ""))
        self.assertEqual(self.ubus("-S", "call", "simtest", "empty"), (0, "{}\n", ""))
        self.assertEqual(self.ubus("call", "simtest", "noreply"), (0, "", ""))
        self.assertEqual(self.ubus("-S", "call", "simtest", "echo",
                                   '{"i":5,"t":{"k":[1,2]},"a":[],"d":1.25,"n":null,"big":5000000000}'),
                         (0, '{"i":5,"t":{"k":[1,2]},"a":[],"d":1.250000,"n":null,"big":5000000000}\n', ""))
        self.assertEqual(self.ubus("call", "simtest", "echo", "{'single':'quotes ok',}"),
                         (0, '{\n\t"single": "quotes ok"\n}\n', ""))

    def test_errors(self):
        fail = "Command failed: ubus call simtest "
        cases = [
            (("call", "nosuchobj", "method"), "", "Command failed: Not found\n", 4),
            (("-S", "call", "nosuchobj", "method"), "", "", 4),
            (("call", "simtest", "nosuchmethod"), "", fail + "nosuchmethod (Method not found)\n", 253),
            (("call", "simtest", "echo", "[1]"), "", fail + "echo [1] (Parsing message data failed)\n", 244),
            (("call", "simtest", "echo", ""), "", fail + "echo  (Parsing message data failed)\n", 244),
            (("call", "simtest", "echo", "{"), "", fail + "echo { (Parsing message data failed)\n", 244),
            (("call", "simtest", "fail", '{"code":6}'), "", fail + 'fail {"code":6} (Permission denied)\n', 250),
            (("call", "simtest", "fail", '{"code":4}'), "", fail + 'fail {"code":4} (Not found)\n', 252),
            (("call", "simtest", "fail", '{"code":5}'), "", fail + 'fail {"code":5} (No response)\n', 251),
            (("call", "simtest", "fail", '{"code":9}'), "", fail + 'fail {"code":9} (Unknown error)\n', 247),
            (("call", "simtest", "fail", '{"code":2}'), "",
             fail + 'fail {"code":2} (Invalid argument)\n' + USAGE, 254),
            (("-S", "call", "simtest", "fail", '{"code":6}'), "", "", 6),
            (("-S", "call", "simtest", "fail", '{"code":2}'), "", "", 2),
            (("call", "simtest", "replythenerr"), '{\n\t"x": "y"\n}\n', fail + "replythenerr (Not found)\n", 252),
            (("call", "simtest"), "", USAGE, 254),
            (("-s", "/nonexistent/ubus.sock", "call", "simtest", "empty"), "", "Failed to connect to ubus\n", 255),
            (("-S", "-s", "/nonexistent/ubus.sock", "call", "simtest", "empty"), "", "", 255),
            (("frobnicate",), "", USAGE, 254),
            (("list", "simtest", "session"), "", USAGE, 254),
            ((), "", USAGE, 1),
        ]
        for args, out, err, rc in cases:
            self.assertEqual(self.ubus(*args), (rc, out, err), args)

    def test_time_limit_kills_a_sleeping_handler(self):
        for args, err, rc in [(("-t", "1"), "Command failed: ubus call simtest sleep (Request timed out)\n", 249),
                              (("-S", "-t", "1"), "", 7)]:
            start = time.monotonic()
            self.assertEqual(self.ubus(*args, "call", "simtest", "sleep"), (rc, "", err))
            self.assertLess(time.monotonic() - start, 5)
            with open(os.path.join(self.state, "simtest", "sleep.pid")) as f:
                pid = int(f.read())
            self.assertFalse(os.path.exists(f"/proc/{pid}"), "handler still running")

    def test_reply_does_not_wait_for_processes_the_handler_left(self):
        start = time.monotonic()
        self.assertEqual(self.ubus("-S", "-t", "5", "call", "simtest", "spawn", '{"seconds":4}'),
                         (0, '{"spawned":true}\n', ""))
        self.assertLess(time.monotonic() - start, 3)

    def test_module_state_lives_in_its_state_dir(self):
        for n in (1, 2):
            rc, out, _ = self.ubus("-S", "call", "simtest", "count")
            self.assertEqual(out, '{"count":%d,"state_dir":"%s/simtest"}\n' % (n, self.state))

    def test_events_and_wait_for(self):
        self.assertEqual(self.ubus("send", "config.change", '{"package":"network"}'), (0, "", ""))
        with open(os.path.join(self.state, "ubus", "events.log")) as f:
            self.assertEqual(f.read(), 'config.change {"package":"network"}\n')
        self.assertEqual(self.ubus("wait_for", "simtest"), (0, "", ""))
        for t in ("1", "0"):
            self.assertEqual(self.ubus("-t", t, "wait_for", "simtest", "nosuch"),
                             (7, "", "Command failed: Request timed out\n"))

    def test_rpcd_plugin(self):
        self.plugin()
        fail = "Command failed: ubus call demoapi "
        cases = [
            (("call", "demoapi", "status"), '{\n\t"ok": true,\n\t"uptime": 12\n}\n', "", 0),
            (("-S", "call", "demoapi", "get_info", '{"name":"n","count":"notanint","extra":[1,{"a":null}]}'),
             '{"you_sent":{"name":"n","count":"notanint","extra":[1,{"a":null}]}}\n', "", 0),
            (("call", "demoapi", "array"), "", fail + "array (Invalid argument)\n" + USAGE, 254),
            (("call", "demoapi", "badjson"), "", fail + "badjson (Invalid argument)\n" + USAGE, 254),
            (("call", "demoapi", "nothing"), "", fail + "nothing (No response)\n", 251),
            (("-S", "call", "demoapi", "fail"), '{"error":"boom"}\n', "", 0),
            (("-S", "call", "demoapi", "twice"), '{"first":1}\n', "", 0),
            (("-S", "call", "demoapi", "stderr"), '{"x":1}\n', "", 0),
            (("call", "demoapi", "nosuch"), "", fail + "nosuch (Method not found)\n", 253),
            (("call", "demoapi", "nosig"), "", fail + "nosig (Method not found)\n", 253),
            (("call", "demoapi", "blank"), "", fail + "blank (Invalid argument)\n" + USAGE, 254),
            (("-S", "call", "demoapi", "get_info", '{"d":1.25,"s":"\u00e9\\u0001"}'),
             '{"you_sent":{"d":1.250000,"s":"\u00e9\\u0001"}}\n', "", 0),
        ]
        for args, out, err, rc in cases:
            self.assertEqual(self.ubus(*args), (rc, out, err), args)
        with open(os.path.join(self.tmp.name, "plugin.log")) as f:
            log = f.read().splitlines()
        self.assertEqual(log[:2], ["status {}", 'get_info {"name":"n","count":"notanint","extra":[1,{"a":null}]}'])
        self.assertEqual(log[-1], 'get_info {"d":1.250000,"s":"\u00e9\\u0001"}')
        # rpcd's own limit gives No response; a shorter ubus limit wins.
        self.assertEqual(self.ubus("call", "demoapi", "sleep", ORV_SIM_RPCD_TIMEOUT="1"),
                         (251, "", fail + "sleep (No response)\n"))
        self.assertEqual(self.ubus("-t", "1", "call", "demoapi", "sleep"),
                         (249, "", fail + "sleep (Request timed out)\n"))

    def test_list_and_modules_before_plugins(self):
        self.plugin()
        self.plugin("simtest", '#!/bin/sh\necho \'{"status": {}}\'\n')
        self.plugin("broken", "#!/bin/sh\necho nonsense\n")
        self.plugin("nomethods", "#!/bin/sh\necho '{}'\n")
        rc, out, _ = self.ubus("list")
        self.assertEqual(rc, 0)
        names = out.split()
        self.assertIn("demoapi", names)
        self.assertNotIn("broken", names)
        self.assertNotIn("nomethods", names)
        self.assertEqual(names.count("simtest"), 1)
        self.assertEqual(self.ubus("call", "simtest", "empty")[:2], (0, "{\n\t\n}\n"))
        self.assertEqual(self.ubus("call", "broken", "x"), (4, "", "Command failed: Not found\n"))
        rc, out, _ = self.ubus("-v", "list", "demoapi")
        self.assertEqual(out.splitlines()[1:3], ['\t"status":{}', '\t"get_info":{"name":"String","count":"Integer",'
                                                 '"flag":"Boolean","big":"(unknown)"}'])


if __name__ == "__main__":
    unittest.main()
