#!/usr/bin/python3
"""The uci stand-in against the real tool's recorded behaviour."""

import os
import subprocess
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

SIM = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UCI = os.path.join(SIM, "bin", "uci")

NETWORK = r"""# sample network config
config interface 'loopback'
	option device 'lo'
	option proto static
	option ipaddr "127.0.0.1"
	option netmask '255.0.0.0'

config globals 'globals'
	option ula_prefix 'fd12:3456:789a::/48'

config device
	option name 'br-lan'
	option type 'bridge'
	list ports 'lan1'
	list ports 'lan2'

config interface 'lan'
	option device 'br-lan'
	option proto 'static'
	option ipaddr '192.168.1.1'
	option netmask '255.255.255.0'
	option descr 'It'\''s a "test"'
	list dns '1.1.1.1'
	list dns "8.8 8.8"

config route
	option interface 'lan'
	option target '10.0.0.0/8'

config route
	option interface 'lan'
	option target '172.16.0.0/12'
"""

SHOW = """network.loopback=interface
network.loopback.device='lo'
network.loopback.proto='static'
network.loopback.ipaddr='127.0.0.1'
network.loopback.netmask='255.0.0.0'
network.globals=globals
network.globals.ula_prefix='fd12:3456:789a::/48'
network.@device[0]=device
network.@device[0].name='br-lan'
network.@device[0].type='bridge'
network.@device[0].ports='lan1' 'lan2'
network.lan=interface
network.lan.device='br-lan'
network.lan.proto='static'
network.lan.ipaddr='192.168.1.1'
network.lan.netmask='255.255.255.0'
network.lan.descr='It'\\''s a "test"'
network.lan.dns='1.1.1.1' '8.8 8.8'
network.@route[0]=route
network.@route[0].interface='lan'
network.@route[0].target='10.0.0.0/8'
network.@route[1]=route
network.@route[1].interface='lan'
network.@route[1].target='172.16.0.0/12'
"""


class UciTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.conf = os.path.join(self.tmp.name, "config")
        self.save = os.path.join(self.tmp.name, "save")
        os.mkdir(self.conf)
        self.write("network", NETWORK)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        with open(os.path.join(self.conf, name), "w") as f:
            f.write(text)

    def read(self, path):
        with open(path) as f:
            return f.read()

    def uci(self, *args, stdin=""):
        p = subprocess.run([UCI, "-c", self.conf, "-t", self.save, *args], input=stdin,
                           capture_output=True, text=True, timeout=20)
        return p.returncode, p.stdout, p.stderr

    def ok(self, *args):
        rc, out, err = self.uci(*args)
        self.assertEqual((rc, err), (0, ""), args)
        return out

    def test_show_whole_config_quotes_lists_and_anonymous_sections(self):
        self.assertEqual(self.ok("show", "network"), SHOW)
        self.assertEqual(self.ok("show"), SHOW)
        real = self.ok("-X", "show", "network")
        self.assertIn("network.cfg030f15=device\nnetwork.cfg030f15.name='br-lan'\n", real)
        self.assertIn("network.cfg05c8b4.target='10.0.0.0/8'\nnetwork.cfg06c8b4=route\n", real)

    def test_show_and_get_of_one_section_or_option(self):
        self.assertEqual(self.ok("show", "network.@route[1]"),
                         "network.cfg06c8b4=route\nnetwork.cfg06c8b4.interface='lan'\n"
                         "network.cfg06c8b4.target='172.16.0.0/12'\n")
        self.assertEqual(self.ok("show", "network.lan.dns"), "network.lan.dns='1.1.1.1' '8.8 8.8'\n")
        for ref, want in [("network.lan.ipaddr", "192.168.1.1\n"),
                          ("network.lan.dns", "1.1.1.1 '8.8 8.8'\n"),
                          ("network.lan.descr", "It's a \"test\"\n"),
                          ("network.lan", "interface\n"),
                          ("network.@route[-1].target", "172.16.0.0/12\n"),
                          ("network.@device[0].type", "bridge\n"),
                          ("network", "")]:
            self.assertEqual(self.ok("get", ref), want, ref)

    def test_anonymous_index_counts_named_sections_of_the_type(self):
        self.write("fw", "config rule 'ssh'\n\toption port 22\n\nconfig rule\n\toption port 80\n")
        self.assertEqual(self.ok("show", "fw"),
                         "fw.ssh=rule\nfw.ssh.port='22'\nfw.@rule[1]=rule\nfw.@rule[1].port='80'\n")
        self.assertEqual(self.ok("get", "fw.@rule[0].port"), "22\n")
        self.assertEqual(self.ok("show", "fw.@rule[1]"), "fw.cfg0292bd=rule\nfw.cfg0292bd.port='80'\n")
        self.write("wireless", "config wifi-iface\n\toption ssid 'a b'\n")
        self.assertEqual(self.ok("show", "wireless"), "wireless.@wifi-iface[0]=wifi-iface\n"
                                                      "wireless.@wifi-iface[0].ssid='a b'\n")
        first = self.ok("-X", "show", "wireless").split("=")[0].split(".")[1]
        self.assertEqual(self.ok("add", "wireless", "wifi-iface"), "cfg02" + first[5:] + "\n")
        # the count is not cut to two digits, so names stay unique past 255
        self.write("many", "config rule\n" * 256)
        self.assertEqual(self.ok("-X", "show", "many.@rule[255]"), "many.cfg10092bd=rule\n")
        self.assertEqual(self.ok("add", "many", "rule"), "cfg10192bd\n")

    def test_errors(self):
        self.write("broken", "config interface 'x'\n\toption a 'unterminated\n")
        cases = [
            (("get", "nosuch.a.b"), "uci: Entry not found\n", 1),
            (("get", "network.nosuch"), "uci: Entry not found\n", 1),
            (("get", "network.lan.nosuch"), "uci: Entry not found\n", 1),
            (("-q", "get", "network.lan.nosuch"), "", 1),
            (("get", "network."), "uci: Invalid argument\n", 1),
            (("get", "network.lan.bad-name"), "uci: Parse error\n", 1),
            (("set", "network.nosuch.opt=1"), "uci: Invalid argument\n", 1),
            (("set", "network.lan.ipaddr"), "uci: Invalid argument\n", 1),
            (("set", "nosuch.sec=type"), "uci: Entry not found\n", 1),
            (("set", "network.lan.nosuch="), "uci: Entry not found\n", 1),
            (("set", "network.nosuch="), "uci: Entry not found\n", 1),
            (("set", "network.lan.x=a\x01b"), "uci: Parse error\n", 1),
            (("add", "nosuch", "type"), "uci: Entry not found\n", 3),
            (("del", "network.lan.nosuch"), "uci: Entry not found\n", 1),
            (("changes", "nosuch"), "uci: Entry not found\n", 1),
            (("show", "broken"), "uci: Parse error (unterminated ') at line 2, byte 11\n", 1),
        ]
        for args, err, rc in cases:
            self.assertEqual(self.uci(*args), (rc, "", err), args)
        rc, out, err = self.uci("frobnicate")
        self.assertEqual((rc, out), (255, ""))
        self.assertTrue(err.startswith("Usage: uci [<options>] <command> [<arguments>]\n"))
        self.assertFalse(os.path.exists(self.save), "failed commands staged something")

    def test_staged_changes_are_seen_before_commit_and_committed_in_file_format(self):
        self.ok("set", "network.lan.ipaddr=10.1.1.1")
        self.ok("set", "network.lan.note=it's")
        self.ok("set", "network.lan.proto=static")  # unchanged: nothing staged
        self.ok("add_list", "network.lan.dns=9.9.9.9")
        self.assertEqual(self.ok("add", "network", "route"), "cfg07c8b4\n")
        self.ok("del", "network.@route[0]")
        self.ok("del_list", "network.lan.dns=1.1.1.1")
        self.ok("reorder", "network.lan=0")
        delta = os.path.join(self.save, "network")
        self.assertEqual(self.read(delta),
                         "network.lan.ipaddr='10.1.1.1'\nnetwork.lan.note='it'\\''s'\n"
                         "|network.lan.dns='9.9.9.9'\n+network.cfg07c8b4='route'\n"
                         "-network.cfg05c8b4\n~network.lan.dns='1.1.1.1'\n^network.lan='0'\n")
        self.assertEqual(self.ok("changes", "network"),
                         "network.lan.ipaddr='10.1.1.1'\nnetwork.lan.note='it'\\''s'\n"
                         "network.lan.dns+='9.9.9.9'\nnetwork.cfg07c8b4='route'\n"
                         "-network.cfg05c8b4\nnetwork.lan.dns-='1.1.1.1'\nnetwork.lan='0'\n")
        self.assertEqual(self.ok("get", "network.lan.dns"), "'8.8 8.8' 9.9.9.9\n")
        show = self.ok("show", "network")
        self.assertTrue(show.startswith("network.lan=interface\n"))
        self.assertTrue(show.endswith("network.@route[0].target='172.16.0.0/12'\nnetwork.@route[1]=route\n"))
        path = os.path.join(self.conf, "network")
        os.chmod(path, 0o600)
        self.ok("commit", "network")
        self.assertEqual(self.read(path), """
config interface 'lan'
	option device 'br-lan'
	option proto 'static'
	option ipaddr '10.1.1.1'
	option netmask '255.255.255.0'
	option descr 'It'\\''s a "test"'
	list dns '8.8 8.8'
	list dns '9.9.9.9'
	option note 'it'\\''s'

config interface 'loopback'
	option device 'lo'
	option proto 'static'
	option ipaddr '127.0.0.1'
	option netmask '255.0.0.0'

config globals 'globals'
	option ula_prefix 'fd12:3456:789a::/48'

config device
	option name 'br-lan'
	option type 'bridge'
	list ports 'lan1'
	list ports 'lan2'

config route
	option interface 'lan'
	option target '172.16.0.0/12'

config route

""")
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        self.assertEqual(self.read(delta), "")
        self.assertEqual(sorted(os.listdir(self.conf)), ["network"])
        # A commit that changes nothing leaves the file alone.
        before = os.stat(path)
        self.ok("set", "network.lan.ipaddr=10.1.1.1")
        self.ok("set", "network.lan.mtu=1500")
        self.ok("set", "network.lan.mtu=")
        self.ok("commit", "network")
        self.assertEqual(os.stat(path).st_ino, before.st_ino)
        # An empty section type deletes the section.
        self.ok("set", "network.@route[0]=")
        self.assertEqual(self.ok("changes", "network"), "-network.cfg05c8b4\n")
        self.assertEqual(self.ok("show", "network.@route[0]"), "network.cfg06c8b4=route\n")

    def test_multiline_values_survive_staging_and_commit(self):
        value = "line one\n\tit's # not a comment\nend"
        self.ok("set", "network.lan.banner=" + value)
        self.ok("add_list", "network.lan.dns=a\nb")
        self.assertEqual(self.ok("show", "network.lan.banner"),
                         "network.lan.banner='line one\n\tit'\\''s # not a comment\nend'\n")
        self.ok("commit", "network")
        self.assertEqual(self.ok("get", "network.lan.banner"), value + "\n")
        self.assertEqual(self.ok("get", "network.lan.dns"), "1.1.1.1 '8.8 8.8' 'a\nb'\n")

    def test_batch_runs_each_line_as_a_command(self):
        # One word per argument, quoted as in a config file; a failing line
        # is reported and the next one still runs; exit stops reading.
        script = "\n".join([
            "set 'network.wan=interface'",
            "set 'network.wan.descr=it'\\''s \"x\" \\ y'",
            "set network.wan.proto=\"dh\\\"cp\"",
            "add_list network.wan.dns='9.9.9.9'",
            "  add_list 'network.wan.dns=a b'  # comment",
            "",
            "get network.nowhere",
            "frobnicate x",
            "set 'network.wan.bad",
            "del network.lan.dns",
            "commit network",
            "exit",
            "set network.wan.late=1",
        ]) + "\n"
        rc, out, err = self.uci("batch", stdin=script)
        self.assertEqual(rc, 0)
        self.assertEqual(out, "")
        self.assertEqual(err.splitlines(), ["uci: Entry not found", "Unknown command",
                                            "uci: Parse error (unterminated ') at line 1, byte 5"])
        conf = self.read(os.path.join(self.conf, "network"))
        self.assertIn("config interface 'wan'\n\toption descr 'it'\\''s \"x\" \\ y'\n"
                      "\toption proto 'dh\"cp'\n\tlist dns '9.9.9.9'\n\tlist dns 'a b'\n", conf)
        self.assertNotIn("1.1.1.1", conf)
        self.assertNotIn("late", conf)
        self.assertEqual(self.ok("changes"), "")
        rc, _, err = self.uci("-q", "batch", stdin="get network.nowhere\n")
        self.assertEqual((rc, err), (0, ""))

    def test_named_sections_and_revert(self):
        self.ok("set", "network.wwan=interface")
        self.ok("set", "network.wwan.proto=dhcp")
        self.ok("rename", "network.wwan=modem")
        self.assertEqual(self.ok("show", "network.modem"), "network.modem=interface\nnetwork.modem.proto='dhcp'\n")
        self.ok("revert", "network")
        self.assertEqual(self.uci("get", "network.modem")[0], 1)
        self.assertEqual(self.ok("show", "network"), SHOW)

    def test_concurrent_writers_lose_nothing(self):
        def add(i):
            return self.uci("add_list", f"network.lan.pool=item{i}")[0]

        with ThreadPoolExecutor(8) as ex:
            self.assertEqual(set(ex.map(add, range(24))), {0})
            commits = [ex.submit(self.uci, "commit", "network") for _ in range(4)]
            self.assertEqual({c.result()[0] for c in commits}, {0})
        self.ok("commit", "network")
        items = self.ok("get", "network.lan.pool").split()
        self.assertEqual(sorted(items), sorted(f"item{i}" for i in range(24)))


if __name__ == "__main__":
    unittest.main()
