// The download component against nginx and the scripted server on loopback: plain, resumed,
// set-aside and link-page downloads, retries, stop, pause, the speed cap, the log, renaming,
// memory and folder targets, blocked workers, credentials and HTTPS.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <sstream>

// Compares with == and, on failure, prints only the two sizes instead of the large byte strings.
#define EXPECT_SAME(a, b) EXPECT_TRUE((a) == (b)) << "contents differ: " << (a).size() << " vs " << (b).size() << " bytes"

#include "download/HttpServers.h"
#include "download/Download.h"
#include "platform/Application.h"
#include "platform/DatagramReceiver.h"
#include "platform/FileSystem.h"
#include "platform/SysUtils.h"
#include "tools/ExtMsg.h"

using namespace qel;
using dltest::Pattern;

namespace {

// A copy of what a worker reported in OnThreadTerminated; the defaults, return value -1 and
// dsConnecting, are what Fetch returns when no worker ended.
struct Outcome {
    int returnValue = -1;
    TDownloadStatus status = dsConnecting;
    std::vector<std::string> logList;
    std::string memory, remoteFile, originalRemoteFile, localFile;
    uint32_t pausesOrdered = 0;
    uint64_t size = 0;
    int errorMsgs = 0;
};

// Each test gets a fresh TDownload whose event handlers record what they see, while the two
// servers live for the whole suite; the handlers also note whether they ran off the main thread,
// which TearDown checks.
class DownloadTest : public qeltest::ScratchPrefix {
protected:
    // Both servers and their files are made once for the suite; tests add files with Put as they
    // need them.
    static void SetUpTestSuite() {
        web = new dltest::Nginx();
        bad = new dltest::Misbehaving();
        web->Put("files/data.bin", Pattern(200000));
        web->Put("protected/secret.bin", Pattern(5000));
        web->Put("slow/a.bin", Pattern(700000));
        web->Put("slow/b.bin", Pattern(700000));
    }
    static void TearDownTestSuite() {
        delete web;
        delete bad;
    }
    void SetUp() override {
        ScratchPrefix::SetUp();
        dl = std::make_unique<TDownload>();
        // No pause between retries, so retry tests go on at once instead of waiting the default
        // 2000 ms.
        dl->SetWaitUntilResume(0);
        dl->OnLog = [this](TDownloadThread* w, TLogType t, const std::string& m) {
            OnUIThread();
            log.emplace_back(t, m);
            sequence.push_back(m);
            // Records whether the worker counted the message as a critical error at the moment it
            // was delivered.
            critical[m] = w->CriticalErrorOccured();
        };
        dl->OnStatusChanged = [this](TDownloadThread* w) {
            OnUIThread();
            statuses.push_back(w->Status());
            // onStatus and onProgress let single tests act on a worker from inside these events,
            // on the UI thread.
            if (onStatus) onStatus(w);
        };
        dl->OnProgress = [this](TDownloadThread* w, uint32_t, const std::string&, uint64_t, uint64_t max,
                                uint32_t, uint32_t, bool&) {
            OnUIThread();
            sequence.push_back("<progress>");
            maxes.push_back(max);
            if (onProgress) onProgress(w);
        };
        dl->OnThreadTerminated = [this](TDownloadThread* w) {
            if (!w->Abandoned()) OnUIThread();  // a worker given up is reported by the supervisor
            sequence.push_back("<end>");
            Outcome o;
            o.returnValue = w->ReturnValue();
            o.status = w->Status();
            // The worker's results are copied while the worker is sure to exist; the supervisor
            // frees finished workers later.
            for (int i = 0; i < w->LogList().Count(); ++i) o.logList.push_back(w->LogList()[i]);
            if (w->MemoryStream) o.memory = w->MemoryStream->DataString();
            o.remoteFile = w->RemoteFile();
            o.originalRemoteFile = w->OriginalRemoteFile();
            o.localFile = w->LocalFile();
            o.pausesOrdered = w->PausesOrdered();
            o.size = w->Size();
            o.errorMsgs = w->ErrorMsgs();
            // Locked because the timed-out handler in the blocked-worker test reads outcomes under
            // the same lock.
            std::lock_guard<std::mutex> g(outcomeLock);
            outcomes.push_back(o);
        };
        // A window with a 50 ms timer and an empty handler keeps messages arriving while the tests
        // pump the UI thread, so a loop waiting on a condition or a deadline is not left without
        // messages.
        tick = platform::AllocateHWnd([](uint32_t, platform::WPARAM, platform::LPARAM) { return 0; });
        platform::SetTimer(tick, 1, 50);
    }
    void TearDown() override {
        // The component goes first, so events raised while it is destroyed are still checked for
        // their thread.
        dl.reset();
        EXPECT_FALSE(offUIThread) << "an event ran outside the user-interface thread";
        platform::DeallocateHWnd(tick);
        ScratchPrefix::TearDown();
    }
    // Pumps the UI thread until every worker ended.
    void WaitAll() {
        // Two minutes at most; the assertion then reports the hang instead of blocking the run.
        auto end = platform::GetTickCount64() + 120000;
        platform::Application().RunNestedLoop(
            [&] { return dl->ThreadCount() == 0 || platform::GetTickCount64() > end; });
        ASSERT_EQ(dl->ThreadCount(), 0) << "downloads still running";
    }
    Outcome Fetch(const std::string& url, const std::string& local) {
        dl->DownloadAsync(url, local);
        WaitAll();
        std::lock_guard<std::mutex> g(outcomeLock);
        // The last outcome; with none recorded, the default Outcome with return value -1.
        return outcomes.empty() ? Outcome{} : outcomes.back();
    }
    int Count(const std::string& msg) const {
        int n = 0;
        for (auto& [t, m] : log) n += m == msg;
        return n;
    }
    bool Logged(const std::string& msg) const { return Count(msg) > 0; }
    // Retry waits begun (the countdown raises OnStatusChanged again while it runs).
    int Waits() const {
        int n = 0;
        // Counts runs of dsWaiting, since the countdown reports dsWaiting repeatedly:
        // dsConnecting, dsWaiting, dsWaiting, dsDownloading, dsWaiting counts 2.
        for (size_t i = 0; i < statuses.size(); ++i)
            n += statuses[i] == dsWaiting && (i == 0 || statuses[i - 1] != dsWaiting);
        return n;
    }

    void OnUIThread() {
        // Only sets an atomic flag, because this may run on a worker thread; TearDown turns it
        // into a failure.
        if (!platform::IsMainThread()) offUIThread = true;
    }

