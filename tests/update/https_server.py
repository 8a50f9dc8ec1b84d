#!/usr/bin/python3
"""A loopback HTTPS server for the updater's transport tests.

Usage: https_server.py CERT KEY [FILES [LOG]]. Prints its port on the first
line of standard output, then serves until killed. With LOG, the path of
every request answered is appended to that file, a line each. Every answer
is chosen by path:

  /bytes/N           200 with N bytes ('a'..'z' repeating)
  /hops/K            K redirects: 302 to /hops/K-1 while K > 1, then to /bytes/7
  /hop-to/NAME       a redirect to one of LOCATIONS, or 302 without Location
  /status/N          status N with a short body
  /cut/N/M           promises N bytes, sends M, closes
  /trickle/N[/MS]    N bytes, one every MS milliseconds (300 by default)
  /stall             promises 10 bytes, sends 1, then waits for good
  /downloads/.../F   the file FILES/F as it is when the answer starts; while
                     FILES/F.hold exists the answer waits, and with
                     FILES/F.trickle holding "N MS" the body goes out N bytes
                     every MS milliseconds
"""

import http.server
import os
import socketserver
import ssl
import sys
import threading
import time

LOCATIONS = {
    "plain": (302, "http://corvanta.test/bytes/5"),
    "port": (302, "https://corvanta.test:443/bytes/5"),
    "query": (302, "https://corvanta.test/bytes/5?x=1"),
    "relative": (302, "/bytes/5"),
    "other-host": (307, "https://mirror.corvanta.test/bytes/5"),
    "see-other": (303, "https://corvanta.test/bytes/6"),
    "permanent": (308, "https://corvanta.test/bytes/6"),
    "control": (302, "https://corvanta.test/\x7fbytes/5"),
}


def pattern(count):
    letters = b"abcdefghijklmnopqrstuvwxyz"
    whole, rest = divmod(count, 26)
    return letters * whole + letters[:rest]


def log_answered(path):
    if LOG:
        with LOG_LOCK, open(LOG, "a") as log:
            log.write(path + "\n")


def serve_file(handler, name):
    served = os.path.join(FILES, name)
    while os.path.exists(served + ".hold"):
        time.sleep(0.02)
    try:
        with open(served, "rb") as source:
            body = source.read()
    except OSError:
        handler.answer(404, b"no such file")
        return
    try:
        with open(served + ".trickle") as pace:
            chunk, interval = (int(word) for word in pace.read().split())
    except OSError:
        handler.answer(200, body)
        return
    handler.send_response(200)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    for start in range(0, len(body), chunk):
        handler.wfile.write(body[start:start + chunk])
        handler.wfile.flush()
        time.sleep(interval / 1000)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        try:
            self.choose_answer()
        finally:
            log_answered(self.path)

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def choose_answer(self):
        parts = self.path.strip("/").split("/")
        kind, args = parts[0], parts[1:]
        if kind == "bytes":
            self.answer(200, pattern(int(args[0])))
        elif kind == "hops":
            left = int(args[0])
            target = f"https://corvanta.test/hops/{left - 1}" if left > 1 else "https://corvanta.test/bytes/7"
            self.answer(302, b"moved", [("Location", target)])
        elif kind == "hop-to":
            if args[0] == "none":
                self.answer(302, b"nowhere")
            else:
                status, target = LOCATIONS[args[0]]
                self.answer(status, b"moved", [("Location", target)])
        elif kind == "status":
            self.answer(int(args[0]), b"status body")
        elif kind == "cut":
            self.send_response(200)
            self.send_header("Content-Length", args[0])
            self.end_headers()
            self.wfile.write(pattern(int(args[1])))
            self.close_connection = True
        elif kind == "trickle":
            interval = int(args[1]) / 1000 if len(args) > 1 else 0.3
            self.send_response(200)
            self.send_header("Content-Length", args[0])
            self.end_headers()
            for byte in pattern(int(args[0])):
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
                time.sleep(interval)
        elif kind == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.write(b"s")
            self.wfile.flush()
            threading.Event().wait()
        elif kind == "downloads" and FILES:
            serve_file(self, os.path.basename(self.path))
        else:
            self.answer(404, b"no such path")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


FILES = sys.argv[3] if len(sys.argv) > 3 else None
LOG = sys.argv[4] if len(sys.argv) > 4 else None
LOG_LOCK = threading.Lock()


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server = Server(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
