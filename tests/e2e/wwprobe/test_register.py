"""Adding the USB and the PCIe modem, re-adding, disable, remove, status and
shutdown, against the simulated router and modem."""

import os

from wwharness import (QUEUED, DEDUP, Daemon, Syslog, check, clear_recorders, client, recorded,
                       request, section_lines, uci, uci_get, wait_until, SOCK)

USB_SECTION = """tarvex.1_1=modem-device
tarvex.1_1.path='/sys/bus/usb/devices/1-1/'
tarvex.1_1.data_interface='usb'
tarvex.1_1.enable_dial='1'
tarvex.1_1.use_ubus='1'
tarvex.1_1.soft_reboot='1'
tarvex.1_1.extend_prefix='1'
tarvex.1_1.pdp_type='ipv4v6'
tarvex.1_1.state='enabled'
tarvex.1_1.metric='11'
tarvex.1_1.name='vx520-gl'
tarvex.1_1.network='wwan0'
tarvex.1_1.manufacturer='velmora'
tarvex.1_1.platform='orca'
tarvex.1_1.suggest_pdp_index='1'
tarvex.1_1.wcdma_band='1/5/8'
tarvex.1_1.lte_band='1/3/5/7/8/20/28'
tarvex.1_1.nsa_band='41/77/78'
tarvex.1_1.sa_band='1/28/41/77/78'
tarvex.1_1.modes='qmi' 'mbim' 'rndis'
tarvex.1_1.valid_at_ports=@VALID@
tarvex.1_1.at_port=@AT@
tarvex.1_1.ports=@PORTS@
tarvex.1_1.voice_pcm_port='/dev/ttyUSB4'
tarvex.1_1.voice_pcm_interface='1.5'
tarvex.1_1.option_driver='1'""".splitlines()

# The slot configuration gives this one its alias and metric.
PCIE_SECTION = """tarvex.0000_01_00_0=modem-device
tarvex.0000_01_00_0.alias='cell_b'
tarvex.0000_01_00_0.path='/sys/bus/pci/devices/0000:01:00.0/'
tarvex.0000_01_00_0.data_interface='pcie'
tarvex.0000_01_00_0.enable_dial='1'
tarvex.0000_01_00_0.use_ubus='1'
tarvex.0000_01_00_0.soft_reboot='1'
tarvex.0000_01_00_0.extend_prefix='1'
tarvex.0000_01_00_0.pdp_type='ipv4v6'
tarvex.0000_01_00_0.state='enabled'
tarvex.0000_01_00_0.metric='40'
tarvex.0000_01_00_0.name='vx980-pc'
tarvex.0000_01_00_0.network='rmnet_mhi0'
tarvex.0000_01_00_0.manufacturer='velmora'
tarvex.0000_01_00_0.platform='orca'
tarvex.0000_01_00_0.suggest_pdp_index='2'
tarvex.0000_01_00_0.lte_band='1/3/7/20/28'
tarvex.0000_01_00_0.sa_band='78'
tarvex.0000_01_00_0.modes='mhi'
tarvex.0000_01_00_0.valid_at_ports='/dev/mhi_DUN'
tarvex.0000_01_00_0.at_port='/dev/mhi_DUN'
tarvex.0000_01_00_0.ports='/dev/mhi_DUN'""".splitlines()


def usb_section():
    """The interfaces are taken in the order the directory yields them (which
    depends on the file system): put the ports in that order."""
    order = [e for e in os.listdir("/sys/bus/usb/devices/1-1") if e.startswith("1-1:")]
    tty = {"1-1:1.0": "/dev/ttyUSB0", "1-1:1.2": "/dev/ttyUSB2", "1-1:1.3": "/dev/ttyUSB3"}
    ports = [tty[i] for i in order if i in tty]
    valid = [p for p in ports if p != "/dev/ttyUSB0"]
    quoted = lambda items: " ".join("'%s'" % p for p in items)
    text = "\n".join(USB_SECTION)
    text = text.replace("@VALID@", quoted(valid)).replace("@AT@", quoted(valid[:1])).replace("@PORTS@", quoted(ports))
    return text.splitlines()


def sections():
    return [l.split("=")[0] for l in uci("-q", "show", "tarvex").splitlines() if "." not in l.split("=")[0][7:]]


