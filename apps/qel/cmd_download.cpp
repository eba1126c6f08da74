// `qel download URL [LOCAL]` and `qel download -d FOLDER URL...`: runs the download component on
// the console, for administrators and scripts.
//
// - LOCAL defaults to the remote file name in the current folder; a folder gets the remote file
//   name appended; "-ms-" writes the received bytes to standard output once the file arrived
//   complete (nothing when it did not).
// - With -d, every URL goes into FOLDER; at most --parallel (default 4) workers run at once, and
//   the common speed cap applies to their sum.
// - On a terminal one progress line on standard error is redrawn in place; otherwise the log lines
//   are printed there (with -q neither).
// - --retries defaults to 5 here (the component's own default, unbounded, suits a window with a
//   cancel button, not a script); --retries 0 retries without bound.
// - --passive: FTP in passive mode from the start (for a client the server cannot connect back
//   to); without it active mode, and passive mode once when active mode fails.
// - --user/--password answer the component's question for credentials when the address carries
//   none; refused credentials end the download ("Benutzername oder Kennwort abgelehnt").
// - A download silent for longer than --timeout is given up ("Keine Antwort seit N ms").
// - Exit status: 0 every file arrived complete, 1 stopped (Ctrl-C: the workers stop cleanly and
//   keep their partial files for --resume), 2 a download failed (its last error on standard
//   error).
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "apps/qel/Commands.h"
#include "download/Download.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/HostFiles.h"
#include "platform/Regional.h"
#include "platform/SysUtils.h"
#include "tools/QELTools_Folders.h"
#include "tools/QELTools_Url.h"

namespace {

using namespace qel;

std::atomic<bool> g_interrupted{false};  // set on the UI thread by a stop request, read by the workers

int Usage() {
    std::fprintf(stderr,
                 "Aufruf: qel download [OPTIONEN] URL [LOKAL]\n"
                 "        qel download [OPTIONEN] -d ORDNER URL...\n"
                 "Optionen: --resume --extension EXT --max-speed BYTES --retries N --wait MS\n"
                 "          --timeout MS --user NAME --password KENNWORT --proxy PROXY\n"
                 "          --log-details 0-3 --parallel N --passive -q\n");
    return 2;
}

bool ParseUInt(const std::string& s, uint32_t& out) {
    int64_t v = 0;
    if (!platform::TryStrToInt64(s, v) || v < 0 || v > 0xFFFFFFFFll) return false;
    out = uint32_t(v);
    return true;
}

// An absolute host path for a local name given on the command line.
std::string AbsoluteLocal(const std::string& name) {
    if (name.empty() || name[0] == '/' || platform::SameText(name, TargetMemStream)) return name;
    // A Windows path (C:\..., \\server\share\...) is taken as it is.
    if ((name.size() >= 2 && name[1] == ':') || name.rfind("\\\\", 0) == 0) return name;
    std::string cwd = platform::CurrentHostDir();
    if (cwd.empty()) cwd = ".";
    return cwd == "/" ? "/" + name : cwd + "/" + name;
}

// A size as common download tools show it: "812 B", "64.0 KB", "12.3 MB", "1.00 GB".
std::string SizeText(uint64_t n) {
    char buf[32];
    if (n < 1024) std::snprintf(buf, sizeof buf, "%llu B", (unsigned long long)n);
    else if (n < (1ull << 20)) std::snprintf(buf, sizeof buf, "%.1f KB", n / 1024.0);
    else if (n < (1ull << 30)) std::snprintf(buf, sizeof buf, "%.1f MB", n / 1048576.0);
    else std::snprintf(buf, sizeof buf, "%.2f GB", n / 1073741824.0);
    return buf;
}

std::string TwoDigits(uint32_t v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); }

std::string TimeText(uint32_t secs) {
    if (secs >= 3600) return std::to_string(secs / 3600) + ":" + TwoDigits(secs / 60 % 60) + ":" + TwoDigits(secs % 60);
    return std::to_string(secs / 60) + ":" + TwoDigits(secs % 60);
}

struct Job {
    std::string url, local;
    TDownloadThread* worker = nullptr;
    bool done = false;
    bool refused = false, timedOut = false;
    int returnValue = 0;
    std::string lastError;
    uint64_t cur = 0, max = SizeUnknown;
    uint32_t speed = 0, remaining = 0;
};

Job NewJob(const std::string& url, const std::string& local) {
    Job j;
    j.url = url;
    j.local = local;
    return j;
}