    static dltest::Nginx* web;
    static dltest::Misbehaving* bad;
    std::unique_ptr<TDownload> dl;
    std::vector<std::pair<TLogType, std::string>> log;
    std::vector<std::string> sequence;     // log lines, "<progress>" and "<end>" as they came
    std::map<std::string, bool> critical;  // CriticalErrorOccured seen by OnLog, by message
    std::atomic<bool> offUIThread{false};
    std::vector<TDownloadStatus> statuses;
    std::vector<uint64_t> maxes;
    std::function<void(TDownloadThread*)> onStatus, onProgress;
    std::mutex outcomeLock;
    std::vector<Outcome> outcomes;
    platform::HWND tick = 0;
};
dltest::Nginx* DownloadTest::web = nullptr;
dltest::Misbehaving* DownloadTest::bad = nullptr;

TEST_F(DownloadTest, PropertiesStartWithTheirDefaults) {
    TDownload d;
    // Every value is widened to long long so bools, enums and counts check in one loop; a bool
    // compares as 0 or 1.
    const struct {
        const char* name;
        long long value, expected;
    } props[] = {
        {"LogDetails", d.LogDetails(), ldDefault},
        {"AppendIfFileExists", d.AppendIfFileExists(), false},
        {"Asynchronous", d.Asynchronous(), true},
        {"WaitUntilResume", d.WaitUntilResume(), 2000},
        {"Proxy empty", d.Proxy().empty(), true},
        {"ProxyBypass empty", d.ProxyBypass().empty(), true},
        {"AddToIndividualLogList", d.AddToIndividualLogList(), true},
        {"AddToLogGeneralList", d.AddToLogGeneralList(), true},
        {"Extension .dl", d.Extension() == ".dl", true},
        {"ThreadTimeOut", d.ThreadTimeOut(), 60000},
        {"MaxSpeed", d.MaxSpeed(), 0},
        {"CompareLenOnResume", d.CompareLenOnResume(), 4096},
        {"MaxLogLen", d.MaxLogLen(), 0},
        {"MaxRetries", d.MaxRetries(), 0},
        {"SAEntries", d.SAEntries(), 50},
        {"ThreadCount", d.ThreadCount(), 0},
    };
    for (const auto& p : props) EXPECT_EQ(p.value, p.expected) << p.name;
    // Values outside their range are clamped.
    d.SetSAEntries(0);
    EXPECT_EQ(d.SAEntries(), 1);
    d.SetSAEntries(100000);
    EXPECT_EQ(d.SAEntries(), MaxSAEntries);
    d.SetMaxLogLen(-5);
    EXPECT_EQ(d.MaxLogLen(), 0);
}

TEST_F(DownloadTest, PlainDownloadArrivesUnderItsNameWithStampedLogLines) {
    int asked = 0;  // a handler that gives no names is asked twice, then none are used
    dl->OnNoPassword = [&](TDownloadThread*, std::string&, std::string&, bool&) { ++asked; };
    Outcome o = Fetch(web->Url("files/data.bin"), tmp + "/out.bin");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(o.returnValue, 1);
    EXPECT_EQ(o.status, dsFinished);
    EXPECT_SAME(qeltest::ReadFile(tmp + "/out.bin"), Pattern(200000));
    EXPECT_FALSE(qeltest::Exists(tmp + "/out.bin.dl"));
    ASSERT_FALSE(o.logList.empty());
    // Log lines carry a date and time stamp, then a blank and a type mark: a second blank for
    // plain lines, D for debug lines and ! for errors, as the later patterns show.
    std::regex line(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d  Baue Internet-Verbindung auf\.\.\.)");
    EXPECT_TRUE(std::regex_match(o.logList[0], line)) << o.logList[0];
    // The component's general log list holds as many lines as the worker's own.
    EXPECT_EQ(dl->LogList().Count(), int(o.logList.size()));
}

TEST_F(DownloadTest, MessagesPassThroughTheTranslation) {
    // Every message goes through this hook before delivery; here one is replaced and the rest pass
    // unchanged.
    dl->OnTranslateString = [](const std::string& s) {
        return s == "Downloade..." ? std::string("Lade herunter...") : s;
    };
    Fetch(web->Url("files/data.bin"), tmp + "/t.bin");
    EXPECT_TRUE(Logged("Lade herunter..."));
    EXPECT_FALSE(Logged("Downloade..."));
}

TEST_F(DownloadTest, ResumeRefetchesTheOverlapAndAppendsTheRest) {
    dl->SetAppendIfFileExists(true);
    dl->SetLogDetails(ldDebug);
    // With a 100000-byte partial file the request starts CompareLenOnResume (4096) bytes earlier,
    // at 95904, so the overlap can be compared; the answer then carries 200000 - 95904 = 104096
    // bytes.
    qeltest::WriteFile(tmp + "/out.bin.dl", Pattern(100000));
    Outcome o = Fetch(web->Url("files/data.bin"), tmp + "/out.bin");
    EXPECT_TRUE(Logged("Füge zum Request-Header hinzu: Range:bytes=95904-"));
    // The size is the whole file's 200000, not the bytes of the partial answer.
    EXPECT_EQ(o.size, 200000u);
    EXPECT_EQ(o.returnValue, 1);
    EXPECT_SAME(qeltest::ReadFile(tmp + "/out.bin"), Pattern(200000));
    std::regex debugLine(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d DFüge zum Request-Header hinzu: Range:bytes=95904-)");
    EXPECT_TRUE(std::any_of(o.logList.begin(), o.logList.end(),
                            [&](const std::string& l) { return std::regex_match(l, debugLine); }));

    // The answer's header dump: a blank line, twelve labelled values, a blank, three, a blank.
    const std::vector<std::string> dump = {
        "", "Content-Length: 104096", "Content-Type:   application/octet-stream", "Content-Descr:  <Fehler>",
        "Last Modified:  ", "Version:        HTTP/1.1", "Status-Code:    206", "Status-Text:    Partial Content",
        "Request-Method: GET", "E-Tag:          ", "Allow:          <Fehler>", "Public:         <Fehler>",
        "URI:            <Fehler>", "", "Server:         nginx", "Accept-Ranges:  <Fehler>",
        "Content-Range:  bytes 95904-199999/200000", ""};
    std::vector<std::string> msgs;
    for (auto& [t, m] : log) msgs.push_back(m);
    // The dump is found by its Content-Length line and checked from the blank line before it; each
    // line is compared only up to the expected prefix.
    auto at = std::find(msgs.begin(), msgs.end(), "Content-Length: 104096");
    ASSERT_NE(at, msgs.end());
    // At least dump.size() - 1 lines from the Content-Length line on, plus the blank before it.
    ASSERT_GE(msgs.end() - at, long(dump.size()) - 1);
    for (size_t i = 0; i < dump.size(); ++i)
        EXPECT_EQ(at[long(i) - 1].substr(0, dump[i].size()), dump[i]) << "dump line " << i;
}

TEST_F(DownloadTest, PartialTargetNoLongerThanTheOverlapIsOverwritten) {
    dl->SetAppendIfFileExists(true);
    dl->SetLogDetails(ldDebug);
    // A partial file of exactly 4096 bytes leaves no data beyond the overlap, so no range is asked
    // for and the file is fetched whole.
    qeltest::WriteFile(tmp + "/out.bin.dl", std::string(4096, 'x'));
    Outcome o = Fetch(web->Url("files/data.bin"), tmp + "/out.bin");
    for (auto& [t, m] : log) EXPECT_EQ(m.find("Range:bytes"), std::string::npos) << m;
    EXPECT_SAME(qeltest::ReadFile(tmp + "/out.bin"), Pattern(200000));
}

TEST_F(DownloadTest, ResumeAgainstWhatTheServerHasNow) {
    // A partial target is only finished under its name when the server's file continues it.
    dl->SetAppendIfFileExists(true);
    dl->SetMaxRetries(2);
    web->Put("files/short.bin", Pattern(5000));
    const std::string mismatch = "Originaldaten stimmen nicht mit neuen Daten überein. Erstelle Backup und starte von vorne.";
    // For each case: the remote file, the partial size, the message expected, what ends up under
    // the final name, and whether the partial file is set aside as .dl.backup. The 404 case keeps
    // the .dl file; the 416 and shorter cases set it aside and start over; a 200000-byte partial
    // of the 200000-byte file ends under the final name without a backup.
    struct Case {
        const char* what;
        const char* remote;
        size_t partial;
        std::string message, result;  // result empty: nothing under the final name
        bool setAside;
    } cases[] = {
        {"gone from the server (404)", "files/gone.bin", 100000,
         "Kann die Datei nicht finden bzw. downloaden: 404 Not Found", "", false},
        {"range beyond its end (416)", "files/short.bin", 100000, mismatch, Pattern(5000), true},
        {"shorter than the partial file", "files/short.bin", 7000, mismatch, Pattern(5000), true},
        {"already complete", "files/data.bin", 200000, "Die Datei wurde bereits komplett gedownloadet",
         Pattern(200000), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        // Each case uses its own target name so files left by one case do not affect the next.
        const std::string target = tmp + "/r" + std::to_string(n++) + ".bin";
        qeltest::WriteFile(target + ".dl", Pattern(c.partial));
        Outcome o = Fetch(web->Url(c.remote), target);
        EXPECT_TRUE(Logged(c.message));
        EXPECT_EQ(o.returnValue, c.result.empty() ? 0 : 1);
        EXPECT_EQ(qeltest::Exists(target), !c.result.empty());
        if (!c.result.empty()) {
            EXPECT_SAME(qeltest::ReadFile(target), c.result);
        }
        // Only a case whose server data did not continue the partial file leaves a .dl.backup; the
        // .dl file survives only when nothing reached the final name.
        EXPECT_EQ(qeltest::Exists(target + ".dl.backup"), c.setAside);
        EXPECT_EQ(qeltest::Exists(target + ".dl"), c.result.empty());
    }
}

TEST_F(DownloadTest, OverlapMismatchSetsThePartialFileAsideAndStartsOver) {
    dl->SetAppendIfFileExists(true);
    // The 'w' bytes differ from the server's data in the overlap, so the original is kept as
    // .dl.backup and the download starts from zero.
    std::string wrong(100000, 'w');
    qeltest::WriteFile(tmp + "/out.bin.dl", wrong);
    Outcome o = Fetch(web->Url("files/data.bin"), tmp + "/out.bin");
    EXPECT_TRUE(Logged("Originaldaten stimmen nicht mit neuen Daten überein. Erstelle Backup und starte von vorne."));
    EXPECT_SAME(qeltest::ReadFile(tmp + "/out.bin.dl.backup"), wrong);
    EXPECT_EQ(o.returnValue, 1);
    EXPECT_SAME(qeltest::ReadFile(tmp + "/out.bin"), Pattern(200000));
}

TEST_F(DownloadTest, RangeIgnoredTwiceIsRetriedThenThePartialFileIsSetAside) {
    dl->SetAppendIfFileExists(true);
    qeltest::WriteFile(tmp + "/f.bin.dl", Pattern(20000));
    // The scripted server answers this path without honouring the range; the client retries twice,
    // then keeps the partial file as .dl.noresume and fetches all 50000 bytes.
    Outcome o = Fetch(bad->Url("norange/50000/f.bin"), tmp + "/f.bin");
    EXPECT_EQ(Count("Der Server scheint kein Resuming zu unterstützen. Starte erneuten Versuch."), 2);
    EXPECT_TRUE(Logged("Der Server unterstützt kein Resume. Datei wird komplett neu gedownloadet. Original wird gesichert."));
    EXPECT_SAME(qeltest::ReadFile(tmp + "/f.bin.dl.noresume"), Pattern(20000));
    EXPECT_EQ(o.returnValue, 1);
    EXPECT_SAME(qeltest::ReadFile(tmp + "/f.bin"), Pattern(50000));
}

TEST_F(DownloadTest, PartialAnswerFromAnotherPlaceIsNoResume) {
    // The file is all zeros, so the overlap cannot tell: the range the answer names must.
    dl->SetAppendIfFileExists(true);
    qeltest::WriteFile(tmp + "/z.bin.dl", std::string(20000, '\0'));
    Outcome o = Fetch(bad->Url("shifted/50000/z.bin"), tmp + "/z.bin");
    EXPECT_TRUE(Logged("Der Server unterstützt kein Resume. Datei wird komplett neu gedownloadet. Original wird gesichert."));
    EXPECT_EQ(o.returnValue, 1);
    EXPECT_SAME(qeltest::ReadFile(tmp + "/z.bin"), std::string(50000, '\0'));
}

TEST_F(DownloadTest, AnswerWithoutLengthIsRetriedOnceThenReadToItsEnd) {
    // The size-unknown message comes once, for the one retry; the second attempt reads until the
    // data ends, and the first progress event reports SizeUnknown as its maximum.
    Outcome o = Fetch(bad->Url("nolength/30000/f.bin"), tmp + "/f.bin");
    EXPECT_EQ(Count("Der Server konnte keine Angaben zur Größe der Datei machen"), 1);
    EXPECT_TRUE(Logged("Scheinbar Ende der Daten erreicht"));
    ASSERT_FALSE(maxes.empty());
    EXPECT_EQ(maxes.front(), SizeUnknown);
    EXPECT_EQ(o.returnValue, 1);
    EXPECT_SAME(qeltest::ReadFile(tmp + "/f.bin"), Pattern(30000));
}

TEST_F(DownloadTest, ConnectionDroppedInTheBodyIsResumed) {
    // Also without a length: a chunked body cut short is no end of the data.
    const struct {
        const char* path;
        const char* name;
        size_t size;
    } cases[] = {{"drop/300000/100000/f.bin", "f.bin", 300000}, {"chunkdrop/30000/12000/c.bin", "c.bin", 30000}};
    // Both answers break off in the body; the transfer error and the incomplete-file message are
    // logged, then the download resumes and ends with the whole file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        log.clear();
        const std::string target = tmp + "/" + c.name;
        Outcome o = Fetch(bad->Url(c.path), target);
        EXPECT_TRUE(Logged("Fehler beim Übertragen von Daten"));
        EXPECT_TRUE(Logged("Die Datei " + target + " konnte nicht komplett gedownloadet werden"));
        EXPECT_EQ(o.returnValue, 1);
        EXPECT_SAME(qeltest::ReadFile(target), Pattern(c.size));
    }
}

TEST_F(DownloadTest, MaxRetriesBoundsTheAttempts) {
    // MaxRetries counts attempts: 1 gives one 404 and no wait, 3 gives three 404s and two waits,
    // and the worker's last log line is the error, marked with !.
    for (int maxRetries : {1, 3}) {
        log.clear();
        statuses.clear();
        dl->SetMaxRetries(maxRetries);
        Outcome o = Fetch(web->Url("files/missing.bin"), tmp + "/m.bin");
        EXPECT_EQ(o.status, dsCanceled);
        EXPECT_EQ(o.returnValue, 0);
        EXPECT_EQ(Count("Kann die Datei nicht finden bzw. downloaden: 404 Not Found"), maxRetries);
        EXPECT_EQ(Waits(), maxRetries - 1);
        ASSERT_FALSE(o.logList.empty());
        std::regex errorLine(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d !Kann die Datei nicht finden bzw\. downloaden: 404 Not Found)");
        EXPECT_TRUE(std::regex_match(o.logList.back(), errorLine)) << o.logList.back();
    }
}

TEST_F(DownloadTest, AnswersRetriedUntilMaxRetriesAndARefusalByTheOwner) {
    dl->SetMaxRetries(2);
    web->Put("files/empty.bin", "");
    int wrongPasswordAsked = 0;
    dl->OnWrongPassword = [&](TDownloadThread*, std::string&, std::string&, bool&) { ++wrongPasswordAsked; };
    qeltest::WriteFile(tmp + "/blocker", "");
    // Each case fails on both attempts allowed by MaxRetries 2, with one wait between. Messages
    // are matched as prefixes because the file error appends the system's reason; blocker is a
    // plain file, so nothing can be created below it.
    const struct {
        std::string url, local, message;
    } cases[] = {
        {web->Url("files/empty.bin"), "a.bin", "Fehler beim Downloaden der Datei: Scheinbare Größe: 0 Byte"},
        {web->Url("loop.bin"), "a.bin", "Kann keine Aufforderung zum Download senden: 302Moved Temporarily"},
        {web->Url("forbidden.bin"), "a.bin", "Keine Genehmigung zum Downloaden trotz korrektem Passwort erhalten"},
        {"http://a b/x.bin", "a.bin", "Kann keine Verbindung zum Host a b aufbauen"},
        // A file error is caught by the worker's main routine and retried like the rest.
        {web->Url("files/data.bin"), "blocker/x.bin",
         "Ausnahmefehler: Kann Datei " + tmp + "/blocker/x.bin.dl nicht erstellen."},  // + the system's reason
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        log.clear();
        statuses.clear();
        Outcome o = Fetch(c.url, tmp + "/" + c.local);
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [&](auto& l) { return l.second.rfind(c.message, 0) == 0; }), 2);
        EXPECT_EQ(Waits(), 1);
        EXPECT_EQ(o.status, dsCanceled);
        EXPECT_EQ(o.returnValue, 0);
    }
    // OnWrongPassword is called twice over all the cases.
    EXPECT_EQ(wrongPasswordAsked, 2);

    // The owner refuses to give other credentials: no retry.
    log.clear();
    statuses.clear();
    // Setting stop cancels at once: the user-abort message and no retry wait.
    dl->OnWrongPassword = [](TDownloadThread*, std::string&, std::string&, bool& stop) { stop = true; };
    Outcome o = Fetch(web->Url("protected/secret.bin"), tmp + "/s.bin");
    EXPECT_TRUE(Logged("Abbruch durch Benutzer"));
    EXPECT_EQ(Waits(), 0);
    EXPECT_EQ(o.returnValue, 0);
}