def main():
    log = Syslog()
    uci("set", "tarvex.slot_b=slot")
    uci("set", "tarvex.slot_b.slot=0000:01:00.0")
    uci("set", "tarvex.slot_b.alias=cell_b")
    uci("set", "tarvex.slot_b.default_metric=40")
    uci("set", "tarvex.fixed=modem-device")
    uci("set", "tarvex.fixed.fixed_device=1")
    uci("commit", "tarvex")
    d = Daemon()
    log.wait_for("wwprobed started workers=4 at_timeout_fast=2 at_timeout_model=8 add_retry_delay=8 add_retry_max=5")
    check(oct(os.stat(SOCK).st_mode & 0o777) == "0o666", "socket mode")

    # USB modem: the exact section, the count, the hook and one reload.
    check(request("add 1-1 usb\n") == QUEUED, "add queued")
    log.wait_for("added modem section=1_1 name=vx520-gl type=usb ports=3 valid=2")
    check(section_lines("1_1") == usb_section(), "USB section:\n" + "\n".join(section_lines("1_1")))
    check(uci_get("tarvex.main.modem_count") == "1", "count 1")
    check(recorded("hook") == ["1_1 post_init"] and recorded("network") == ["reload"], "hook+reload")
    check(os.path.isdir("/var/run/tarvex/1_1_dir"), "run dir")
    with open("/sys/bus/usb-serial/drivers/option1/new_id") as f:
        check(f.read() == "3a1f 0801\n", "option new_id")
    closed = open(os.path.join(os.environ["ORV_SIM_STATE"], "at_daemon", "close.log")).read().split()
    check(sorted(closed) == ["/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyUSB3"], "at-daemon close: %s" % closed)

    # PCIe modem (mhi layout) with a slot configuration.
    check(client("add", "0000:01:00.0", "pcie").stdout == QUEUED, "client add")
    log.wait_for("added modem section=0000_01_00_0 name=vx980-pc type=pcie ports=1 valid=1")
    check(section_lines("0000_01_00_0") == PCIE_SECTION,
          "PCIe section:\n" + "\n".join(section_lines("0000_01_00_0")))
    check(uci_get("tarvex.main.modem_count") == "2", "count 2")

    # Re-adding with nothing changed: the hook, but no reload.
    d.idle()
    clear_recorders()
    request("add 1-1 usb")
    log.wait_for("added modem section=1_1", count=2)
    d.idle()
    check(recorded("hook") == ["1_1 post_init"] and recorded("network") == [], "re-add: hook only")
    # Same options and values; the rewritten lists now come last.
    check(sorted(section_lines("1_1")) == sorted(usb_section()),
          "re-add keeps the section:\n" + "\n".join(section_lines("1_1")))
    check(uci_get("tarvex.main.modem_count") == "2", "re-add keeps the count")

    # A fixed device only gets the hook.
    clear_recorders()
    request("add fixed usb")
    log.wait_for("skip fixed device slot=fixed section=fixed")
    d.idle()
    check(recorded("hook") == ["fixed post_init"] and recorded("network") == [], "fixed: hook only")
    check(section_lines("fixed") == ["tarvex.fixed=modem-device", "tarvex.fixed.fixed_device='1'"], "fixed untouched")

    # Disable: moved to position 1, state disabled; a later add enables and reloads.
    check(request("disable 1-1\n") == QUEUED, "disable queued")
    log.wait_for("disabled slot=1-1 section=1_1")
    check(uci_get("tarvex.1_1.state") == "disabled", "disabled")
    check(sections()[1] == "tarvex.1_1", "moved to position 1: %s" % sections())
    clear_recorders()
    request("add 1-1 usb\n")
    log.wait_for("added modem section=1_1", count=3)
    d.idle()
    check(uci_get("tarvex.1_1.state") == "enabled", "enabled again")
    check(recorded("network") == ["reload"], "reload after enable")

    # Remove: the modem's sections in three configurations, and the count.
    uci("set", "network.1_1=interface")
    uci("set", "network.1_1v6=interface")
    uci("set", "dhcp.1_1=dhcp")
    uci("set", "network.lan=interface")
    uci("commit", "network")
    uci("commit", "dhcp")
    check(request("remove 1_1\n") == QUEUED, "remove queued")
    log.wait_for("removed modem section=1_1")
    check(section_lines("1_1") == [], "section gone")
    check(uci_get("network.1_1") is None and uci_get("network.1_1v6") is None and uci_get("dhcp.1_1") is None,
          "network and dhcp sections gone")
    check(uci_get("network.lan") == "interface", "other sections stay")
    check(uci_get("tarvex.main.modem_count") == "1", "count 1 after remove")
    # Removing what is not there, or what is not a modem, changes nothing.
    request("remove 1_1\n")
    request("remove main\n")
    request("remove slot_b\n")
    d.idle()
    check(uci_get("tarvex.main.modem_count") == "1" and uci_get("tarvex.slot_b.slot") == "0000:01:00.0",
          "nothing removed")

    # Status and deduplication of a long delay.
    check(request("add 0000:02:00.0 pcie 600") == QUEUED, "delayed add")
    check(request("add 0000:02:00.0 pcie") == DEDUP, "dedup while queued")
    check(d.status() == {"queue": 1, "active": 0, "workers": 4}, "status %s" % d.status())
    check(client("status", "extra").stdout == '{"queue":1,"active":0,"workers":4}\n', "client status")

    # set-log-level takes effect before the reply.
    check(request("set-log-level warn") == QUEUED, "set-log-level")
    request("scan nothing 600")
    check(log.matching("queued scan:nothing") == [], "info dropped at warn")

    check(d.stop() == 0, "exit 0")
    check(not os.path.exists(SOCK), "socket removed")


if __name__ == "__main__":
    main()
    print("ok")
