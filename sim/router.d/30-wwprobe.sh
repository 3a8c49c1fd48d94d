#!/usr/bin/env bash
# Simulated router, modem scan daemon: sysfs trees of a USB and two PCIe
# modems (with their network interfaces on request), a private /dev with their AT ports (pseudo-terminals of the
# simulated modem), the modem package's data files and shell library, and
# recorders standing in for the modem hook and network init script.
set -euo pipefail
sim=${ORV_SIM_DIR:?}
state=${ORV_SIM_STATE:?}/wwprobe
fix=$sim/fixtures/wwprobe

# Only ever inside the sim's own mount namespace: the sysfs it mounted.
grep -q ' /sys .* sim-sysfs ' /proc/self/mountinfo || {
  echo "30-wwprobe: not inside sim/router" >&2
  exit 1
}
mkdir -p "$state/modem"

# staging NAME: a fresh tmpfs to build a tree in before it is moved over
# the real path.
staging() {
  local d=$state/.stage-$1
  mkdir -p "$d"
  mount -t tmpfs -o mode=0755 "sim-wwprobe-$1" "$d"
  echo "$d"
}

# /sys/bus: the kernel's buses as they are, with usb, usb-serial and pci
# replaced by the fixture tree.
bus=$(staging bus)
for entry in /sys/bus/*; do
  name=${entry##*/}
  case $name in usb | usb-serial | pci) continue ;; esac
  mkdir "$bus/$name"
  mount --rbind "$entry" "$bus/$name"
done
cp -a "$fix/sys/bus/." "$bus/"
mount --move "$bus" /sys/bus

# /sys/class/net: this namespace's interfaces, plus those of the modems.
# Only when asked for (ORV_SIM_MODEM_NETDEVS=1, as the rescan tests do):
# everyone else sees the namespace's interfaces alone.
if [ "${ORV_SIM_MODEM_NETDEVS:-}" = 1 ]; then
  net=$(staging net)
  cp -P /sys/class/net/* "$net/" 2>/dev/null || true
  for link in wwan0:/sys/bus/usb/devices/1-1/1-1:1.4 \
    rmnet_mhi0:/sys/bus/pci/devices/0000:01:00.0/mhi_netdev.00.01.00_IP_HW0 \
    wwan1:/sys/bus/pci/devices/0000:02:00.0/wwan/wwan1; do
    mkdir "$net/${link%%:*}"
    ln -s "${link#*:}" "$net/${link%%:*}/device"
  done
  mount --move "$net" /sys/class/net
fi

# /dev: a copy of the host's nodes (mounts bound back in) with room for the
# modem ports.
dev=$(staging dev)
for entry in /dev/* /dev/.[!.]*; do
  [ -e "$entry" ] || [ -L "$entry" ] || continue
  name=${entry##*/}
  if [ -d "$entry" ] && [ ! -L "$entry" ]; then
    mkdir "$dev/$name"
    mount --rbind "$entry" "$dev/$name"
  else
    cp -a "$entry" "$dev/$name"
  fi
done
mount --move "$dev" /dev

# The modem package's files.
mkdir -p /usr/share/tarvex /etc/init.d /etc/config
cp "$fix/modem_support.json" "$fix/modem_port_rule.json" /usr/share/tarvex/
sed "s|@SIM_DIR@|$sim|" "$fix/modem_util.sh" >/usr/share/tarvex/modem_util.sh
sed 's|@NAME@|hook|' "$fix/recorder.sh" >/usr/share/tarvex/modem_hook.sh
sed 's|@NAME@|network|' "$fix/recorder.sh" >/etc/init.d/tarvex_network
chmod 0755 /usr/share/tarvex/modem_hook.sh /etc/init.d/tarvex_network
[ -e /etc/config/tarvex ] || cp "$fix/tarvex.config" /etc/config/tarvex
for cfg in network dhcp; do [ -e "/etc/config/$cfg" ] || : >"/etc/config/$cfg"; done

# The simulated modem: it serves until the sim's PID namespace ends.
/usr/bin/python3 "$sim/modem/atmodem.py" serve "$sim/modem/modems.json" "$state/modem" /dev \
  </dev/null >>"$state/modem/atmodem.log" 2>&1 &
for _ in $(seq 100); do
  [ -e "$state/modem/ports.json" ] && exit 0
  sleep 0.05
done
echo "30-wwprobe: simulated modem did not start" >&2
exit 1
