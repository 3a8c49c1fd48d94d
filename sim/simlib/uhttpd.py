"""The router's web server as apps use it: the JSON-RPC endpoint at /ubus.

    uhttpd [-f] [-p ADDR:PORT]... [-u PREFIX] [-t SECONDS] [-T SECONDS]

POST PREFIX (default /ubus) with a JSON-RPC 2.0 request, or an array of
them (a batch, answered by an array). Methods:
  call  params [SID, OBJECT, METHOD, ARGS]: `session access` is asked for
        SID/OBJECT/METHOD first; ARGS gets "ubus_rpc_session": SID; the
        result is [STATUS] or [STATUS, DATA] with the bus status code.
  list  no params: the object names; [SID, PATTERN...]: their methods with
        argument types ("string", "number", "boolean", "object", "array").
The objects are those of the sim's bus (simlib.bus). -t is the time limit
of one call (default 60 s), -T the limit for reading one request and for an
idle kept-alive connection (default 30 s). Without -f the server detaches
once every address listens.

Each connection is served by a forked child, so a slow or hostile client,
or a failing call, costs only its own process."""

import fnmatch
import getopt
import http.server
import json
import os
import select
import signal
import socket
import socketserver
import sys
import traceback

from simlib import bus

MAX_BODY = 65536  # bytes of one request body; larger ones are a parse error

PARSE_ERROR = -32700
INVALID_REQUEST = -32600
METHOD_NOT_FOUND = -32601
INVALID_PARAMS = -32602
OBJECT_NOT_FOUND = -32000
ACCESS_DENIED = -32002
UBUS_ERROR = -32003

MESSAGES = {
    PARSE_ERROR: "Parse error",
    INVALID_REQUEST: "Invalid request",
    METHOD_NOT_FOUND: "Method not found",
    INVALID_PARAMS: "Invalid parameters",
    OBJECT_NOT_FOUND: "Object not found",
    ACCESS_DENIED: "Access denied",
    UBUS_ERROR: "ubus error",
}


class RpcError(Exception):
    def __init__(self, code):
        super().__init__(MESSAGES[code])
        self.code = code


def error_reply(code, rid=None):
    return {"jsonrpc": "2.0", "id": rid, "error": {"code": code, "message": MESSAGES[code]}}


JSON_TYPES = {"Boolean": "boolean", "Integer": "number", "String": "string",
              "Table": "object", "Array": "array"}


def arg_type(sample):
    """JSON-RPC name of an exec plugin's argument type sample; the bus's
    other integer and double types are numbers too."""
    name = bus.plugin_type_name(sample)
    if name in JSON_TYPES:
        return JSON_TYPES[name]
    return "number" if isinstance(sample, (int, float)) else "unknown"


def signatures(obj):
    if isinstance(obj, bus.PluginObject):
        return {m: {a: arg_type(s) for a, s in sig.items()} for m, sig in obj.methods.items()}
    return {m: {} for m in obj.methods}


class Endpoint:
    """JSON-RPC over the sim's bus; one instance per request."""

    def __init__(self, call_timeout):
        self.call_timeout = call_timeout

    def handle_body(self, body):
        """Request body (bytes, or None when it was too large) -> reply."""
        try:
            if body is None:
                raise ValueError("body too large")
            req = json.loads(body.decode("utf-8"))
        except (ValueError, RecursionError):
            return error_reply(PARSE_ERROR)
        if isinstance(req, list):
            if not req:
                return error_reply(INVALID_REQUEST)
            return [self.handle_one(r) for r in req]
        return self.handle_one(req)

    def handle_one(self, req):
        if not isinstance(req, dict):
            return error_reply(INVALID_REQUEST)
        if req.get("jsonrpc") != "2.0":
            return error_reply(PARSE_ERROR)
        rid = req.get("id")
        method = req.get("method")
        try:
            if not isinstance(method, str):
                raise RpcError(INVALID_REQUEST)
            if method == "call":
                result = self.call(req.get("params"))
            elif method == "list":
                result = self.list(req["params"]) if "params" in req else self.names()
            else:
                raise RpcError(METHOD_NOT_FOUND)
        except RpcError as e:
            return error_reply(e.code, rid)
        return {"jsonrpc": "2.0", "id": rid, "result": result}

    def access(self, sid, obj, method):
        session, _ = bus.lookup("session")
        if session is None:
            raise RpcError(UBUS_ERROR)
        code, reply = session.call("access", {"ubus_rpc_session": sid, "scope": "ubus",
                                              "object": obj, "function": method},
                                   self.call_timeout)
        return code == bus.OK and isinstance(reply, dict) and reply.get("access") is True

    def call(self, params):
        if (not isinstance(params, list) or len(params) < 4
                or not all(isinstance(p, str) for p in params[:3])
                or not isinstance(params[3], dict)):
            raise RpcError(INVALID_PARAMS)
        sid, obj_name, method, args = params[:4]
        # The session argument is the endpoint's to give, never the caller's.
        if "ubus_rpc_session" in args:
            raise RpcError(INVALID_PARAMS)
        if not self.access(sid, obj_name, method):
            raise RpcError(ACCESS_DENIED)
        obj, _ = bus.lookup(obj_name)
        if obj is None:
            raise RpcError(OBJECT_NOT_FOUND)
        code, reply = obj.call(method, dict(args, ubus_rpc_session=sid), self.call_timeout)
        return [code] if reply is None else [code, reply]

    def names(self):
        objs, _ = bus.all_objects()
        return sorted(objs)

    def list(self, params):
        if not isinstance(params, list) or not all(isinstance(p, str) for p in params):
            raise RpcError(INVALID_PARAMS)
        patterns = params[1:]
        if not patterns:
            return {}
        objs, _ = bus.all_objects()
        return {name: signatures(objs[name]) for name in sorted(objs)
                if any(fnmatch.fnmatchcase(name, p) for p in patterns)}