TEST_F(DownloadTest, StopFromTheProgressEventLeavesThePartialFile) {
    // The first progress event stops the worker; a user stop is not retried, the status stays
    // dsDownloading and only the .dl file remains.
    dl->OnProgress = [](TDownloadThread*, uint32_t, const std::string&, uint64_t, uint64_t, uint32_t, uint32_t,
                        bool& stop) { stop = true; };
    Outcome o = Fetch(web->Url("files/data.bin"), tmp + "/p.bin");
    EXPECT_TRUE(Logged("Abbruch durch Benutzer"));
    EXPECT_EQ(o.status, dsDownloading);  // left as it stood
    EXPECT_EQ(o.returnValue, 0);
    EXPECT_EQ(Waits(), 0);
    EXPECT_TRUE(qeltest::Exists(tmp + "/p.bin.dl"));
    EXPECT_FALSE(qeltest::Exists(tmp + "/p.bin"));
}

TEST_F(DownloadTest, SettersReachRunningWorkers) {
    dl->SetWaitUntilResume(600000);
    dl->SetMaxRetries(2);
    uint32_t remaining = 0;
    onStatus = [&](TDownloadThread* w) {
        // Acts once, on the first dsWaiting that shows a remaining time: records it, switches to
        // error-only logging and drops the wait to zero, so the second attempt starts at once and
        // logs only its 404; the request line is thus counted once.
        if (w->Status() != dsWaiting || w->RemainingWaitTime() == 0 || remaining != 0) return;
        remaining = w->RemainingWaitTime();
        dl->SetLogDetails(ldErrors);
        dl->SetWaitUntilResume(0);  // ends the wait under way
    };
    Outcome o = Fetch(web->Url("files/missing.bin"), tmp + "/m.bin");
    EXPECT_GT(remaining, 0u);
    EXPECT_LE(remaining, 600000u);
    EXPECT_EQ(o.status, dsCanceled);
    EXPECT_EQ(Count("Kann die Datei nicht finden bzw. downloaden: 404 Not Found"), 2);
    EXPECT_EQ(Count("Sende Aufforderung zum Download..."), 1);
}

