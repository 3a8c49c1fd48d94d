"""A remote-write receiver for the memory benchmark: takes every request
(204) and appends one line per request, with the body's size, to a file.
usage: receiver.py PORT FILE"""

import http.server
import sys


class Taking(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        n = len(self.rfile.read(int(self.headers.get("Content-Length", 0))))
        with open(sys.argv[2], "a") as f:
            f.write("%d\n" % n)
        self.send_response(204)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


open(sys.argv[2], "a").close()
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Taking).serve_forever()
