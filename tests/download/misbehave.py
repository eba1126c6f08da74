#!/usr/bin/env python3
"""A small HTTP server for the faults no real web server shows on request.

Usage: misbehave.py PORTFILE   (binds a free loopback port and writes its number to PORTFILE)

Paths (SIZE in bytes; the body is the test pattern, byte i = (i * 7 + i // 251) & 0xFF):
  /nolength/SIZE/NAME    200 without Content-Length, the connection closed after the body
  /norange/SIZE/NAME     200 with the whole body for every request, a Range header ignored
  /drop/SIZE/AT/NAME     the first request gets AT bytes and then a closed connection; later
                         requests are answered normally, with 206 for a range
  /silent/NAME           accepts the request and never answers
  /stall/SIZE/AT/NAME    200 with Content-Length SIZE, AT bytes of the body, then nothing more
                         until the client closes the connection
  /shifted/SIZE/NAME     a body of zeros; a range is answered with 206 from 4096 bytes further on
                         (its Content-Range says so)
  /chunkdrop/SIZE/AT/NAME  a chunked body without Content-Length: the second request (the first
                         one a client reads after asking again for a length) gets AT bytes and
                         then a closed connection before the last chunk; the others get the whole
                         body (a range is ignored)
"""
import http.server
import socketserver
import sys
import threading


def pattern(start, end):
    return bytes(((i * 7 + i // 251) & 0xFF) for i in range(start, end))


seen = {}
seen_lock = threading.Lock()
stop_silent = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        parts = self.path.split("?")[0].strip("/").split("/")
        kind = parts[0]
        with seen_lock:
            seen[self.path] = seen.get(self.path, 0) + 1
            count = seen[self.path]
        if kind == "silent":
            stop_silent.wait(600)
            return
        size = int(parts[1])
        first = 0
        rng = self.headers.get("Range")
        if rng and kind == "drop":
            first = int(rng.split("=")[1].split("-")[0])
        if rng and kind == "shifted":
            first = int(rng.split("=")[1].split("-")[0]) + 4096
        if kind == "chunkdrop":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            data = pattern(0, int(parts[2]) if count == 2 else size)
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            if count == 2:
                self.wfile.flush()
                self.close_connection = True
                return
            self.wfile.write(b"0\r\n\r\n")
            return
        if kind == "nolength":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(pattern(0, size))
            self.close_connection = True
            return
        if first > 0:
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, size - 1, size))
        else:
            self.send_response(200)
        self.send_header("Content-Length", str(size - first))
        self.send_header("Accept-Ranges", "bytes" if kind in ("drop", "shifted") else "none")
        self.end_headers()
        if kind == "stall":
            self.wfile.write(pattern(0, int(parts[2])))
            self.wfile.flush()
            self.connection.recv(1)
            self.close_connection = True
            return
        if kind == "drop" and count == 1:
            self.wfile.write(pattern(0, int(parts[2])))
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(bytes(size - first) if kind == "shifted" else pattern(first, size))


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