TEST_F(DownloadTest, StopDuringARetryWaitCancelsAtOnce) {
    dl->SetWaitUntilResume(600000);
    // A Stop in the 600000 ms wait ends it at once with dsCanceled, so only the first attempt's
    // 404 is logged.
    onStatus = [](TDownloadThread* w) {
        if (w->Status() == dsWaiting) w->Stop();
    };
    Outcome o = Fetch(web->Url("files/missing.bin"), tmp + "/m.bin");
    EXPECT_EQ(o.status, dsCanceled);
    EXPECT_EQ(Count("Kann die Datei nicht finden bzw. downloaden: 404 Not Found"), 1);
}

TEST_F(DownloadTest, StopEndsAWaitForASilentServer) {
    // Replaces OnLog without the thread check and stops the worker as soon as the request is sent
    // to a server that never answers, so the stop must end that wait.
    dl->OnLog = [this](TDownloadThread* w, TLogType t, const std::string& m) {
        log.emplace_back(t, m);
        if (m == "Sende Aufforderung zum Download...") w->Stop();
    };
    Outcome o = Fetch(bad->Url("silent/f.bin"), tmp + "/s.bin");
    EXPECT_EQ(o.status, dsCanceled);
    EXPECT_TRUE(Logged("Abbruch durch Benutzer"));
}

