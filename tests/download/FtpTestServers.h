// FTP servers for the download tests, each started on a free loopback port in its own process:
// - RealFtpServer: pyftpdlib (Debian's python3-pyftpdlib) with anonymous access to one folder and
//   one named user with a password for another;
// - ScriptedFtpServer: a small server for what a real one does not do on request (replies given
//   per command, a silent server, a data connection closed early, slow data). It logs every
//   command line it receives.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace ftptest {

inline const char* RealServerScript = R"PY(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
anon_dir, user_dir, user, password = sys.argv[1:5]
auth = DummyAuthorizer()
auth.add_anonymous(anon_dir)
auth.add_user(user, password, user_dir, perm="elr")
class Handler(FTPHandler):
    authorizer = auth
server = FTPServer(("127.0.0.1", 0), Handler)
server.max_cons = 256
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
)PY";

inline const char* ScriptedServerScript = R"PY(
import sys, json, socket, threading, os, time
cfg = json.load(open(sys.argv[1]))
root = cfg["root"]
log = open(cfg["log"], "a", buffering=1)
replies = cfg.get("replies", {})
repeat = set(cfg.get("repeat", []))
lock = threading.Lock()
count = {"retr": 0}

def take(cmd):
    with lock:
        lst = replies.get(cmd)
        if not lst:
            return None
        return lst[0] if cmd in repeat else lst.pop(0)

def session(conn):
    f = conn.makefile("rb")
    def send(*lines):
        conn.sendall(b"".join(l.encode() + b"\r\n" for l in lines))
    send(*cfg.get("banner", ["220 scripted server ready"]))
    port_addr = None
    pasv = None
    early = None
    offset = 0
    while True:
        raw = f.readline()
        if not raw:
            break
        line = raw.decode(errors="replace").rstrip("\r\n")
        log.write(line + "\n")
        cmd, _, arg = line.partition(" ")
        cmd = cmd.upper()
        r = take(cmd)
        if r == "silent":
            continue
        if r == "close":
            break
        if r is not None:
            if cmd == "REST" and r[-1].startswith("350"):
                offset = int(arg)
            send(*r)
            continue
        if cmd == "USER":
            send("331 Password required")
        elif cmd == "PASS":
            send("230 Logged in")
        elif cmd == "CWD":
            send('250 "%s" is the current directory' % arg)
        elif cmd == "SIZE":
            p = os.path.join(root, arg)
            send("213 %d" % os.path.getsize(p) if os.path.isfile(p) else "550 No such file")
        elif cmd == "TYPE":
            send("200 Type set to " + arg)
        elif cmd == "PORT":
            n = [int(x) for x in arg.split(",")]
            port_addr = (".".join(map(str, n[:4])), n[4] * 256 + n[5])
            pasv = None
            if cfg.get("port_connect"):
                early = socket.create_connection(port_addr)
                time.sleep(0.3)  # the client takes the connection before it sees the reply
            send("200 PORT command successful")
        elif cmd in ("EPSV", "PASV"):
            pasv = socket.socket()
            pasv.bind(("127.0.0.1", 0))
            pasv.listen(1)
            p = pasv.getsockname()[1]
            if cmd == "EPSV":
                send("229 Entering Extended Passive Mode (|||%d|)" % p)
            else:
                send("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (p // 256, p % 256))
        elif cmd == "REST":
            offset = int(arg)
            send("350 Restarting at %d" % offset)
        elif cmd == "RETR":
            p = os.path.join(root, arg)
            if not os.path.isfile(p):
                send("550 No such file")
                continue
            data = open(p, "rb").read()[offset:]
            offset = 0
            with lock:
                first = count["retr"] == 0
                count["retr"] += 1
            if first and "truncate_first" in cfg:
                data = data[:cfg["truncate_first"]]
            if first and cfg.get("garble_first"):
                data = bytes((b + 1) & 255 for b in data)
            send("150 Opening BINARY mode data connection")
            if pasv is not None:
                d, _ = pasv.accept()
                pasv.close()
                pasv = None
            elif early is not None:
                d, early = early, None
            else:
                d = socket.create_connection(port_addr)
            chunk = cfg.get("chunk", 0) or len(data) or 1
            try:
                for i in range(0, len(data), chunk):
                    d.sendall(data[i:i + chunk])
                    time.sleep(cfg.get("chunk_delay", 0))
                d.close()
                send("226 Transfer complete")
            except OSError:
                d.close()
                send("426 Connection closed; transfer aborted")
        elif cmd == "QUIT":
            send("221 Goodbye")
            break
        else:
            send("502 Command not implemented")
    conn.close()

srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(16)
print(srv.getsockname()[1], flush=True)
while True:
    c, _ = srv.accept()
    threading.Thread(target=session, args=(c,), daemon=True).start()
)PY";

