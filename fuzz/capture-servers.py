#!/usr/bin/python3
"""Records what real servers send, as seeds for the FTP reply and HTTP header harnesses: a session
with pyftpdlib (control connection only) and the headers nginx answers to a plain request, a range
request, a missing file and a redirect. Both servers run on free loopback ports.
Usage: capture-servers.py OUT_DIR (writes OUT_DIR/ftp_reply/ and OUT_DIR/http_header/)"""
import logging, os, shutil, socket, subprocess, sys, tempfile, threading, time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

logging.basicConfig(level=logging.WARNING)  # the server logs only what goes wrong
out = sys.argv[1]
work = tempfile.mkdtemp()
with open(os.path.join(work, "Packages.info"), "wb") as f:
    f.write(b"[Editor]\r\nVersion=1.0.0.0\r\n" * 100)


def recv_until(sock, done):
    data = b""
    sock.settimeout(10)
    while not done(data):
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


def reply_complete(data):
    """A whole reply: its last line is "ddd " (a reply of several lines ends so too)."""
    lines = data.split(b"\r\n")
    return len(lines) > 1 and len(lines[-2]) >= 4 and lines[-2][:3].isdigit() and lines[-2][3:4] == b" "


def ftp_session(port, commands):
    s = socket.create_connection(("127.0.0.1", port))
    got = recv_until(s, reply_complete)
    for c in commands:
        s.sendall(c.encode() + b"\r\n")
        got += recv_until(s, reply_complete)
    s.close()
    return got


authorizer = DummyAuthorizer()
authorizer.add_user("qel", "geheim", work, perm="elr")
authorizer.add_anonymous(work)
handler = FTPHandler
handler.authorizer = authorizer
handler.banner = "QEL test server ready."
ftp = FTPServer(("127.0.0.1", 0), handler)
threading.Thread(target=ftp.serve_forever, daemon=True).start()
fport = ftp.socket.getsockname()[1]
os.makedirs(os.path.join(out, "ftp_reply"), exist_ok=True)
sessions = {
    "login-size-passive": ["USER qel", "PASS geheim", "SYST", "FEAT", "PWD", "CWD /", "TYPE I",
                           "SIZE Packages.info", "MDTM Packages.info", "EPSV", "PASV", "REST 100",
                           "QUIT"],
    "refused": ["USER qel", "PASS falsch", "USER anonymous", "PASS x@", "CWD /fehlt",
                "SIZE fehlt.pak.exe", "RETR fehlt.pak.exe", "HELP", "QUIT"],
}
for name, commands in sessions.items():
    with open(os.path.join(out, "ftp_reply", name), "wb") as f:
        f.write(ftp_session(fport, commands))
ftp.close_all()

# nginx with a configuration written here.
s = socket.socket()
s.bind(("127.0.0.1", 0))
hport = s.getsockname()[1]
s.close()
conf = os.path.join(work, "nginx.conf")
with open(conf, "w") as f:
    f.write(f"""daemon off; pid {work}/nginx.pid; error_log {work}/error.log;
events {{}}
http {{ access_log off; client_body_temp_path {work}; proxy_temp_path {work};
  fastcgi_temp_path {work}; uwsgi_temp_path {work}; scgi_temp_path {work};
  server {{ listen 127.0.0.1:{hport}; root {work};
    location = /alt/Packages.info {{ return 301 /Packages.info; }} }} }}
""")
nginx = subprocess.Popen(["nginx", "-c", conf, "-p", work])
try:
    for _ in range(500):
        try:
            socket.create_connection(("127.0.0.1", hport)).close()
            break
        except OSError:
            time.sleep(0.02)
    os.makedirs(os.path.join(out, "http_header"), exist_ok=True)
    requests = {
        "plain": "GET /Packages.info HTTP/1.1\r\nHost: localhost\r\n\r\n",
        "range": "GET /Packages.info HTTP/1.1\r\nHost: localhost\r\nRange: bytes=100-\r\n\r\n",
        "range-beyond": "GET /Packages.info HTTP/1.1\r\nHost: localhost\r\nRange: bytes=999999-\r\n\r\n",
        "missing": "GET /fehlt.pak.exe HTTP/1.1\r\nHost: localhost\r\n\r\n",
        "redirect": "GET /alt/Packages.info HTTP/1.1\r\nHost: localhost\r\n\r\n",
    }
    for name, request in requests.items():
        c = socket.create_connection(("127.0.0.1", hport))
        c.sendall(request.encode())
        header = recv_until(c, lambda d: b"\r\n\r\n" in d)
        c.close()
        with open(os.path.join(out, "http_header", name), "wb") as f:
            f.write(header[: header.index(b"\r\n\r\n") + 4])
finally:
    nginx.terminate()
    nginx.wait()
    shutil.rmtree(work, ignore_errors=True)
