"""USB and PCIe rescans find the modems by their network interfaces."""

from wwharness import QUEUED, DEDUP, Daemon, Syslog, check, request, uci_get


def main():
    log = Syslog()
    d = Daemon()
    check(request("scan usb") == QUEUED, "scan usb")
    log.wait_for("added modem section=1_1 name=vx520-gl type=usb")
    d.idle()
    check(uci_get("tarvex.0000_01_00_0") is None, "USB rescan leaves PCIe alone")
    check(uci_get("tarvex.main.modem_count") == "1", "one modem")

    with open("/sys/bus/pci/rescan", "w") as f:
        f.write("")
    check(request("scan pcie") == QUEUED, "scan pcie")
    check(request("scan pcie") == DEDUP, "scan pcie dedup")
    log.wait_for("added modem section=0000_01_00_0 name=vx980-pc type=pcie")
    log.wait_for("added modem section=0000_02_00_0 name=kd70-m2 type=pcie")
    d.idle()
    with open("/sys/bus/pci/rescan") as f:
        check(f.read() == "1\n", "bus rescan triggered")
    check(uci_get("tarvex.0000_02_00_0.network") == "wwan1", "wwan layout net device")
    check(uci_get("tarvex.0000_02_00_0.at_port") == "/dev/wwan1at0", "wwan layout AT port")
    check(uci_get("tarvex.main.modem_count") == "3", "three modems")

    # A rescan of both buses re-adds all three; nothing new is counted.
    check(request("scan") == QUEUED, "scan all")
    log.wait_for("added modem section=1_1", count=2, timeout=60)
    d.idle()
    check(len(log.matching("added modem section=")) == 6, "all re-added")
    check(uci_get("tarvex.main.modem_count") == "3", "still three")
    check(d.stop() == 0, "exit 0")


if __name__ == "__main__":
    main()
    print("ok")
