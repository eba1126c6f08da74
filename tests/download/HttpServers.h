// Servers for the download tests, started by the test on free loopback ports: nginx with a
// configuration written here (plain HTTP, HTTPS with a certificate authority made here, a folder
// behind basic authentication, redirects, a rate-limited folder), and the scripted server
// misbehave.py for faults nginx cannot be made to show. Also the test data pattern.
#pragma once
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace dltest {

// The test pattern (the same as misbehave.py's): byte i = (i * 7 + i / 251) & 0xFF.
inline std::string Pattern(size_t size, size_t start = 0) {
    std::string s(size - start, '\0');
    for (size_t i = start; i < size; ++i) s[i - start] = char((i * 7 + i / 251) & 0xFF);
    return s;
}

// Polls `ready` until it holds; a guard of `guardMs` only keeps a broken test from hanging.
inline bool WaitUntil(const std::function<bool()>& ready, int guardMs = 60000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline bool PortOpen(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A child process ended (SIGTERM, then waited for) when the object goes.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv) {
        pid_ = ::fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

private:
    pid_t pid_ = -1;
};

inline void Shell(const std::string& cmd) {
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// nginx serving dir/www on a plain and a TLS port.
//   /protected/  basic authentication, user "qel", password "geheim"
//   /slow/       limited to 200 KiB/s per connection
//   /old.bin     301 to /files/data.bin;  /tohttp.bin (on TLS) 301 to the plain port;
//   /loop.bin    302 to itself;  /forbidden.bin  403
// The access log (dir/access.log) has one line per request: the connection's number, then the
// request line.
// and, on proxyPort, a proxy that hands every request to the plain port.
class Nginx {
public:
    Nginx() {
        dir = qeltest::MakeTempDir();
        www = dir + "/www";
        Shell("mkdir -p '" + www + "/files' '" + www + "/protected' '" + www + "/slow' '" + dir + "/tmp'");
        MakeCertificates();
        qeltest::WriteFile(dir + "/htpasswd", "qel:{PLAIN}geheim\n");
        port = FreePort();
        sslPort = FreePort();
        while (sslPort == port) sslPort = FreePort();
        proxyPort = FreePort();
        while (proxyPort == port || proxyPort == sslPort) proxyPort = FreePort();
        std::ostringstream c;
        c << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << dir << "/nginx.pid;\n"
          << "error_log " << dir << "/error.log;\nevents { worker_connections 256; }\n"
          << "http {\n  log_format conn '$connection $request';\n  access_log " << dir << "/access.log conn;\n"
          << "  client_body_temp_path " << dir << "/tmp;\n  proxy_temp_path " << dir << "/tmp;\n"
          << "  fastcgi_temp_path " << dir << "/tmp;\n  uwsgi_temp_path " << dir << "/tmp;\n"
          << "  scgi_temp_path " << dir << "/tmp;\n  default_type application/octet-stream;\n"
          << "  server {\n    listen 127.0.0.1:" << port << ";\n    listen 127.0.0.1:" << sslPort << " ssl;\n"
          << "    ssl_certificate " << dir << "/server.crt;\n    ssl_certificate_key " << dir << "/server.key;\n"
          << "    root " << www << ";\n"
          << "    location /protected/ { auth_basic \"QEL\"; auth_basic_user_file " << dir << "/htpasswd; }\n"
          << "    location /slow/ { limit_rate 200k; }\n"
          << "    location = /old.bin { return 301 /files/data.bin; }\n"
          << "    location = /tohttp.bin { return 301 http://127.0.0.1:" << port << "/files/data.bin; }\n"
          << "    location = /loop.bin { return 302 /loop.bin; }\n"
          << "    location = /forbidden.bin { return 403; }\n"
          << "  }\n"
          << "  server {\n    listen 127.0.0.1:" << proxyPort << ";\n"
          << "    location / { proxy_pass http://127.0.0.1:" << port << "; }\n  }\n}\n";
        qeltest::WriteFile(dir + "/nginx.conf", c.str());
        // Debian installs nginx in /usr/sbin, which a normal user's PATH may lack.
        std::string nginx = qeltest::Exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
        proc_ = std::make_unique<ChildProcess>(std::vector<std::string>{nginx, "-p", dir, "-c", dir + "/nginx.conf"});
        EXPECT_TRUE(WaitUntil([this] { return PortOpen(port) && PortOpen(sslPort) && PortOpen(proxyPort); }, 20000))
            << qeltest::ReadFile(dir + "/error.log");
    }
    ~Nginx() {
        proc_.reset();
        Shell("rm -rf '" + dir + "'");
    }
    void Put(const std::string& path, const std::string& data) const { qeltest::WriteFile(www + "/" + path, data); }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + "/" + path; }
    std::string SecureUrl(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(sslPort) + "/" + path;
    }

    std::string dir, www, caFile, otherCaFile;
    int port = 0, sslPort = 0, proxyPort = 0;

private:
    void MakeCertificates() {
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        Shell("cd '" + dir + "' && openssl req -x509" + key +
              " -keyout ca.key -out ca.crt -days 2 -subj '/CN=QEL Test CA' 2>/dev/null"
              " && openssl req -x509" + key + " -keyout other.key -out other.crt -days 2 -subj '/CN=Other CA' 2>/dev/null"
              " && openssl req" + key + " -keyout server.key -out server.csr -subj '/CN=127.0.0.1' 2>/dev/null"
              " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf"
              " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt"
              " -days 2 -extfile ext.cnf 2>/dev/null");
        caFile = dir + "/ca.crt";
        otherCaFile = dir + "/other.crt";
    }
    std::unique_ptr<ChildProcess> proc_;
};

// The scripted server (misbehave.py).
class Misbehaving {
public:
    Misbehaving() {
        dir = qeltest::MakeTempDir();
        std::string portFile = dir + "/port";
        proc_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "python3", qeltest::SourceDir() + "/tests/download/misbehave.py", portFile});
        EXPECT_TRUE(WaitUntil([&] { return qeltest::Exists(portFile); }, 20000));
        port = std::atoi(qeltest::ReadFile(portFile).c_str());
    }
    ~Misbehaving() {
        proc_.reset();
        Shell("rm -rf '" + dir + "'");
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + "/" + path; }

    std::string dir;
    int port = 0;

private:
    std::unique_ptr<ChildProcess> proc_;
};

}  // namespace dltest
