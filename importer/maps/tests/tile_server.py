#!/usr/bin/env python3
"""A loopback tile server for the map tests.

Serves the tiles of an MBTiles file as /{z}/{x}/{y}.png (XYZ rows; the file's
rows are numbered from the south) and answers a few control requests:

  /_control/fail?count=N&status=S   the next N tile requests answer HTTP S
  /_control/delay?ms=M              every tile request waits M milliseconds
  /_control/log                     the tile requests so far, one per line:
                                    "z/x/y<TAB>User-Agent"
  /_control/peak                    the most tile requests served at once
  /_control/reset                   clears failures, delay, log and peak

Usage: tile_server.py MBTILES_FILE. Prints the port it listens on, then serves
until stdin closes or it is killed.
"""

import http.server
import sqlite3
import sys
import threading
import time
import urllib.parse


class State:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.fail_count = 0
        self.fail_status = 503
        self.delay_ms = 0
        self.log = []
        self.active = 0
        self.peak = 0


def make_handler(state):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        disable_nagle_algorithm = True  # headers and body go out as two writes

        def log_message(self, *args):
            pass

        def reply(self, status, body, kind="text/plain"):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def control(self, url):
            query = urllib.parse.parse_qs(url.query)
            name = url.path[len("/_control/"):]
            with state.lock:
                if name == "fail":
                    state.fail_count = int(query.get("count", ["1"])[0])
                    state.fail_status = int(query.get("status", ["503"])[0])
                elif name == "delay":
                    state.delay_ms = int(query.get("ms", ["0"])[0])
                elif name == "log":
                    return self.reply(200, "".join(line + "\n" for line in state.log).encode())
                elif name == "peak":
                    return self.reply(200, str(state.peak).encode())
                elif name == "reset":
                    state.reset()
                else:
                    return self.reply(404, b"unknown control")
            self.reply(200, b"ok")

        def tile(self, z, x, y):
            with state.lock:
                state.log.append("%d/%d/%d\t%s" % (z, x, y, self.headers.get("User-Agent", "")))
                state.active += 1
                state.peak = max(state.peak, state.active)
                failing = state.fail_count > 0
                if failing:
                    state.fail_count -= 1
                status = state.fail_status
                delay = state.delay_ms
            try:
                if delay:
                    time.sleep(delay / 1000.0)
                if failing:
                    return self.reply(status, b"failing on purpose")
                database = sqlite3.connect("file:%s?mode=ro" % state.path, uri=True)
                try:
                    row = database.execute(
                        "SELECT tile_data FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?",
                        (z, x, (1 << z) - 1 - y)).fetchone()
                finally:
                    database.close()
                if row is None:
                    return self.reply(404, b"no such tile")
                self.reply(200, bytes(row[0]), "image/png")
            finally:
                with state.lock:
                    state.active -= 1

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            if url.path.startswith("/_control/"):
                return self.control(url)
            parts = url.path.strip("/").split("/")
            if len(parts) == 3 and parts[2].endswith(".png"):
                try:
                    z, x, y = int(parts[0]), int(parts[1]), int(parts[2][:-4])
                except ValueError:
                    return self.reply(400, b"bad tile path")
                return self.tile(z, x, y)
            self.reply(404, b"not found")

    return Handler


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that hang up early (a failed download aborts the rest)


def main():
    state = State(sys.argv[1])
    server = Server(("127.0.0.1", 0), make_handler(state))
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()  # the test closes our stdin (or exits) to stop us
    server.shutdown()


if __name__ == "__main__":
    main()
