"""The far end of the simulated router's WAN.

`peer.py veth`: the router has made the veth pair wan/eth0. This process
moves into a network namespace of its own and prints "unshared"; the router
moves eth0 into it and writes a line; the peer configures eth0 with the
upstream addresses and prints "ready".

`peer.py tap` (kernels without veth): started in the router's network
namespace, it creates two TAP devices there, `wan` and the LAN bridge port `lan1`, then moves itself into a network
namespace of its own, creates `eth0` there with the upstream addresses
(10.0.0.1/24, 2001:db8:0:1::1/64) and passes Ethernet frames between `wan`
and `eth0` -- a veth pair made of two TAPs, so traffic really crosses a link
and both ends count it. In the peer namespace it answers every UDP datagram
to port 7 with the same bytes. Frames the router sends out of `lan1` are
dropped. It prints "ready" once the peer side is configured and runs until
it is killed.
"""

import ctypes
import fcntl
import os
import select
import socket
import struct
import subprocess
import sys

TUNSETIFF = 0x400454CA
IFF_TAP, IFF_NO_PI = 0x0002, 0x1000
CLONE_NEWNET = 0x40000000


def tap(name):
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH22x", name.encode(), IFF_TAP | IFF_NO_PI))
    return fd


def main():
    veth = sys.argv[1:] == ["veth"]
    if not veth:
        wan, lan = tap("wan"), tap("lan1")
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        sys.exit("peer: unshare: " + os.strerror(ctypes.get_errno()))
    if veth:
        print("unshared", flush=True)
        sys.stdin.readline()
    else:
        eth = tap("eth0")
    for cmd in ("link set lo up", "link set eth0 address 02:00:0a:00:00:01",
                "addr add 10.0.0.1/24 dev eth0", "-6 addr add 2001:db8:0:1::1/64 dev eth0 nodad",
                "link set eth0 up"):
        subprocess.run(["ip"] + cmd.split(), check=True)
    if veth:  # the far end of the LAN bridge port, when it is a veth
        subprocess.run(["ip", "link", "set", "lan1-end", "up"], stderr=subprocess.DEVNULL)
    echo = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    echo.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    echo.bind(("::", 7))
    print("ready", flush=True)
    peer_of = {} if veth else {wan: eth, eth: wan}
    watch = [echo] if veth else [wan, eth, lan, echo]
    while True:
        ready, _, _ = select.select(watch, [], [])
        for fd in ready:
            if fd is echo:
                data, addr = echo.recvfrom(65535)
                try:
                    echo.sendto(data, addr)
                except OSError:
                    pass
                continue
            frame = os.read(fd, 65536)
            if fd in peer_of:
                try:
                    os.write(peer_of[fd], frame)
                except OSError:
                    pass


if __name__ == "__main__":
    main()
