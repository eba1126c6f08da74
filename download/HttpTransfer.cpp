// The worker's HTTP and HTTPS transfer (DownloadViaHTTP): session, connection, target, range
// request, the checks of the answer, the body with the overlap comparison, and link pages.
//
// The steps are numbered in the comments: 1 preparation, 2 restart point, 3 session,
// 4 connection, 5 target, 6 request, 7 send, 8 checks of the answer, 9 body, 10 clean-up,
// 11 link page, 12 finish. "Fail with retry to X": CriticalError, log the error,
// Retry; go on at X when it allows, else leave through the clean-up.
//
// Choices made here (beyond the plain sequence):
// - A resumed target whose remote rest is exactly the re-fetched overlap (206, expected size equal
//   to the local size) is complete: its overlap is compared and it is finished ("Die Datei wurde
//   bereits komplett gedownloadet"), instead of being retried for ever as an apparently empty
//   answer.
// - A resumed target longer than the remote file (the range lies beyond its end: 416; or the
//   answer's length ends before the local size) cannot be its beginning: it is set aside as
//   ".backup" as after an overlap mismatch and the download starts over. It is never declared
//   complete, and an error answer (a 404 with a short page) is never taken for the end of the
//   file: either would have renamed the partial file to the final name.
// - After an overlap mismatch the target is set aside and the routine starts over at the session
//   without a retry wait (the next pass starts from byte 0).
// - A refresh target "0; URL=page" is followed as "page".
// - A failed secure connection (certificate, TLS, a redirect leaving https) has its own message.
// - A body whose transfer fails (the connection broken, a chunked body cut short) is incomplete
//   also when its size is unknown; only its orderly end counts as the end of the data.
#include <cstdint>
#include <cstring>
#include <memory>

#include "download/Download.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "platform/SysUtils.h"
#include "tools/Html.h"
#include "tools/QELTools_Folders.h"
#include "tools/QELTools_Url.h"

namespace qel {

using namespace platform;

namespace {

constexpr const char* kAgent = "QEL ZuZezerori HTTP";
// The first piece of a body (the link-page test looks at it) and every later one.
constexpr size_t kFirstPiece = 1024;

// Whether a Content-Range value ("bytes FIRST-LAST/LENGTH") starts at `position`.
bool ContentRangeStartsAt(const std::string& value, uint64_t position) {
    size_t i = value.find_first_not_of(' ');
    if (i == std::string::npos || value.size() - i < 6 || !SameText(value.substr(i, 6), "bytes ")) return false;
    i = value.find_first_not_of(' ', i + 6);
    uint64_t first = 0;
    size_t digits = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i, ++digits) {
        if (first > (UINT64_MAX - 9) / 10) return false;
        first = first * 10 + uint64_t(value[i] - '0');
    }
    return digits > 0 && i < value.size() && value[i] == '-' && first == position;
}
constexpr size_t kPiece = 64 * 1024;
constexpr size_t kMaxHTMLText = 65535;

struct DumpRow {
    uint32_t level;
    const char* label;
};
constexpr DumpRow kDumpHead[] = {
    {HTTP_QUERY_CONTENT_LENGTH, "Content-Length: "}, {HTTP_QUERY_CONTENT_TYPE, "Content-Type:   "},
    {HTTP_QUERY_CONTENT_DESCRIPTION, "Content-Descr:  "}, {HTTP_QUERY_LAST_MODIFIED, "Last Modified:  "},
    {HTTP_QUERY_VERSION, "Version:        "}, {HTTP_QUERY_STATUS_CODE, "Status-Code:    "},
    {HTTP_QUERY_STATUS_TEXT, "Status-Text:    "}, {HTTP_QUERY_REQUEST_METHOD, "Request-Method: "},
    {HTTP_QUERY_ETAG, "E-Tag:          "}, {HTTP_QUERY_ALLOW, "Allow:          "},
    {HTTP_QUERY_PUBLIC, "Public:         "}, {HTTP_QUERY_URI, "URI:            "},
};
constexpr DumpRow kDumpTail[] = {
    {HTTP_QUERY_SERVER, "Server:         "}, {HTTP_QUERY_ACCEPT_RANGES, "Accept-Ranges:  "},
    {HTTP_QUERY_CONTENT_RANGE, "Content-Range:  "},
};

// The first piece of a body is the start of a link page: no zero byte, "<HTML>" in any case,
// and at least 95 % printable (blank to "z", tab, line feed, carriage return).
bool LooksLikeLinkPage(const char* buf, size_t n) {
    if (n == 0 || std::memchr(buf, 0, n)) return false;
    size_t printable = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(buf[i]);
        if ((c >= 32 && c <= 122) || c == 9 || c == 10 || c == 13) ++printable;
    }
    if (UpperCase(std::string_view(buf, n)).find("<HTML>") == std::string::npos) return false;
    return printable * 100 / n >= 95;
}

}  // namespace