TEST_F(DownloadTest, PauseHoldsUntilUnpauseAndAStopWhilePausedCancels) {
    for (bool stopWhilePaused : {false, true}) {
        statuses.clear();
        bool paused = false;
        // Only the first progress event pauses; the status handler then either stops or unpauses,
        // and the status right after dsPaused shows which followed.
        onProgress = [&](TDownloadThread* w) {
            if (!paused) w->Pause();
            paused = true;
        };
        onStatus = [&](TDownloadThread* w) {
            if (w->Status() != dsPaused) return;
            if (stopWhilePaused) w->Stop();
            else w->UnPause();
        };
        Outcome o = Fetch(web->Url("files/data.bin"), tmp + "/p.bin");
        auto at = std::find(statuses.begin(), statuses.end(), dsPaused);
        ASSERT_NE(at, statuses.end());
        ASSERT_NE(at + 1, statuses.end());
        EXPECT_EQ(at[1], stopWhilePaused ? dsCanceled : dsDownloading);
        EXPECT_EQ(o.status, stopWhilePaused ? dsCanceled : dsFinished);
        EXPECT_EQ(o.returnValue, stopWhilePaused ? 0 : 1);
        // A stop while paused keeps the .dl file; an unpause finishes and renames it.
        EXPECT_EQ(qeltest::Exists(tmp + "/p.bin.dl"), stopWhilePaused);
    }
}

TEST_F(DownloadTest, CommonSpeedCapPausesEveryActiveWorker) {
    // 250000 bytes per second for both workers together; each 700000-byte download must be paused
    // at least once by the cap and still finish.
    dl->SetMaxSpeed(250000);
    dl->DownloadAsync(web->Url("slow/a.bin"), tmp + "/a.bin");
    dl->DownloadAsync(web->Url("slow/b.bin"), tmp + "/b.bin");
    WaitAll();
    ASSERT_EQ(outcomes.size(), 2u);
    for (auto& o : outcomes) {
        EXPECT_EQ(o.returnValue, 1);
        EXPECT_GT(o.pausesOrdered, 0u);
    }
    EXPECT_SAME(qeltest::ReadFile(tmp + "/b.bin"), Pattern(700000));
}

// A worker that is never started, to take speed samples at chosen moments.
class SpeedProbe : public TDownloadThread {
public:
    // Sets the protected sample fields directly: FSAEntries samples are averaged, StartSize is
    // where counting begins and LastUpdateTime is the start time.
    SpeedProbe(TDownload* owner, int entries, uint64_t startSize, uint64_t begin) : TDownloadThread(owner) {
        FSAEntries = entries;
        StartSize = startSize;
        LastUpdateTime = begin;
    }
    uint32_t SampleAt(uint64_t now, uint64_t cur) {
        // SyncCur is the byte position; CalculateSpeedAt takes a sample at the given time and
        // Speed returns the rounded mean.
        SyncCur = cur;
        CalculateSpeedAt(now);
        return Speed();
    }
};

TEST_F(DownloadTest, SpeedIsTheRoundedMeanOfTheLastSamples) {
    struct Step {
        uint64_t at, cur;
        uint32_t speed;
    };
    // The first case worked through, from 1000 ms at position 0: 100 bytes in 200 ms is 500 B/s;
    // 300 more in 200 ms is 1500, mean 1000; at 1450 no sample is taken and the reference stays at
    // 1400 and 400; at 1600, 600 bytes in 200 ms is 3000, and the mean of 500, 1500, 3000 is 1667;
    // then zero samples push the older ones out: 1500, 1000, 0.
    struct Case {
        const char* what;
        int entries;
        uint64_t startSize;
        std::vector<Step> steps;
    } cases[] = {
        {"mean of the samples so far, then of the last three; none within 100 ms", 3, 0,
         {{1200, 100, 500}, {1400, 400, 1000}, {1450, 1000, 1000}, {1600, 1000, 1667}, {1800, 1000, 1500},
          {2000, 1000, 1000}, {2200, 1000, 0}}},
        {"one entry: the last sample", 1, 0, {{1100, 300, 3000}, {1300, 400, 500}, {1500, 400, 0}}},
        {"halves round to even, in samples and means", 2, 0,
         {{1400, 1, 2}, {1800, 4, 5}, {2800, 7, 6}, {3800, 13, 4}}},
        {"a resumed target counts from its partial size", 2, 5000, {{1200, 5200, 1000}, {1400, 5600, 1500}}},
    };
    // In the rounding case 2.5 B/s becomes 2 and 7.5 becomes 8; the mean of 2 and 8 is 5, of 8 and
    // 3 is 5.5 and becomes 6, of 3 and 6 is 4.5 and becomes 4.
    for (const Case& c : cases) {
        SpeedProbe probe(dl.get(), c.entries, c.startSize, 1000);
        for (const Step& s : c.steps) EXPECT_EQ(probe.SampleAt(s.at, s.cur), s.speed) << c.what << ", at " << s.at;
    }
}

TEST_F(DownloadTest, ReportedSpeedFollowsTheServersRateWithItsRemainingTime) {
    struct Event {
        uint64_t cur, max;
        uint32_t speed, remaining;
        uint64_t at;
    };
    std::vector<Event> events;
    dl->OnProgress = [&](TDownloadThread*, uint32_t, const std::string&, uint64_t cur, uint64_t max,
                         uint32_t speed, uint32_t remaining, bool&) {
        events.push_back({cur, max, speed, remaining, platform::GetTickCount64()});
    };
    Outcome o = Fetch(web->Url("slow/a.bin"), tmp + "/a.bin");
    ASSERT_EQ(o.returnValue, 1);
    ASSERT_GE(events.size(), 3u);
    for (size_t i = 1; i < events.size(); ++i)
        EXPECT_GE(events[i].at - events[i - 1].at, 400u) << "events of one worker closer than 400 ms";
    for (const Event& e : events) {
        // Remaining seconds are the bytes left divided by the speed, plus one, truncated: 500000
        // bytes at 200000 B/s gives 2.5 + 1, so 3.
        uint32_t expected = e.speed == 0 ? 0 : uint32_t(double(e.max - e.cur) / e.speed + 1.0);
        EXPECT_EQ(e.remaining, expected) << e.cur << " of " << e.max << " at " << e.speed << " B/s";
    }
    // The mean of all samples so far: the server's 200 KiB/s, give or take the bursts it sends in.
    EXPECT_GT(events.back().speed, 200 * 1024 / 3);
    EXPECT_LT(events.back().speed, 200 * 1024 * 3);
}

