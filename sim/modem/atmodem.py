#!/usr/bin/python3
"""A simulated cellular modem behind pseudo-terminals.

    atmodem.py serve MODEMS_JSON STATE_DIR DEV_DIR

Creates one pty per port of MODEMS_JSON, links DEV_DIR/<port> to its slave
side and answers AT commands on the AT ports the way a modem does (echo,
reply lines, a final OK or ERROR). Other ports swallow what they get.

Control, read again for every command, from files in STATE_DIR:
    delay          seconds to wait before answering (every port)
    <port>.delay   the same for one port
    silent         never answer (every port); <port>.silent for one port;
                   a file naming commands (blank-separated) swallows only those
    <port>.cgmm    model text to answer instead of the configured one
Every command received is appended to STATE_DIR/commands.log as
"<port> <command>".
"""

import json
import os
import selectors
import sys
import threading
import time
import tty


def read_control(state, name):
    try:
        with open(os.path.join(state, name)) as f:
            return f.read().strip()
    except OSError:
        return None


def reply_lines(modem, command):
    cmd = command.upper()
    if cmd in ("AT", "ATE0", "ATE1"):
        return []
    if cmd == "ATI":
        return list(modem["ati"])
    if cmd in ("AT+CGMM", "AT+GMM"):
        model = modem["cgmm"]
        if cmd == "AT+CGMM" and modem.get("cgmm_style") == "quoted":
            return ['+CGMM: "%s"' % model]
        return [model]
    return None  # ERROR


class Port:
    def __init__(self, name, spec, modem):
        self.name = name
        self.role = spec["role"]
        self.modem = modem
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)  # no echo or line editing by the tty layer
        os.set_blocking(self.master, False)
        self.path = os.ttyname(self.slave)
        self.buffer = b""


def answer(port, command, state):
    with open(os.path.join(state, "commands.log"), "a") as log:
        log.write("%s %s\n" % (port.name, command))
    if port.role != "at":
        return
    for name in ("silent", port.name + ".silent"):
        swallowed = read_control(state, name)
        if swallowed is not None and (not swallowed or command.upper() in swallowed.upper().split()):
            return
    delay = read_control(state, port.name + ".delay") or read_control(state, "delay")
    if delay:
        time.sleep(float(delay))
    modem = dict(port.modem)
    override = read_control(state, port.name + ".cgmm")
    if override:
        modem["cgmm"] = override
    lines = reply_lines(modem, command)
    out = command + "\r"
    if lines is None:
        out += "\r\nERROR\r\n"
    else:
        out += "".join("\r\n%s\r\n" % line for line in lines) + "\r\nOK\r\n"
    try:
        os.write(port.master, out.encode())
    except OSError:
        pass


def serve(config_path, state, dev_dir):
    with open(config_path) as f:
        config = json.load(f)
    os.makedirs(state, exist_ok=True)
    sel = selectors.DefaultSelector()
    ports = {}
    for name, spec in config["ports"].items():
        port = Port(name, spec, config["modems"][spec["modem"]])
        link = os.path.join(dev_dir, name)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(port.path, link)
        ports[name] = port.path
        sel.register(port.master, selectors.EVENT_READ, port)
    with open(os.path.join(state, "ports.json.tmp"), "w") as f:
        json.dump(ports, f)
    os.rename(os.path.join(state, "ports.json.tmp"), os.path.join(state, "ports.json"))
    while True:
        for key, _ in sel.select():
            port = key.data
            try:
                data = os.read(port.master, 4096)
            except (BlockingIOError, OSError):
                continue
            port.buffer += data
            while b"\r" in port.buffer or b"\n" in port.buffer:
                cut = min(i for i in (port.buffer.find(b"\r"), port.buffer.find(b"\n")) if i >= 0)
                line, port.buffer = port.buffer[:cut], port.buffer[cut + 1:]
                command = line.decode("latin-1").strip()
                if command:
                    # A slow answer must not hold up the other ports.
                    threading.Thread(target=answer, args=(port, command, state), daemon=True).start()


if __name__ == "__main__":
    if len(sys.argv) != 5 or sys.argv[1] != "serve":
        sys.stderr.write(__doc__)
        sys.exit(2)
    serve(sys.argv[2], sys.argv[3], sys.argv[4])