int CmdDownload(const std::vector<std::string>& args) {
    bool resume = false, quiet = false, haveExtension = false, passive = false;
    std::string extension, user, password, proxy, folder;
    uint32_t maxSpeed = 0, retries = 5, wait = 2000, timeout = 60000, logDetails = ldDefault, parallel = 4;
    bool haveWait = false, haveTimeout = false;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        auto number = [&](uint32_t& out) {
            std::string v;
            return value(v) && ParseUInt(v, out);
        };
        bool ok = true;
        if (a == "--resume") resume = true;
        else if (a == "--passive") passive = true;
        else if (a == "-q") quiet = true;
        else if (a == "--extension") ok = value(extension), haveExtension = true;
        else if (a == "--max-speed") ok = number(maxSpeed);
        else if (a == "--retries") ok = number(retries);
        else if (a == "--wait") ok = number(wait), haveWait = true;
        else if (a == "--timeout") ok = number(timeout), haveTimeout = true;
        else if (a == "--user") ok = value(user);
        else if (a == "--password") ok = value(password);
        else if (a == "--proxy") ok = value(proxy);
        else if (a == "--log-details") ok = number(logDetails) && logDetails <= 3;
        else if (a == "--parallel") ok = number(parallel) && parallel >= 1;
        else if (a == "-d") ok = value(folder);
        else if (a.size() > 1 && a[0] == '-' && a != "-ms-") ok = false;
        else positional.push_back(a);
        if (!ok) {
            std::fprintf(stderr, "qel download: ungültige Option oder fehlender Wert: %s\n", a.c_str());
            return Usage();
        }
    }

    std::vector<Job> jobs;
    if (!folder.empty()) {
        if (positional.empty()) return Usage();
        std::string dir = AbsoluteLocal(folder);
        if (!platform::ForceDirectories(dir)) {
            std::fprintf(stderr, "qel download: Kann den Ordner %s nicht anlegen\n", folder.c_str());
            return 2;
        }
        for (auto& u : positional) jobs.push_back(NewJob(u, dir));
    } else {
        if (positional.empty() || positional.size() > 2) return Usage();
        std::string local;
        if (positional.size() == 2) {
            local = AbsoluteLocal(positional[1]);
        } else {
            local = platform::CurrentHostDir();
            if (local.empty()) local = "/";
        }
        jobs.push_back(NewJob(positional[0], local));
    }
    const bool toStdout = jobs.size() == 1 && platform::SameText(jobs[0].local, TargetMemStream);
    const bool terminal = !quiet && platform::StandardErrorIsTerminal();
    const bool printLog = !quiet && !terminal;
    const bool many = jobs.size() > 1;

    TDownload dl;
    dl.SetAppendIfFileExists(resume);
    if (haveExtension) dl.SetExtension(extension);
    dl.SetMaxSpeed(maxSpeed);
    dl.SetMaxRetries(int32_t(retries));
    if (haveWait) dl.SetWaitUntilResume(wait);
    if (haveTimeout) dl.SetThreadTimeOut(timeout);
    dl.SetProxy(proxy);
    dl.SetLogDetails(TLogDetails(logDetails));
    dl.SetAddToLogGeneralList(false);
    // Several files from one FTP server share its sessions instead of logging in for each.
    dl.SetReuseFtpSessions(true);
    dl.SetFtpPassive(passive);

    std::mutex lock;  // jobs' figures: OnThreadTerminated may run on the supervisor's thread
    size_t finished = 0, running = 0;
    size_t lastLineLen = 0;
    std::unordered_map<TDownloadThread*, size_t> jobOf;
    auto findJob = [&](TDownloadThread* w) -> Job* {
        auto it = jobOf.find(w);
        return it == jobOf.end() ? nullptr : &jobs[it->second];
    };
    auto drawProgress = [&] {
        uint64_t cur = 0, max = 0;
        uint32_t speed = 0, remaining = 0;
        bool known = true;
        size_t active = 0;
        for (auto& j : jobs) {
            if (!j.worker) continue;
            cur += j.cur;
            if (j.max == SizeUnknown) known = false;
            else max += j.max;
            if (!j.done) {
                speed += j.speed;
                remaining = std::max(remaining, j.remaining);
                ++active;
            }
        }
        std::string line;
        if (many) line = std::to_string(finished) + "/" + std::to_string(jobs.size()) + " Dateien  ";
        else line = ExtractFileNameUnix(jobs[0].url) + "  ";
        line += SizeText(cur);
        if (known && max > 0) {
            line += " von " + SizeText(max) + " (" + std::to_string(cur * 100 / max) + " %)";
        }
        if (active > 0) line += "  " + SizeText(speed) + "/s";
        if (known && speed > 0 && active > 0) line += "  noch " + TimeText(remaining);
        std::string out = "\r" + line;
        if (line.size() < lastLineLen) out += std::string(lastLineLen - line.size(), ' ');
        lastLineLen = line.size();
        std::fputs(out.c_str(), stderr);
        std::fflush(stderr);
    };

    // Without a terminal the log lines are written in blocks: at the end of each file and with
    // each progress report (at least every 400 ms while a file arrives), not one write per line.
    static char logBuffer[1 << 16];
    if (printLog) std::setvbuf(stderr, logBuffer, _IOFBF, sizeof logBuffer);
    struct FlushLogAtEnd {
        bool on;
        ~FlushLogAtEnd() {
            if (on) {
                std::fflush(stderr);
                std::setvbuf(stderr, nullptr, _IONBF, 0);
            }
        }
    } flushLogAtEnd{printLog};
    TLogStamp stamp;  // OnLog runs on the UI thread
    if (printLog)
        dl.OnLog = [&](TDownloadThread* w, TLogType type, const std::string& msg) {
            std::string line = stamp.Text(platform::Now()) + LogTypeS[type] + msg;
            if (many) {
                std::lock_guard<std::mutex> g(lock);
                if (Job* j = findJob(w)) line = ExtractFileNameUnix(j->url) + ": " + line;
            }
            std::fprintf(stderr, "%s\n", line.c_str());
        };
    dl.OnProgress = [&](TDownloadThread* w, uint32_t, const std::string&, uint64_t cur, uint64_t max,
                        uint32_t speed, uint32_t remaining, bool& stop) {
        stop = g_interrupted;
        std::lock_guard<std::mutex> g(lock);
        if (Job* j = findJob(w)) {
            j->cur = cur;
            j->max = max;
            j->speed = speed;
            j->remaining = remaining;
        }
        if (terminal) drawProgress();
        else if (printLog) std::fflush(stderr);
    };
    if (!user.empty() || !password.empty()) {
        dl.OnNoPassword = [&](TDownloadThread*, std::string& u, std::string& p, bool&) {
            u = user;
            p = password;
        };
        dl.OnWrongPassword = [&](TDownloadThread* w, std::string&, std::string&, bool& stop) {
            stop = true;
            std::lock_guard<std::mutex> g(lock);
            if (Job* j = findJob(w)) j->refused = true;
        };
    }
    dl.OnThreadTimedOut = [&](uint32_t handle) {  // the supervisor's thread
        std::lock_guard<std::mutex> g(lock);
        for (auto& j : jobs)
            if (j.worker && uint32_t(j.worker->Handle()) == handle) j.timedOut = true;
    };
    dl.OnThreadTerminated = [&](TDownloadThread* w) {
        {
            std::lock_guard<std::mutex> g(lock);
            if (Job* j = findJob(w)) {
                j->done = true;
                j->returnValue = w->ReturnValue();
                j->lastError = w->LastError();
                j->cur = w->Position();
                if (toStdout && w->MemoryStream && j->returnValue == 1) {
                    const std::string& data = w->MemoryStream->DataString();
                    std::fwrite(data.data(), 1, data.size(), stdout);
                    std::fflush(stdout);
                }
            }
            ++finished;
            --running;
        }
        if (printLog) std::fflush(stderr);
        // On the UI thread the loop looks at the jobs after this anyway; a worker given up by
        // the supervisor ends on the supervisor's thread, which has to wake it.
        if (platform::TThread::CurrentThread()) platform::Application().WakeMainThread();
    };

    // Ctrl-C and termination requests stop the workers at their next check.
    platform::OnStopRequest([&] {
        g_interrupted = true;
        for (int i = 0; TDownloadThread* w = dl.Threads(i); ++i) w->Stop();
    });

    size_t next = 0;
    auto step = [&] {
        std::lock_guard<std::mutex> g(lock);
        while (!g_interrupted && next < jobs.size() && running < parallel) {
            Job& j = jobs[next];
            ++running;
            j.worker = dl.DownloadAsync(j.url, j.local);
            jobOf[j.worker] = next++;
        }
        if (g_interrupted) {
            // Not started: counted as stopped.
            while (next < jobs.size()) {
                jobs[next++].done = true;
                ++finished;
            }
        }
        return finished == jobs.size();
    };
    while (!step()) platform::Application().RunNestedLoop([&] {
        std::lock_guard<std::mutex> g(lock);
        if (!g_interrupted && next < jobs.size() && running < parallel) return true;
        return finished == jobs.size() || (g_interrupted && next < jobs.size());
    });

    platform::OnStopRequest(nullptr);
    if (terminal) {
        drawProgress();
        std::fputs("\n", stderr);
    }
    int status = 0;
    for (auto& j : jobs) {
        if (j.returnValue == 1) continue;
        if (g_interrupted) {
            status = 1;
            continue;
        }
        status = 2;
        std::string why = j.lastError.empty() ? "Download fehlgeschlagen" : j.lastError;
        if (j.refused) why = "Benutzername oder Kennwort abgelehnt";
        if (j.timedOut) why = "Keine Antwort seit " + std::to_string(dl.ThreadTimeOut()) + " ms";
        std::fprintf(stderr, "qel download: %s: %s\n", j.url.c_str(), why.c_str());
    }
    return status;
}

}  // namespace

QEL_COMMAND("download", "download [OPTIONEN] URL [LOKAL] | -d ORDNER URL...", CmdDownload);