TEST_F(DownloadTest, SupervisorLetsTheSpeedFallWhileTheServerStalls) {
    // Eight samples are averaged; the server stops after 100000 of 300000 bytes, so the speed
    // first rises, then falls to zero with no remaining time once zero samples fill all eight,
    // while the status stays dsDownloading.
    dl->SetSAEntries(8);
    TDownloadThread* w = dl->DownloadAsync(bad->Url("stall/300000/100000/f.bin"), tmp + "/f.bin");
    // The worker waits for the rest of the body; only the supervisor samples and refreshes.
    auto pumpUntil = [&](const std::function<bool()>& ready) {
        auto end = platform::GetTickCount64() + 60000;
        platform::Application().RunNestedLoop([&] { return ready() || platform::GetTickCount64() > end; });
        return ready();
    };
    EXPECT_TRUE(pumpUntil([&] { return w->Speed() > 0 && w->RemainingTime() > 0; }));
    EXPECT_EQ(w->Position(), 100000u);
    EXPECT_TRUE(pumpUntil([&] { return w->Speed() == 0 && w->RemainingTime() == 0; }));
    EXPECT_EQ(w->Status(), dsDownloading);
    // The stalled worker is stopped so WaitAll can end.
    w->Stop();
    WaitAll();
}

TEST_F(DownloadTest, FollowingDownloadsReuseTheServersConnection) {
    web->Put("files/first.bin", Pattern(3000));
    web->Put("files/second.bin", Pattern(4000));
    EXPECT_EQ(Fetch(web->Url("files/first.bin"), tmp + "/1.bin").returnValue, 1);
    EXPECT_EQ(Fetch(web->Url("files/second.bin"), tmp + "/2.bin").returnValue, 1);
    // Finds a request's line in nginx's access log and returns its first field; the test expects
    // the same field for both requests, made on one reused connection.
    auto connectionOf = [&](const std::string& request) {
        std::stringstream log(qeltest::ReadFile(web->dir + "/access.log"));
        for (std::string line; std::getline(log, line);)
            if (line.find(" " + request + " ") != std::string::npos) return line.substr(0, line.find(' '));
        return std::string("none");
    };
    EXPECT_NE(connectionOf("GET /files/first.bin"), "none");
    EXPECT_EQ(connectionOf("GET /files/first.bin"), connectionOf("GET /files/second.bin"));
}

TEST_F(DownloadTest, BoundedLogListDropsItsLastLine) {
    // With three lines allowed the list ends with the first two messages and the final one, each
    // stored with its stamp, which is why the checks use find.
    dl->SetMaxLogLen(3);
    Outcome o = Fetch(web->Url("files/data.bin"), tmp + "/out.bin");
    ASSERT_GE(log.size(), 5u);
    ASSERT_EQ(o.logList.size(), 3u);
    EXPECT_NE(o.logList[0].find(log[0].second), std::string::npos);
    EXPECT_NE(o.logList[1].find(log[1].second), std::string::npos);
    EXPECT_NE(o.logList[2].find(log.back().second), std::string::npos);
    EXPECT_EQ(dl->LogList().Count(), 3);
}

TEST_F(DownloadTest, LogLinesReachTheOwnerBeforeTheWorkersLaterEvents) {
    dl->SetLogDetails(ldDebug);
    web->Put("files/small.bin", Pattern(3000));
    Outcome o = Fetch(web->Url("files/small.bin"), tmp + "/s.bin");
    // The worker's first progress event comes after its "Downloade..." line in the order the UI
    // thread saw them.
    auto progress = std::find(sequence.begin(), sequence.end(), "<progress>");
    ASSERT_NE(progress, sequence.end());
    EXPECT_LT(std::find(sequence.begin(), sequence.end(), "Downloade..."), progress);

    // A worker that hands nothing else to the UI thread: all its lines wait there when it ends.
    log.clear();
    sequence.clear();
    // Without status and progress handlers the worker hands nothing to the UI thread until it
    // ends, so all its lines must still arrive before OnThreadTerminated.
    dl->OnStatusChanged = nullptr;
    dl->OnProgress = nullptr;
    TDownloadThread* w = dl->DownloadAsync(web->Url("files/small.bin"), tmp + "/t.bin");
    ASSERT_TRUE(dltest::WaitUntil([&] { return w->Status() == dsFinished; }));
    WaitAll();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes.back().logList.size(), log.size()) << "lines delivered after OnThreadTerminated";
    EXPECT_EQ(sequence.back(), "<end>");
}

TEST_F(DownloadTest, ComponentDestroyedWhileLinesWaitRaisesNothingMore) {
    dl->OnStatusChanged = nullptr;  // nothing makes the worker wait for the UI thread before its end
    dl->SetMaxRetries(1);
    // One attempt, so the worker ends after its single error while its line still waits for the UI
    // thread; destroying the component then must drop that line and the end event.
    TDownloadThread* w = dl->DownloadAsync(web->Url("files/missing.bin"), tmp + "/m.bin");
    ASSERT_TRUE(dltest::WaitUntil([&] { return w->ErrorMsgs() == 1 && w->Status() == dsCanceled; }));
    dl.reset();
    platform::Application().ProcessMessages();  // the delivery queued for the lines finds none
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(DownloadTest, AnOnLogHandlerThatRaisesDisturbsNoDownload) {
    std::vector<std::string> raised;
    // Catches what escapes an event handler and keeps each message.
    platform::Application().SetOnException([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            raised.push_back(x.what());
        }
    });
    // Throws on one line; the exception reaches the application's handler once, yet the download
    // finishes, all lines are delivered and none reports an exception of the worker.
    dl->OnLog = [this](TDownloadThread*, TLogType t, const std::string& m) {
        log.emplace_back(t, m);
        if (m == "Suche Host 127.0.0.1 ...") throw std::runtime_error("Handler kaputt");
    };
    // The lines wait until the worker waits for the UI thread to report its status.
    TDownloadThread* w = dl->DownloadAsync(web->Url("files/data.bin"), tmp + "/r.bin");
    ASSERT_TRUE(dltest::WaitUntil([&] { return w->Status() == dsDownloading; }));
    WaitAll();
    platform::Application().ProcessMessages();
    platform::Application().SetOnException(nullptr);
    ASSERT_EQ(outcomes.size(), 1u);
    Outcome o = outcomes[0];
    EXPECT_EQ(o.returnValue, 1);
    EXPECT_EQ(o.logList.size(), log.size());
    EXPECT_EQ(raised, std::vector<std::string>{"Handler kaputt"});
    for (auto& [t, m] : log) EXPECT_EQ(m.find("Ausnahmefehler"), std::string::npos) << m;
}