void TDownloadThread::HTMLFindData(THTMLTag* Tag, TFindData& fd, bool& ContSearch) {
    ContSearch = true;
    auto attr = [Tag](const char* name) {
        return Tag->HasAttribute(name) ? Tag->GetAttribute(name) : std::string();
    };
    switch (fd.UserID) {
    case 1:
        FoundFiles.push_back(Trim(attr("src")));
        break;
    case 2: {
        std::string content = attr("content");
        size_t semi = content.find(';');
        if (semi != std::string::npos) content.erase(0, semi + 1);
        content = Trim(content);
        // "URL=page" names the page; quotes around it are the page author's, not the address's.
        if (StartsText("url", content)) {
            size_t eq = content.find('=');
            if (eq != std::string::npos && Trim(content.substr(3, eq - 3)).empty())
                content = Trim(content.substr(eq + 1));
        }
        if (content.size() >= 2 && (content.front() == '"' || content.front() == '\'') &&
            content.back() == content.front())
            content = content.substr(1, content.size() - 2);
        FoundFiles.push_back(content);
        break;
    }
    case 3:
        FoundFiles.push_back(Trim(attr("href")));
        break;
    default:
        break;
    }
}

void TDownloadThread::FollowLinkPage(const std::string& HTMLText) {
    Log(ltDebug, Tl("Bei der heruntergeladenen Datei handelt es sich um eine HTML-Datei mit Verweisen:"));
    THTML html;
    html.SetOnFindData([this](THTMLTag* t, TFindData& fd, bool& cont) { HTMLFindData(t, fd, cont); });
    try {
        html.LoadFromString(HTMLText);
    } catch (const EHTMLException&) {
        // The search runs on what was read.
    }
    FoundFiles.clear();
    struct Search {
        const char* tag;
        const char* attribute;
        const char* value;
        int32_t id;
    };
    const Search searches[] = {{"frame", "src", "", 1}, {"meta", "http-equiv", "refresh", 2}, {"a", "href", "", 3}};
    for (const Search& s : searches) {
        TFindData fd;
        InitFindData(fd);
        fd.TagType = ttTag;
        fd.TagName = s.tag;
        fd.CaseSensitive = false;
        fd.CompleteMatch = true;
        fd.Attribute = s.attribute;
        fd.Value = s.value;
        fd.ValueCaseSens = false;
        fd.ValueComplMatch = true;
        fd.Recursive = true;
        fd.UserID = s.id;
        html.FindTag(fd);
    }
    for (const std::string& f : FoundFiles) Log(ltDebug, f);
    std::string first;
    for (const std::string& f : FoundFiles)
        if (!f.empty()) {
            first = f;
            break;
        }
    if (first.empty()) {
        Log(ltError, Tl("Die heruntergeladene Datei ist eine HTML-Datei ohne weiterführende Verweise"));
        SetStatus(dsFinished);
        if (IntLocalFile != FLocalFile) RenameLocalFile(IntLocalFile, FLocalFile);
        FoundFiles.clear();
        return;
    }
    DeleteFile(IntLocalFile);
    {
        std::lock_guard<std::mutex> lock(FFieldLock);
        FRemoteFile = RelativeToAbsoluteURL(FRemoteFile, first);
    }
    SyncToUI([this] {
        if (OwnerComp->OnRemoteFileChanged) OwnerComp->OnRemoteFileChanged(this);
    });
    FMainRetry = true;
    FoundFiles.clear();
}

