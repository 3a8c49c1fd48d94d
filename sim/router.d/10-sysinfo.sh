#!/bin/sh
# Identity of the simulated router as the firmware leaves it: the board
# files procd writes at boot and the release file of the image. The values
# agree with what the sim's `system` object answers for `board`.
set -e

mkdir -p /tmp/sysinfo
printf 'Sim Router AX3000\n' >/tmp/sysinfo/model
printf 'sim,ax3000\n' >/tmp/sysinfo/board_name

cat >/etc/openwrt_release <<'RELEASE'
DISTRIB_ID='OpenWrt'
DISTRIB_RELEASE='24.10.0'
DISTRIB_REVISION='r28427'
DISTRIB_TARGET='mediatek/filogic'
DISTRIB_ARCH='aarch64_cortex-a53'
DISTRIB_DESCRIPTION='OpenWrt 24.10.0'
DISTRIB_TAINTS=''
RELEASE
