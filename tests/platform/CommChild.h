// A helper process (tests/tools/comm_helper) run beside a test: its standard input is a pipe the
// test writes commands to, its output is read line by line while the test keeps answering
// cross-process messages (so the helper's sends to the test are served).
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/CrossProcess.h"

namespace qeltest {

inline std::string CommHelperPath() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self(buf, n > 0 ? size_t(n) : 0);
    return self.substr(0, self.rfind('/')) + "/comm_helper";
}

class Child {
public:
    // `program`: a path (empty: the helper); `env`: "NAME=value" entries added to the environment.
    explicit Child(const std::vector<std::string>& args, const std::string& program = {},
                   const std::vector<std::string>& env = {}) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        const std::string path = program.empty() ? CommHelperPath() : program;
        FPid = ::fork();
        if (FPid == 0) {
            for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(path.c_str()));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        FIn = in[1];
        FOut = out[0];
        ::fcntl(FOut, F_SETFL, O_NONBLOCK);
    }
    ~Child() {
        // The end of its input ends the helper; it gets the time to leave the table in order (a
        // helper killed while it holds the table's busy flag would hold up the others).
        CloseInput();
        if (FPid > 0) Wait(5000);
        if (FPid > 0 && !FReaped) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        if (FOut >= 0) ::close(FOut);
    }
    int Pid() const { return FPid; }
    void Send(const std::string& line) {
        std::string l = line + "\n";
        (void)!::write(FIn, l.data(), l.size());
    }
    void CloseInput() {
        if (FIn >= 0) ::close(FIn);
        FIn = -1;
    }
    // The next line of output (empty after ms without one, or at its end).
    std::string ReadLine(uint32_t ms = 10000) {
        const uint64_t end = platform::GetTickCount64() + ms;
        for (;;) {
            size_t p = FBuffer.find('\n');
            if (p != std::string::npos) {
                std::string line = FBuffer.substr(0, p);
                FBuffer.erase(0, p + 1);
                return line;
            }
            char b[512];
            ssize_t n = ::read(FOut, b, sizeof b);
            if (n > 0) {
                FBuffer.append(b, size_t(n));
                continue;
            }
            if (n == 0 || platform::GetTickCount64() >= end) return {};
            platform::CrossProcessWait(5);
        }
    }
    // Reads lines until one starts with `prefix`; returns it (empty when none came in time).
    std::string WaitFor(const std::string& prefix, uint32_t ms = 10000) {
        const uint64_t end = platform::GetTickCount64() + ms;
        while (platform::GetTickCount64() < end) {
            std::string l = ReadLine(uint32_t(end - platform::GetTickCount64()));
            if (l.rfind(prefix, 0) == 0) return l;
            if (l.empty() && Ended()) return {};
        }
        return {};
    }
    bool Ended() {
        if (FReaped) return true;
        int st = 0;
        if (::waitpid(FPid, &st, WNOHANG) == FPid) {
            FReaped = true;
            FStatus = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        return FReaped;
    }
    // Waits for the end; the exit status (-1 when it did not end in time).
    int Wait(uint32_t ms = 10000) {
        const uint64_t end = platform::GetTickCount64() + ms;
        while (!Ended()) {
            if (platform::GetTickCount64() >= end) return -1;
            platform::CrossProcessWait(5);
        }
        return FStatus;
    }
    void Kill() {
        ::kill(FPid, SIGKILL);
        Wait();
    }

private:
    int FPid = -1, FIn = -1, FOut = -1, FStatus = -1;
    bool FReaped = false;
    std::string FBuffer;
};

// A handle as the helper program prints it: eight upper-case hexadecimal digits.
inline std::string Hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// The handle in a helper's line "handle <hex>" (0 when there is none).
inline uint32_t HandleIn(const std::string& line) {
    unsigned h = 0;
    std::sscanf(line.c_str(), "handle %x", &h);
    return h;
}

}  // namespace qeltest