def encode(reply):
    try:
        return json.dumps(reply, ensure_ascii=False, separators=(",", ":")).encode(
            "utf-8", "surrogateescape")
    except UnicodeEncodeError:
        return json.dumps(reply, separators=(",", ":")).encode()


def _alarm(signum, frame):
    raise TimeoutError("network timeout")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "uhttpd-sim"
    sys_version = ""

    def setup(self):
        self.timeout = self.server.net_timeout
        super().setup()

    def handle_one_request(self):
        # One deadline for reading a whole request (a client that sends a
        # byte now and then gets no more time) and for an idle connection;
        # lifted while the call runs. TimeoutError ends the connection.
        signal.setitimer(signal.ITIMER_REAL, self.server.net_timeout)
        try:
            super().handle_one_request()
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)

    def read_body(self):
        """-> body bytes, or None when it exceeds MAX_BODY (then the
        connection is closed, its remaining bytes unread)."""
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            parts, size = [], 0
            while True:
                line = self.rfile.readline(64)
                try:
                    n = int(line.split(b";")[0].strip(), 16)
                except ValueError:
                    n = -1
                if n < 0 or size + n > MAX_BODY:
                    self.close_connection = True
                    return None if n >= 0 else b""
                if n == 0:
                    while self.rfile.readline(1024).strip():
                        pass
                    return b"".join(parts)
                parts.append(self.rfile.read(n))
                size += n
                self.rfile.readline(8)
        try:
            n = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            n = -1
        if n < 0 or n > MAX_BODY:
            self.close_connection = True
            return None if n > MAX_BODY else b""
        return self.rfile.read(n)

    def do_POST(self):
        if self.path.split("?", 1)[0] != self.server.prefix:
            self.send_error(404)
            return
        body = self.read_body()
        if body is not None and len(body) < int(self.headers.get("Content-Length", "0") or 0):
            self.close_connection = True  # the client went away mid-body
            return
        signal.setitimer(signal.ITIMER_REAL, 0)
        try:
            reply = Endpoint(self.server.call_timeout).handle_body(body)
        except Exception:
            traceback.print_exc()
            reply = error_reply(UBUS_ERROR)
        data = encode(reply)
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        if body is None:
            self.discard_input()

    def discard_input(self):
        """After refusing a body unread: closing with unread bytes would
        reset the connection and could destroy the reply before the client
        reads it, so stop sending and swallow the rest until the client
        closes or the network timeout passes."""
        try:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_WR)
            signal.setitimer(signal.ITIMER_REAL, self.server.net_timeout)
            while self.connection.recv(65536):
                pass
        except (OSError, TimeoutError):
            pass
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)

    def do_GET(self):
        self.send_error(400 if self.path.split("?", 1)[0] == self.server.prefix else 404)

    def log_request(self, code="-", size="-"):
        pass  # bodies hold passwords and session ids: nothing of a request is logged

    def log_error(self, fmt, *args):
        # Texts may quote the request line, which is the client's: codes only.
        try:
            text = fmt % tuple(a if isinstance(a, int) else "-" for a in args)
        except TypeError:
            text = fmt
        sys.stderr.write("uhttpd: %s: %s\n" % (self.client_address[0], text))


class Server(socketserver.ForkingMixIn, http.server.HTTPServer):
    allow_reuse_address = True
    max_children = 64

    def __init__(self, addr, prefix, call_timeout, net_timeout):
        self.prefix, self.call_timeout, self.net_timeout = prefix, call_timeout, net_timeout
        super().__init__(addr, Handler)

    def server_bind(self):
        # HTTPServer.server_bind looks the address up by name; the router
        # has no resolver to ask.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


def parse_listen(text):
    host, sep, port = text.rpartition(":")
    if not sep:
        host, port = "0.0.0.0", text
    return host.strip("[]") or "0.0.0.0", int(port)


def main(argv):
    usage = "usage: uhttpd [-f] [-p ADDR:PORT]... [-u PREFIX] [-t SECONDS] [-T SECONDS]\n"
    try:
        opts, rest = getopt.getopt(argv[1:], "fp:u:t:T:")
        listen = [parse_listen(v) for k, v in opts if k == "-p"]
        o = dict(opts)
        prefix = o.get("-u", "/ubus")
        call_timeout = int(o.get("-t", "60"))
        net_timeout = int(o.get("-T", "30"))
    except (getopt.GetoptError, ValueError):
        sys.stderr.write(usage)
        return 1
    if rest or not listen:
        sys.stderr.write(usage)
        return 1
    try:
        servers = [Server(a, prefix, call_timeout, net_timeout) for a in listen]
    except OSError as e:
        sys.stderr.write("uhttpd: cannot listen: %s\n" % e)
        return 1
    signal.signal(signal.SIGALRM, _alarm)
    if "-f" not in o:
        sys.stdout.flush()
        sys.stderr.flush()
        if os.fork() > 0:
            os._exit(0)  # every address listens: the caller may go on
        os.setsid()
        null = os.open(os.devnull, os.O_RDWR)
        os.dup2(null, 0)
        os.dup2(null, 1)
    while True:
        ready, _, _ = select.select(servers, [], [], 0.5)
        for s in ready:
            s._handle_request_noblock()
        for s in servers:
            s.service_actions()