TEST_F(DownloadTest, LogDetailsFilterDeliveryButErrorsAreCounted) {
    dl->SetMaxRetries(1);
    // Either level still counts the one 404 in ErrorMsgs; ldErrors delivers just that error line
    // and ldNone nothing.
    for (TLogDetails details : {ldErrors, ldNone}) {
        log.clear();
        dl->SetLogDetails(details);
        Outcome o = Fetch(web->Url("files/missing.bin"), tmp + "/m.bin");
        EXPECT_EQ(o.errorMsgs, 1);
        EXPECT_EQ(log.size(), details == ldErrors ? 1u : 0u);
        for (auto& [t, m] : log) EXPECT_EQ(t, ltError);
    }
}

TEST_F(DownloadTest, TakenNamesGetANumberAndAFailedRenameIsQueued) {
    // n.bin and n 001.bin are taken, so the download lands in n 002.bin.
    qeltest::WriteFile(tmp + "/n.bin", "old");
    qeltest::WriteFile(tmp + "/n 001.bin", "old");
    Fetch(web->Url("files/data.bin"), tmp + "/n.bin");
    EXPECT_SAME(qeltest::ReadFile(tmp + "/n 002.bin"), Pattern(200000));

    // A folder taking the name while the download runs: the rename fails, is logged and queued,
    // and is done by the supervisor once the name is free.
    onProgress = [&](TDownloadThread*) { platform::CreateDir(tmp + "/q.bin"); };
    Outcome o = Fetch(web->Url("files/data.bin"), tmp + "/q.bin");
    EXPECT_TRUE(Logged("Kann die Datei q.bin.dl nicht in q.bin umbenennen."));
    EXPECT_TRUE(qeltest::Exists(tmp + "/q.bin.dl"));
    EXPECT_EQ(dl->DLMainThread()->RenameQueueCount(), 1);
    platform::RemoveDir(tmp + "/q.bin");
    EXPECT_TRUE(dltest::WaitUntil([&] { return platform::FileExists(tmp + "/q.bin"); }));
    EXPECT_SAME(qeltest::ReadFile(tmp + "/q.bin"), Pattern(200000));
}

TEST_F(DownloadTest, MemoryAndFolderTargets) {
    // -MS- names a memory target: the data ends in the worker's memory stream and no file is made.
    Outcome m = Fetch(web->Url("files/data.bin"), "-MS-");
    EXPECT_EQ(m.returnValue, 1);
    EXPECT_SAME(m.memory, Pattern(200000));
    EXPECT_FALSE(qeltest::Exists(tmp + "/-MS-"));

    // A folder as target takes the remote file's name inside it.
    Outcome f = Fetch(web->Url("files/data.bin"), tmp);
    EXPECT_EQ(f.localFile, tmp + "/data.bin");
    EXPECT_SAME(qeltest::ReadFile(tmp + "/data.bin"), Pattern(200000));
}

TEST_F(DownloadTest, FinishedWorkersAreFreedTenSecondsAfterTheirEnd) {
    // The supervisor writes its steps to the debug viewer, which the test plays.
    platform::TDatagramReceiver viewer(MessageDisplayerAddress());
    // Set by OnThreadTerminated and compared with the moment the last freeing step arrives.
    std::atomic<uint64_t> ended{0};
    dl->OnThreadTerminated = [&](TDownloadThread*) { ended = platform::GetTickCount64(); };
    TDownloadThread* w = dl->DownloadAsync(web->Url("files/data.bin"), tmp + "/f.bin");
    WaitAll();
    EXPECT_EQ(w->ReturnValue(), 1);  // still there to be read
    std::vector<std::string> steps;
    // Each Receive waits up to 60 s; four steps are expected, in this order, as the supervisor
    // frees the worker's log and thread.
    for (std::string d; steps.size() < 4 && viewer.Receive(d, 60000);) steps.push_back(platform::TrimRight(d));
    const uint64_t freed = platform::GetTickCount64();
    EXPECT_EQ(steps, (std::vector<std::string>{"FreeThreadList. Fitting Entry found.", "FreeThreadList. Freeing Log.",
                                               "FreeThreadList. Freeing Thread.", "FreeThreadList. Finished."}));
    EXPECT_GE(freed - ended.load(), 10000u);
}

TEST_F(DownloadTest, SilentServerIsDeclaredBlockedAndGivenUp) {
    dl->SetThreadTimeOut(1000);
    std::atomic<uint32_t> timedOut{0};
    // 99 marks that the timed-out handler never ran; 0 means no worker had ended when it did.
    std::atomic<size_t> endedBefore{99};
    dl->OnThreadTimedOut = [&](uint32_t handle) {
        timedOut = handle;
        std::lock_guard<std::mutex> g(outcomeLock);
        endedBefore = outcomes.size();
    };
    TDownloadThread* w = dl->DownloadAsync(bad->Url("silent/f.bin"), tmp + "/s.bin");
    // The thread's handle, to compare with the one OnThreadTimedOut receives.
    uint32_t handle = uint32_t(w->Handle());
    WaitAll();
    EXPECT_EQ(timedOut.load(), handle);
    EXPECT_EQ(endedBefore.load(), 0u) << "OnThreadTimedOut comes before OnThreadTerminated";
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].returnValue, 0);
}

TEST_F(DownloadTest, LinkPagesAreFollowed) {
    struct Case {
        const char* page;
        const char* html;
    } cases[] = {
        {"links/frame.bin", "<HTML><frameset><frame src=\"../files/data.bin\"></frameset></HTML>"},
        {"links/refresh.bin", "<html><head><meta http-equiv=\"Refresh\" content=\"0; URL=/files/data.bin\"></head></html>"},
        {"links/anchor.bin", "<html><body><a href=\"../files/data.bin\">Datei</a></body></html>"},
    };
    int changed = 0;
    dl->OnRemoteFileChanged = [&](TDownloadThread*) { ++changed; };
    // A frameset, a meta refresh and an anchor each lead to data.bin; the worker fetches it,
    // reports the new address through OnRemoteFileChanged and keeps the page's address as the
    // original.
    for (auto& c : cases) {
        web->Put(c.page, c.html);
        Outcome o = Fetch(web->Url(c.page), tmp + "/l.bin");
        EXPECT_EQ(o.returnValue, 1) << c.page;
        EXPECT_EQ(o.remoteFile, web->Url("files/data.bin")) << c.page;
        EXPECT_EQ(o.originalRemoteFile, web->Url(c.page));
        EXPECT_SAME(qeltest::ReadFile(tmp + "/l.bin"), Pattern(200000)) << c.page;
        // Deleted so the next case's target is free and does not get a numbered name.
        platform::DeleteFile(tmp + "/l.bin");
    }
    EXPECT_EQ(changed, 3);

    // Kept as the result: a zero byte, a text mostly not printable, a target named as a web page,
    // an address with a query.
    const std::string anchorPage = cases[2].html;
    const struct {
        const char* page;
        std::string body;
        const char* local;
        const char* query;
    } kept[] = {
        {"links/zero.bin", anchorPage + '\0', "k1.bin", ""},
        {"links/binary.bin", anchorPage + std::string(40, '\xff'), "k2.bin", ""},
        {"links/anchor.bin", anchorPage, "k3.htm", ""},
        {"links/anchor.bin", anchorPage, "k4.bin", "?x=1"},
    };
    // These pages are kept as downloaded, so the link counter stays at 3.
    for (const auto& k : kept) {
        web->Put(k.page, k.body);
        Outcome o = Fetch(web->Url(k.page) + k.query, tmp + "/" + k.local);
        EXPECT_EQ(o.returnValue, 1) << k.local;
        EXPECT_EQ(qeltest::ReadFile(tmp + "/" + k.local), k.body) << k.local;
    }
    EXPECT_EQ(changed, 3);

    web->Put("links/none.bin", "<html><body>Keine Verweise</body></html>");
    // A page without links is kept under the target name, with a message.
    Outcome o = Fetch(web->Url("links/none.bin"), tmp + "/l.bin");
    EXPECT_TRUE(Logged("Die heruntergeladene Datei ist eine HTML-Datei ohne weiterführende Verweise"));
    EXPECT_EQ(qeltest::ReadFile(tmp + "/l.bin"), "<html><body>Keine Verweise</body></html>");
}