// A server process that prints its port as its first line of output; killed with the object.
class ServerProcess {
public:
    ServerProcess(const std::string& scriptPath, const std::vector<std::string>& args) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        FPid = ::fork();
        if (FPid == 0) {
            ::dup2(out[1], 1);
            std::vector<std::string> all = {"/usr/bin/python3", scriptPath};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The first line is the port (a generous guard against a server that never starts).
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, 30000) > 0) {
            char buf[64];
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, size_t(n));
        }
        ::close(out[0]);
        FPort = std::atoi(line.c_str());
    }
    ~ServerProcess() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    int Port() const { return FPort; }

private:
    pid_t FPid = -1;
    int FPort = 0;
};

// pyftpdlib: anonymous users see `anonDir`, user "tester" with password "s3cret" sees `userDir`.
class RealFtpServer {
public:
    static constexpr const char* User = "tester";
    static constexpr const char* Password = "s3cret";
    RealFtpServer(const std::string& scratch, const std::string& anonDir, const std::string& userDir) {
        qeltest::WriteFile(scratch + "/real_ftpd.py", RealServerScript);
        FProc = std::make_unique<ServerProcess>(scratch + "/real_ftpd.py",
                                                std::vector<std::string>{anonDir, userDir, User, Password});
    }
    int Port() const { return FProc->Port(); }

private:
    std::unique_ptr<ServerProcess> FProc;
};

// The scripted server. `configJson` holds the behaviour without "root" and "log" (added here):
// "replies": {COMMAND: [reply, ...]} where a reply is a list of lines, "silent" or "close", used
// one per occurrence of the command (for ever for the commands listed in "repeat"); "banner";
// "truncate_first": bytes the first RETR sends; "garble_first": the first RETR sends other bytes
// than the file's; "chunk"/"chunk_delay": slow data;
// "port_connect": the data connection is made when PORT arrives (as pyftpdlib does), not at RETR.
class ScriptedFtpServer {
public:
    ScriptedFtpServer(const std::string& scratch, const std::string& root, const std::string& configJson) {
        FLog = scratch + "/scripted_ftpd.log";
        qeltest::WriteFile(FLog, "");
        qeltest::WriteFile(scratch + "/scripted_ftpd.py", ScriptedServerScript);
        std::string cfg = "{\"root\": \"" + root + "\", \"log\": \"" + FLog + "\"" +
                          (configJson.empty() ? std::string() : ", " + configJson) + "}";
        qeltest::WriteFile(scratch + "/scripted_ftpd.json", cfg);
        FProc = std::make_unique<ServerProcess>(scratch + "/scripted_ftpd.py",
                                                std::vector<std::string>{scratch + "/scripted_ftpd.json"});
    }
    int Port() const { return FProc->Port(); }
    // The command lines received so far.
    std::vector<std::string> Commands() const {
        std::vector<std::string> lines;
        std::istringstream in(qeltest::ReadFile(FLog));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

private:
    std::string FLog;
    std::unique_ptr<ServerProcess> FProc;
};

// Bytes that differ from position to position (so a shifted copy never matches).
inline std::string Pattern(size_t n, unsigned seed = 1) {
    std::string s(n, 0);
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = char(x >> 24);
    }
    return s;
}

}  // namespace ftptest