void TDownloadThread::DownloadViaHTTP() {
    // 1. Preparation.
    std::string queryStr = FQueryStr;
    if (!queryStr.empty()) {
        queryStr = "?" + queryStr;
        Append = false;  // a script's answer is never resumed
    }
    FReturnValue = 0;
    std::string port = FPort.empty() ? std::string(FSecure ? "443" : "80") : FPort;
    std::string userName = FUserName, password = FPassword;
    IntLocalFile = FMemoryMode ? std::string() : FLocalFile + FExtension;
    int noResumeCount = 0, noSizeCount = 0;
    bool wrongRange = false;  // a partial answer that starts elsewhere than asked
    const std::string object = FFilePath + FFileName + queryStr;
    const std::string url = ProgressURL();

    std::unique_ptr<THttpSession> session;
    std::unique_ptr<THttpConnection> connection;
    std::unique_ptr<THttpRequest> request;
    // Unregisters the request before it is freed, also when a file error unwinds this routine.
    struct ActiveRequestGuard {
        TDownloadThread* worker;
        ~ActiveRequestGuard() { worker->SetActiveRequest(nullptr); }
    } activeRequestGuard{this};
    std::unique_ptr<char[]> buf(new char[kPiece]);

    bool isHTML = false, reachedEnd = false, sizeKnown = false, first = true, broken = false;
    std::string htmlText, header, status, text, progressText;
    uint64_t fileSize = 0, contentLength = 0;
    bool completeResume = false;
    int32_t portNo = 80;

    auto failRetry = [this](const std::string& msg) {
        CriticalError = true;
        Log(ltError, msg);
        return Retry();
    };
    auto query = [&request, this](uint32_t level) {
        std::string v;
        if (!request->Query(level, v)) v = Tl("<Fehler>");
        return v;
    };
    // A send that failed: its message, or false when the request was ended (stop, given up).
    auto sendFailed = [&]() {
        if (request->LastError() == herAborted) {  // a stop, or the worker was given up
            if (!CheckNewStatus()) Log(ltError, Tl("Abbruch durch Benutzer"));
            return false;
        }
        CriticalError = true;
        std::string msg;
        if (request->LastError() == herTls || request->LastError() == herInsecureRedirect) {
            msg = Format(Tl("Keine sichere Verbindung zum Host %s: %s"), {FHostName, request->ErrorText()});
        } else {
            std::string code = query(HTTP_QUERY_STATUS_CODE);
            msg = Tl("Kann keine Aufforderung zum Download senden");
            if (code != "0") msg += ": " + code + query(HTTP_QUERY_STATUS_TEXT);
        }
        Log(ltError, msg);
        return Retry();
    };

restart:  // 2.
    isHTML = false;
    htmlText.clear();
    RestartTransfer = false;
    reachedEnd = false;

session:  // 3.
    Log(ltDefault, Tl("Baue Internet-Verbindung auf..."));
    session = FProxy.empty() ? THttpSession::Open(kAgent) : THttpSession::Open(kAgent, FProxy, FProxyBypass);
    if (!session) {
        if (!failRetry(Tl("Kann keine Verbindung zum Internet aufbauen"))) goto cleanup;
        goto session;
    }

connection:  // 4.
    Log(ltDefault, Format(Tl("Suche Host %s ..."), {FHostName}));
    if (userName.empty() && password.empty()) {
        if (!DoNoPassword(userName, password)) goto cleanup;
        if (userName.empty() && password.empty()) {
            if (!DoNoPassword(userName, password)) goto cleanup;
        }
    }
    if (userName.empty() && password.empty())
        Log(ltDebug, Tl("Baue Verbindung auf ohne Benutzername und Passwort"));
    else
        Log(ltDebug, Format(Tl("Baue Verbindung auf mit Benutzername %s und Passwort %s"),
                            {userName, password.empty() ? std::string() : std::string("***")}));
    portNo = StrToIntDef(port, 80);
    if (portNo <= 0 || portNo > 65535) portNo = 80;
    connection = THttpConnection::Open(*session, FHostName, uint16_t(portNo), userName, password, FSecure);
    if (!connection) {
        if (!failRetry(Format(Tl("Kann keine Verbindung zum Host %s aufbauen"), {FHostName}))) goto cleanup;
        goto connection;
    }

target:  // 5.
    SetActiveRequest(nullptr);
    request.reset();
    OpenTarget();

    // 6.
    Log(ltDebug, Format(Tl("Erstelle Request-Header für den Download von %s..."), {FFilePath + FFileName}));
    request = THttpRequest::Open(*connection, "GET", object);
    if (!request) {
        if (!failRetry(Tl("Kann keine Aufforderung zum Download senden"))) goto cleanup;
        goto target;
    }
    SetActiveRequest(request.get());
    if (StartSize > 0) {
        header = "Range:bytes=" + std::to_string(StartSize - CompareLen) + "-";
        Log(ltDebug, Format(Tl("Füge zum Request-Header hinzu: %s"), {header}));
        while (!request->AddHeader(header)) {
            if (!failRetry(Format(Tl("Fehler beim Erstellen des Request-Headers (Hinzufügen von: %s)"), {header})))
                goto cleanup;
        }
    }

send:  // 7.
    Log(ltDefault, Tl("Sende Aufforderung zum Download..."));
    if (!request->Send()) {
        if (!sendFailed()) goto cleanup;
        goto send;
    }

    // 8. The answer.
    status = query(HTTP_QUERY_STATUS_CODE);
    if (status == "401" || status == "403") {
        if (!DoWrongPassword(userName, password)) goto cleanup;
        CriticalError = true;
        Log(ltError, status == "401" ? Tl("Keine Genehmigung zum Downloaden erhalten: Ungültiges Passwort")
                                     : Tl("Keine Genehmigung zum Downloaden trotz korrektem Passwort erhalten"));
        if (!Retry()) goto cleanup;
        RestartTransfer = true;
        goto cleanup;
    }
    if (request->Query(HTTP_QUERY_CONTENT_LENGTH, text)) {
        sizeKnown = true;
        contentLength = uint64_t(std::max<int64_t>(StrToInt64Def(text, 0), 0));
        fileSize = contentLength + StartSize - CompareLen;
    } else {
        ++noSizeCount;
        if (noSizeCount == 1) {
            if (!failRetry(Tl("Der Server konnte keine Angaben zur Größe der Datei machen"))) goto cleanup;
            goto send;
        }
        sizeKnown = false;
    }
    if (LogDetails == ldDebug) {
        Log(ltDebug, "");
        for (const DumpRow& r : kDumpHead) Log(ltDebug, r.label + query(r.level));
        Log(ltDebug, "");
        for (const DumpRow& r : kDumpTail) Log(ltDebug, r.label + query(r.level));
        Log(ltDebug, "");
    }
    // A partial answer that does not start where it was asked to is no resume (its bytes would land
    // in the wrong place): it is treated as a server that ignores the range.
    wrongRange = StartSize > 0 && status == "206" &&
                 !ContentRangeStartsAt(query(HTTP_QUERY_CONTENT_RANGE), StartSize - CompareLen);
    completeResume = false;
    if (!wrongRange) {
        // The remote file's length: a partial answer's expected size, a whole answer's length.
        const uint64_t remoteSize = status == "206" ? fileSize : contentLength;
        const bool whole = status == "200" || status == "206";
        if (StartSize > 0 && (status == "416" || (whole && sizeKnown && remoteSize < StartSize))) {
            DiscardPartialTarget();
            RestartTransfer = true;
            goto cleanup;
        }
        completeResume = StartSize > 0 && status == "206" && sizeKnown && fileSize == StartSize;
        if (sizeKnown && fileSize == StartSize && !completeResume) {
            if (!failRetry(Tl("Fehler beim Downloaden der Datei: Scheinbare Größe: 0 Byte"))) goto cleanup;
            goto send;
        }
        if (!DoPasswordOK(userName, password)) goto cleanup;
    }
    if (status != "200" && status != "206") {
        if (!failRetry(Tl("Kann die Datei nicht finden bzw. downloaden:") + " " + status + " " +
                       query(HTTP_QUERY_STATUS_TEXT)))
            goto cleanup;
        goto target;
    }
    if (StartSize > 0 && (status != "206" || wrongRange)) {
        ++noResumeCount;
        if (noResumeCount < 3) {
            if (!failRetry(Tl("Der Server scheint kein Resuming zu unterstützen. Starte erneuten Versuch.")))
                goto cleanup;
            goto target;
        }
        CriticalError = true;
        if (!FMemoryMode) {
            Log(ltError, Tl("Der Server unterstützt kein Resume. Datei wird komplett neu gedownloadet. Original wird gesichert."));
            SetAsideTarget(".noresume");
            TargetFileHandle = std::make_unique<TFileStream>(IntLocalFile, fmCreate);
        } else {
            Log(ltError, Tl("Der Server unterstützt kein Resume. Datei wird komplett neu gedownloadet."));
            MemoryStream->Clear();
        }
        StartSize = BytesRead = CompareLen = 0;
        Log(ltDebug, Format(Tl("Erstelle Request-Header für den Download von %s..."), {FFilePath + FFileName}));
        SetActiveRequest(nullptr);
        request = THttpRequest::Open(*connection, "GET", object, INTERNET_FLAG_RELOAD);
        if (!request) goto cleanup;
        SetActiveRequest(request.get());
        while (!request->Send()) {
            if (!sendFailed()) goto cleanup;
        }
        sizeKnown = request->Query(HTTP_QUERY_CONTENT_LENGTH, text);
        fileSize = sizeKnown ? uint64_t(std::max<int64_t>(StrToInt64Def(text, 0), 0)) : 0;
    }

    // 9.
    SetStatus(dsDownloading);
    Log(ltDefault, sizeKnown ? Tl("Dateigröße:") + " " + FileSizeToStr(int64_t(fileSize)) : Tl("Dateigröße: Unbekannt"));
    Log(ltDefault, Tl("Downloade..."));
    FTimeOfLastBuffer = GetTickCount64();
    LastUpdateTime = FTimeOfLastBuffer;
    first = true;
    broken = false;
    progressText = FMemoryMode ? Format(Tl("Downloade %s"), {url}) : Format(Tl("Downloade %s nach %s"), {url, FLocalFile});
    for (;;) {
        bool stop = false;
        DoProgress(progressText, BytesRead, sizeKnown ? fileSize : SizeUnknown, stop);
        if (stop) {
            Log(ltError, Tl("Abbruch durch Benutzer"));
            goto cleanup;
        }
        if (sizeKnown && fileSize == BytesRead) break;
        size_t want = first ? kFirstPiece : kPiece;
        if (sizeKnown && fileSize > BytesRead) want = size_t(std::min<uint64_t>(want, fileSize - BytesRead));
        int64_t n = request->Read(buf.get(), want);
        if (n <= 0) {
            if (n < 0 && request->LastError() == herAborted && !CheckNewStatus()) {
                Log(ltError, Tl("Abbruch durch Benutzer"));
                goto cleanup;
            }
            broken = n < 0;
            if (!sizeKnown && !broken) {
                Log(ltError, Tl("Scheinbar Ende der Daten erreicht"));
            } else {
                CriticalError = true;
                Log(ltError, Tl("Fehler beim Übertragen von Daten"));
            }
            break;
        }
        if (first) {
            first = false;
            if (!FMemoryMode && GetSpecialFileType(FLocalFile) != 1 && FQueryStr.empty() &&
                LooksLikeLinkPage(buf.get(), size_t(n))) {
                isHTML = true;
                htmlText.assign(buf.get(), size_t(n));
            }
        } else if (isHTML) {
            if (htmlText.size() + size_t(n) > kMaxHTMLText) {
                isHTML = false;
                htmlText.clear();
                htmlText.shrink_to_fit();
            } else {
                htmlText.append(buf.get(), size_t(n));
            }
        }
        FTimeOfLastBuffer = GetTickCount64();
        if (!ReceiveData(buf.get(), size_t(n))) goto cleanup;  // mismatch: set aside, start over
    }

    // 9.3 End of the body.
    FReturnValue = !broken && (!sizeKnown || fileSize == BytesRead) ? 1 : 0;
    CloseTarget();
    if (FReturnValue == 0) {
        CriticalError = true;
        Log(ltError, FMemoryMode ? Tl("Die Datei konnte nicht komplett gedownloadet werden")
                                 : Format(Tl("Die Datei %s konnte nicht komplett gedownloadet werden"), {FLocalFile}));
        if (!Retry()) goto cleanup;
        Append = FQueryStr.empty();
        goto target;
    }
    if (completeResume) Log(ltError, Tl("Die Datei wurde bereits komplett gedownloadet"));
    reachedEnd = true;

cleanup:  // 10.
    Log(ltDebug, Tl("Schließe Verbindung und gebe Handles frei"));
    SetActiveRequest(nullptr);
    request.reset();
    connection.reset();
    session.reset();
    if (RestartTransfer && !FAbandoned) goto restart;
    if (!reachedEnd) return;

    // 11. A link page instead of the file.
    if (!FMemoryMode && isHTML) {
        FollowLinkPage(htmlText);
        return;
    }
    // 12.
    if (!FMainRetry) {
        SetStatus(dsFinished);
        if (!FMemoryMode && IntLocalFile != FLocalFile) RenameLocalFile(IntLocalFile, FLocalFile);
    }
}

}  // namespace qel