TEST_F(DownloadTest, AddressesWithoutFileOrWithUnknownScheme) {
    // An address without a file name is rejected as a critical error and not retried.
    Outcome o = Fetch("http://127.0.0.1:" + std::to_string(web->port) + "/", tmp + "/x.bin");
    const std::string invalid = "Ungültige Quell-Angaben: http://127.0.0.1:" + std::to_string(web->port) + "/";
    EXPECT_TRUE(Logged(invalid));
    EXPECT_TRUE(critical[invalid]) << "OnLog sees the message as a critical error";
    EXPECT_EQ(Waits(), 0);

    // An unknown scheme is only warned about, not critical, and fetched as HTTP.
    o = Fetch("gopher://127.0.0.1:" + std::to_string(web->port) + "/files/data.bin", tmp + "/g.bin");
    EXPECT_TRUE(Logged("Kann den Protkoll-Typ nicht erkennen: Verwende HTTP"));
    EXPECT_FALSE(critical["Kann den Protkoll-Typ nicht erkennen: Verwende HTTP"]);
    EXPECT_EQ(o.returnValue, 1);

    o = Fetch(web->Url("old.bin"), tmp + "/r.bin");  // a redirect, followed inside the client
    EXPECT_SAME(qeltest::ReadFile(tmp + "/r.bin"), Pattern(200000));
}

TEST_F(DownloadTest, NamedProxyAndItsBypassList) {
    dl->SetMaxRetries(1);
    dl->SetProxy("127.0.0.1:" + std::to_string(web->proxyPort));
    const std::string unreachable = "http://127.0.0.1:1/files/data.bin";  // only the proxy knows it
    Outcome o = Fetch(unreachable, tmp + "/p.bin");
    EXPECT_EQ(o.returnValue, 1);
    EXPECT_SAME(qeltest::ReadFile(tmp + "/p.bin"), Pattern(200000));

    dl->SetProxyBypass("localhost; 127.0.0.1");
    o = Fetch(unreachable, tmp + "/q.bin");
    EXPECT_EQ(o.returnValue, 0);
    EXPECT_TRUE(Logged("Kann keine Aufforderung zum Download senden"));

    // Without a named proxy the environment's variables apply.
    dl->SetProxy("");
    dl->SetProxyBypass("");
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(web->proxyPort)).c_str(), 1);
    o = Fetch(unreachable, tmp + "/e.bin");
    EXPECT_EQ(o.returnValue, 1);
    setenv("no_proxy", "127.0.0.1", 1);
    o = Fetch(unreachable, tmp + "/n.bin");
    unsetenv("http_proxy");
    unsetenv("no_proxy");
    EXPECT_EQ(o.returnValue, 0);
}

TEST_F(DownloadTest, CredentialEventsAndTheDebugLogHidesThePassword) {
    dl->SetLogDetails(ldDebug);
    std::string okUser, okPassword;
    // The first credentials are wrong; the wrong-password handler changes only the password, and
    // OnPasswordOK then reports the pair that worked. The debug log shows the password as *** and
    // never its text.
    dl->OnNoPassword = [](TDownloadThread*, std::string& u, std::string& p, bool&) {
        u = "qel";
        p = "falsch";
    };
    dl->OnWrongPassword = [](TDownloadThread*, std::string&, std::string& p, bool&) { p = "geheim"; };
    dl->OnPasswordOK = [&](TDownloadThread*, const std::string& u, const std::string& p, bool&) {
        okUser = u;
        okPassword = p;
    };
    Outcome o = Fetch(web->Url("protected/secret.bin"), tmp + "/s.bin");
    EXPECT_TRUE(Logged("Keine Genehmigung zum Downloaden erhalten: Ungültiges Passwort"));
    EXPECT_TRUE(Logged("Baue Verbindung auf mit Benutzername qel und Passwort ***"));
    for (auto& [t, m] : log) EXPECT_EQ(m.find("geheim"), std::string::npos) << m;
    EXPECT_EQ(okUser, "qel");
    EXPECT_EQ(okPassword, "geheim");
    EXPECT_SAME(qeltest::ReadFile(tmp + "/s.bin"), Pattern(5000));
}

TEST_F(DownloadTest, HttpsIsVerifiedAndNeverFallsBack) {
    dl->SetMaxRetries(1);
    // QEL_CA_FILE names the certificate authority to trust: with the server's own the HTTPS
    // download succeeds, and with a different one verification fails with a message that starts as
    // checked below.
    setenv("QEL_CA_FILE", web->caFile.c_str(), 1);
    Outcome o = Fetch(web->SecureUrl("files/data.bin"), tmp + "/h.bin");
    EXPECT_EQ(o.returnValue, 1);
    EXPECT_SAME(qeltest::ReadFile(tmp + "/h.bin"), Pattern(200000));

    // A redirect from HTTPS to plain HTTP is refused, so the download fails and no file is made.
    o = Fetch(web->SecureUrl("tohttp.bin"), tmp + "/d.bin");  // redirect to plain HTTP
    EXPECT_EQ(o.returnValue, 0);
    EXPECT_FALSE(qeltest::Exists(tmp + "/d.bin"));

    setenv("QEL_CA_FILE", web->otherCaFile.c_str(), 1);
    log.clear();
    o = Fetch(web->SecureUrl("files/data.bin"), tmp + "/u.bin");
    unsetenv("QEL_CA_FILE");
    EXPECT_EQ(o.returnValue, 0);
    // The verification failure cancels the worker after its one attempt.
    EXPECT_EQ(o.status, dsCanceled);
    bool secureMessage = false;
    for (auto& [t, m] : log) secureMessage |= m.rfind("Keine sichere Verbindung zum Host 127.0.0.1: ", 0) == 0;
    EXPECT_TRUE(secureMessage);
}

}  // namespace
