// The download engine's HTTP client over libcurl: one easy handle per sent request, driven through
// a multi handle so that the body can be read piece by piece and another thread can end a wait.
#include "platform/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

namespace {

// libcurl and the TLS library under it are set up once, when this code is loaded: on the main
// thread before any other thread runs, as libcurl asks. Set up by the first download worker
// instead, the TLS library kept per-thread state of that worker that was never freed.
const struct TCurlInit {
    TCurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
} g_curlInit;

// Received but not yet read body bytes above which the transfer is paused until the reader
// catches up: bounds the memory of a fast server and a slow reader.
constexpr size_t kBufferLimit = 256 * 1024;

// The front loses only blanks and tabs, while the back also loses CR and LF. For example, "Name:
// v\r\n" as the library delivers it becomes "Name: v".
std::string_view TrimView(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Folds only ASCII A–Z; every other byte is compared as it is. Header names are matched with this.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Maps the header-field levels for Query. The levels taken from the status line or the verb are
// answered in Query before this map is consulted. Any other level yields nullptr, and Query then
// returns false.
const char* HeaderNameOf(uint32_t level) {
    switch (level) {
    case HTTP_QUERY_CONTENT_TYPE: return "Content-Type";
    case HTTP_QUERY_CONTENT_DESCRIPTION: return "Content-Description";
    case HTTP_QUERY_CONTENT_LENGTH: return "Content-Length";
    case HTTP_QUERY_ALLOW: return "Allow";
    case HTTP_QUERY_PUBLIC: return "Public";
    case HTTP_QUERY_LAST_MODIFIED: return "Last-Modified";
    case HTTP_QUERY_URI: return "URI";
    case HTTP_QUERY_SERVER: return "Server";
    case HTTP_QUERY_ACCEPT_RANGES: return "Accept-Ranges";
    case HTTP_QUERY_CONTENT_RANGE: return "Content-Range";
    case HTTP_QUERY_ETAG: return "ETag";
    default: return nullptr;
    }
}

// 300 and 304 are not listed, so answers with those codes count as final.
bool IsRedirect(int code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Idle multi handles, each keeping the connection cache of its last transfer: a later request
// (the next file, a retry, a followed link) takes the most recently returned one and reuses a
// kept-alive connection to the same server instead of connecting (and shaking hands for TLS)
// again. The library matches a cached connection by host, port, proxy, credentials and TLS
// settings. One thread uses a handle at a time.
// Never destroyed: a worker may still return a handle while the process ends.
struct TIdleMultis {
    std::mutex lock;
    std::vector<CURLM*> handles;
};
// The pool is created with new and never deleted, so it outlives the static destructors that run
// at exit.
TIdleMultis& IdleMultis() {
    static auto* pool = new TIdleMultis;
    return *pool;
}
// A returned handle beyond eight idle ones is destroyed together with its cached connections.
constexpr size_t kMaxIdleMultis = 8;

// The back of the vector is the most recently returned handle, the one most likely to hold a live
// connection. A new handle is made only when the pool is empty; a null result makes
// THttpRequest::Open fail.
CURLM* TakeMulti() {
    TIdleMultis& pool = IdleMultis();
    {
        std::lock_guard<std::mutex> lock(pool.lock);
        if (!pool.handles.empty()) {
            CURLM* m = pool.handles.back();
            pool.handles.pop_back();
            return m;
        }
    }
    return curl_multi_init();
}

void ReturnMulti(CURLM* m) {
    TIdleMultis& pool = IdleMultis();
    {
        std::lock_guard<std::mutex> lock(pool.lock);
        if (pool.handles.size() < kMaxIdleMultis) {
            pool.handles.push_back(m);
            return;
        }
    }
    // The pool is full, so the handle is destroyed, outside the lock.
    curl_multi_cleanup(m);
}

}  // namespace

// Example: "HTTP/1.1 206 Partial Content\r\n" gives Version "HTTP/1.1", Code 206 and Reason
// "Partial Content". "HTTP/2 200" gives no reason, and "HTTP/1.1 2x0 OK" gives Code 0. A non-empty
// line with no colon stays hlOther.
THttpHeaderLine ParseHttpHeaderLine(std::string_view text) {
    THttpHeaderLine h;
    std::string_view line = TrimView(text);
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        h.Kind = THttpHeaderLine::hlStatus;
        size_t sp = line.find(' ');
        h.Version = std::string(line.substr(0, sp));
        if (sp != std::string_view::npos) {
            std::string_view rest = TrimView(line.substr(sp + 1));
            size_t sp2 = rest.find(' ');
            std::string_view num = rest.substr(0, sp2);
            if (num.size() == 3 && num[0] >= '1' &&
                std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; }))
                h.Code = (num[0] - '0') * 100 + (num[1] - '0') * 10 + (num[2] - '0');
            if (sp2 != std::string_view::npos) h.Reason = std::string(TrimView(rest.substr(sp2 + 1)));
        }
    } else if (line.empty()) {
        h.Kind = THttpHeaderLine::hlEnd;
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
        h.Kind = THttpHeaderLine::hlField;
        h.Name = std::string(TrimView(line.substr(0, colon)));
        h.Value = std::string(TrimView(line.substr(colon + 1)));
    }
    return h;
}

// Each byte is escaped separately in upper-case hex: "a b" becomes "a%20b", and the bytes C3 A9
// become "%C3%A9". "%" is kept, so text that is already escaped passes unchanged.
std::string EscapeUrlPath(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        bool escape = c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr;
        if (escape) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

// ---- session and connection -------------------------------------------------------------------

std::unique_ptr<THttpSession> THttpSession::Open(std::string_view agent, std::string_view proxy,
                                                 std::string_view proxyBypass) {
    auto s = std::unique_ptr<THttpSession>(new THttpSession());
    s->FAgent = agent;
    s->FProxy = std::string(TrimView(proxy));
    // The bypass list is written with ";" or blanks; the library wants commas.
    std::string bypass;
    std::string item;
    auto flush = [&] {
        if (!item.empty()) {
            if (!bypass.empty()) bypass += ',';
            bypass += item;
            item.clear();
        }
    };
    // Example: "a.example; b.example  c" becomes "a.example,b.example,c". A run of separators adds
    // no empty items because flush skips an empty item.
    for (char c : proxyBypass) {
        if (c == ';' || c == ',' || c == ' ' || c == '\t') flush();
        else item += c;
    }
    flush();
    s->FBypass = bypass;
    return s;
}

std::unique_ptr<THttpConnection> THttpConnection::Open(THttpSession& session, std::string_view host,
                                                       uint16_t port, std::string_view user,
                                                       std::string_view password, bool secure,
                                                       THttpError* error) {
    // These characters would change the meaning of the address when the host is inserted between
    // "://" and ":port", so they are refused. *error is set on both paths, to herNone on success.
    bool bad = host.empty();
    for (char c : host)
        if (c == '/' || c == '\\' || c == '?' || c == '#' || c == '@' || c <= ' ') bad = true;
    if (error) *error = bad ? herBadRequest : herNone;
    if (bad) return nullptr;
    auto c = std::unique_ptr<THttpConnection>(new THttpConnection());
    c->FSession = &session;
    c->FHost = host;
    c->FPort = port;
    c->FUser = user;
    c->FPassword = password;
    c->FSecure = secure;
    return c;
}

// ---- request ----------------------------------------------------------------------------------

struct THttpRequest::Impl {
    // The multi handle is taken once in Open and kept across Sends. Each Send makes its own easy
    // handle.
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    // Records whether easy was added to multi, so DropEasy removes it only then.
    bool inMulti = false;
    // Set by Pump when the library reports this easy handle finished. result then holds its
    // outcome.
    bool done = false;
    bool keep = false;  // the owner did not abort: the handle may serve the next request
    CURLcode result = CURLE_OK;
    bool sent = false;  // a Send succeeded: reads are allowed
    bool followRedirects = true;

    // Body bytes received and not yet read.
    std::string buf;
    // Bytes before pos have already been handed out by Read.
    size_t pos = 0;
    // Set when OnBody refused a piece. Read must resume the transfer before more body can arrive.
    bool paused = false;
    // Set when any body byte of the current answer has arrived. It ends Send's wait.
    bool gotBody = false;

    // The answer being received (the last one after redirects).
    int code = 0;
    std::string version, reason;
    std::vector<std::pair<std::string, std::string>> headers;
    bool headerEnd = false;

    // The library writes its error detail here. Send clears it so an old detail is never reported.
    char errbuf[CURL_ERROR_SIZE] = {0};

    size_t Available() const { return buf.size() - pos; }

    bool HasHeader(std::string_view name) const {
        for (auto& [n, v] : headers)
            if (EqualNoCase(n, name)) return true;
        return false;
    }
    // The header of a final answer is complete (not a 1xx, not a redirect being followed).
    bool FinalHeaderDone() const {
        // An interim 1xx answer such as 100 is followed by another status line, so the end of its
        // header does not count.
        if (!headerEnd || code < 200) return false;
        // A redirect with Location is one the library will follow. Without Location, a 3xx answer
        // is final.
        if (followRedirects && IsRedirect(code) && HasHeader("Location")) return false;
        return true;
    }

    // Returning CURL_WRITEFUNC_PAUSE makes the library keep this piece and deliver it again after
    // curl_easy_pause with CURLPAUSE_CONT, so no bytes are lost. The check comes before appending,
    // so the unread bytes exceed the limit by at most one piece.
    static size_t OnBody(char* p, size_t size, size_t n, void* ud) {
        auto* im = static_cast<Impl*>(ud);
        size_t len = size * n;
        if (im->Available() >= kBufferLimit) {
            im->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Compaction: when everything has been read, the string is emptied; once the read prefix
        // reaches the limit, that prefix is erased. Example: pos 300 KiB in 400 KiB leaves 100 KiB
        // unread, below the limit; the 300 KiB are erased and the piece lands after the remaining
        // 100 KiB.
        if (im->pos == im->buf.size()) {
            im->buf.clear();
            im->pos = 0;
        } else if (im->pos >= kBufferLimit) {
            im->buf.erase(0, im->pos);
            im->pos = 0;
        }
        im->buf.append(p, len);
        im->gotBody = true;
        return len;
    }

    // Called once per header line, including the status line and the empty line, for every answer:
    // interim ones and followed redirects alike.
    static size_t OnHeader(char* p, size_t size, size_t n, void* ud) {
        auto* im = static_cast<Impl*>(ud);
        size_t len = size * n;
        THttpHeaderLine h = ParseHttpHeaderLine(std::string_view(p, len));
        switch (h.Kind) {
        case THttpHeaderLine::hlStatus:
            // A new answer: what came before belonged to an interim answer or a redirect.
            im->headers.clear();
            im->headerEnd = false;
            im->buf.clear();
            im->pos = 0;
            im->gotBody = false;
            im->version = std::move(h.Version);
            im->code = h.Code;
            im->reason = std::move(h.Reason);
            break;
        case THttpHeaderLine::hlEnd:
            im->headerEnd = true;
            break;
        case THttpHeaderLine::hlField:
            im->headers.emplace_back(std::move(h.Name), std::move(h.Value));
            break;
        case THttpHeaderLine::hlOther:
            break;
        }
        return len;
    }

    // The easy handle must leave the multi handle before it is cleaned up. The header list is
    // freed after the easy handle, which refers to it until then.
    void DropEasy() {
        if (easy) {
            if (inMulti) curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
        }
        easy = nullptr;
        inMulti = false;
        if (headerList) curl_slist_free_all(headerList);
        headerList = nullptr;
    }

    // This runs after the body of ~THttpRequest, which has already set keep.
    ~Impl() {
        // A transfer that ended normally leaves its connection in the handle's cache for the
        // next request; one cut short or ended by Abort does not.
        bool reusable = keep && done && result == CURLE_OK;
        DropEasy();
        if (!multi) return;
        if (reusable) ReturnMulti(multi);
        else curl_multi_cleanup(multi);
    }
};

// flags is ignored. Any verb but GET yields null; the multi handle taken here is then destroyed by
// ~Impl, because done is still false.
std::unique_ptr<THttpRequest> THttpRequest::Open(THttpConnection& connection, std::string_view verb,
                                                 std::string_view object, uint32_t /*flags*/) {
    auto r = std::unique_ptr<THttpRequest>(new THttpRequest());
    r->FConnection = &connection;
    r->FVerb = verb.empty() ? std::string("GET") : std::string(verb);
    r->FObject = object;
    r->FImpl = std::make_unique<Impl>();
    r->FImpl->multi = TakeMulti();
    if (!r->FImpl->multi || r->FVerb != "GET") return nullptr;
    return r;
}

// FImpl is destroyed only after this body, so ~Impl sees the keep value set here.
THttpRequest::~THttpRequest() {
    if (FImpl) FImpl->keep = !FAbort;
}

bool THttpRequest::Fail(THttpError e, std::string text) {
    FError = e;
    FErrorText = std::move(text);
    return false;
}

// Example: "X-Range :  bytes=0-99" is stored as "X-Range: bytes=0-99". CR and LF are refused
// because each stored line becomes exactly one header. Lines take effect at the next Send.
bool THttpRequest::AddHeader(std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || line.find('\n') != std::string_view::npos ||
        line.find('\r') != std::string_view::npos || TrimView(line.substr(0, colon)).empty())
        return Fail(herBadRequest, "Ungültige Kopfzeile");
    if (!FExtraHeaders.empty()) FExtraHeaders += '\n';
    // The library wants "Name: value"; the value is sent as given.
    FExtraHeaders += std::string(TrimView(line.substr(0, colon))) + ": " +
                     std::string(TrimView(line.substr(colon + 1)));
    FError = herNone;
    return true;
}

// Runs one non-blocking round, then reads every queued message. Only a DONE message for this
// request's easy handle counts.
bool THttpRequest::Pump() {
    Impl& im = *FImpl;
    int running = 0;
    curl_multi_perform(im.multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(im.multi, &left)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == im.easy) {
            im.done = true;
            im.result = m->data.result;
        }
    }
    return !im.done;
}

bool THttpRequest::Send() {
    Impl& im = *FImpl;
    FError = herNone;
    FErrorText.clear();
    if (FAbort) return Fail(herAborted, "Abgebrochen");
    // Clears everything left by an earlier Send so the request can be sent again from scratch.
    im.DropEasy();
    im.done = false;
    im.result = CURLE_OK;
    im.sent = false;
    im.buf.clear();
    im.pos = 0;
    im.paused = false;
    im.gotBody = false;
    im.code = 0;
    im.version.clear();
    im.reason.clear();
    im.headers.clear();
    im.headerEnd = false;
    im.errbuf[0] = 0;

    THttpConnection& c = *FConnection;
    THttpSession& s = c.Session();
    std::string host = c.Host();
    // An IPv6 literal needs brackets in an address: "::1" becomes "[::1]", and a host already in
    // brackets is left as it is.
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    std::string object = FObject;
    if (object.empty() || object.front() != '/') object = "/" + object;
    std::string url = std::string(c.Secure() ? "https" : "http") + "://" + host + ":" +
                      std::to_string(c.Port()) + EscapeUrlPath(object);

    im.easy = curl_easy_init();
    if (!im.easy) return Fail(herSession, "Kann keine Verbindung anlegen");
    CURL* e = im.easy;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_USERAGENT, s.Agent().c_str());
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // Keeps the library from using signals, which it needs in a program with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // When secure, only https redirects are allowed. A redirect to http then fails with
    // CURLE_UNSUPPORTED_PROTOCOL, which is mapped below to herInsecureRedirect.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, c.Secure() ? "https" : "http,https");
    // A proxy's answer to CONNECT is not passed to OnHeader, so its status line cannot be mistaken
    // for the server's answer.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 64L * 1024);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, im.errbuf);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &im);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &im);
    if (!s.Proxy().empty()) {
        curl_easy_setopt(e, CURLOPT_PROXY, s.Proxy().c_str());
        curl_easy_setopt(e, CURLOPT_NOPROXY, s.ProxyBypass().c_str());
    }
    if (const char* ca = std::getenv("QEL_CA_FILE"); ca && *ca) curl_easy_setopt(e, CURLOPT_CAINFO, ca);
    if (!c.User().empty() || !c.Password().empty()) {
        curl_easy_setopt(e, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(e, CURLOPT_USERNAME, c.User().c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, c.Password().c_str());
    }
    im.headerList = curl_slist_append(nullptr, "Accept: */*");
    size_t start = 0;
    while (start < FExtraHeaders.size()) {
        size_t end = FExtraHeaders.find('\n', start);
        if (end == std::string::npos) end = FExtraHeaders.size();
        im.headerList = curl_slist_append(im.headerList, FExtraHeaders.substr(start, end - start).c_str());
        start = end + 1;
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, im.headerList);

    if (curl_multi_add_handle(im.multi, e) != CURLM_OK) return Fail(herSession, "Kann keine Verbindung anlegen");
    im.inMulti = true;

    // Waits until the first body byte, the final header, or the end of the transfer. Each poll
    // lasts up to 1 s but returns early on socket activity or Abort's wakeup.
    while (!FAbort) {
        Pump();
        if (im.gotBody || im.FinalHeaderDone()) break;
        if (im.done) break;
        curl_multi_poll(im.multi, nullptr, 0, 1000, nullptr);
    }
    char* eff = nullptr;
    // The effective address is recorded even when the request failed or was aborted.
    if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) FEffectiveURL = eff;
    if (FAbort) return Fail(herAborted, "Abgebrochen");
    // The last case accepts a transfer that ended normally with an answer whose header was never
    // seen as final.
    if (im.gotBody || im.FinalHeaderDone() || (im.done && im.result == CURLE_OK && im.code != 0)) {
        im.sent = true;
        return true;
    }
    // The library's own detail is preferred over the generic text for the result code.
    std::string detail = im.errbuf[0] ? std::string(im.errbuf) : std::string(curl_easy_strerror(im.result));
    switch (im.result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
        return Fail(herConnect, "Keine Verbindung: " + detail);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return Fail(herTls, "Sichere Verbindung fehlgeschlagen: " + detail);
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Without secure, the same code means that the address scheme itself was unsupported.
        if (c.Secure()) return Fail(herInsecureRedirect, "Umleitung auf eine ungesicherte Adresse abgelehnt: " + detail);
        return Fail(herBadRequest, detail);
    case CURLE_TOO_MANY_REDIRECTS:
        return Fail(herTooManyRedirects, "Zu viele Umleitungen: " + detail);
    case CURLE_URL_MALFORMAT:
        return Fail(herBadRequest, "Ungültige Adresse: " + detail);
    default:
        return Fail(herTransfer, "Übertragung fehlgeschlagen: " + detail);
    }
}

// The status levels come from the last status line. With no answer (code 0), STATUS_CODE still
// gives "0", but the text and version give false.
bool THttpRequest::Query(uint32_t level, std::string& out) const {
    const Impl& im = *FImpl;
    out.clear();
    switch (level) {
    case HTTP_QUERY_STATUS_CODE:
        out = std::to_string(im.code);
        return true;
    case HTTP_QUERY_STATUS_TEXT:
        if (im.code == 0) return false;
        out = im.reason;
        return true;
    case HTTP_QUERY_VERSION:
        if (im.code == 0) return false;
        out = im.version;
        return true;
    case HTTP_QUERY_REQUEST_METHOD:
        out = FVerb;
        return true;
    default:
        break;
    }
    const char* name = HeaderNameOf(level);
    if (!name) return false;
    // The first field with the name wins. Only fields of the last answer are present, because
    // OnHeader cleared the earlier ones.
    for (auto& [n, v] : im.headers)
        if (EqualNoCase(n, name)) {
            out = v;
            return true;
        }
    return false;
}

// Requires a successful Send. A count of 0 returns 0, the same value as the end of the body.
int64_t THttpRequest::Read(void* buffer, size_t count) {
    Impl& im = *FImpl;
    if (!im.sent) {
        Fail(herBadRequest, "Anfrage nicht gesendet");
        return -1;
    }
    if (count == 0) return 0;
    while (im.Available() == 0) {
        if (FAbort) {
            Fail(herAborted, "Abgebrochen");
            return -1;
        }
        // Resuming may deliver the held piece right away; the loop checks again without waiting.
        if (im.paused) {
            im.paused = false;
            curl_easy_pause(im.easy, CURLPAUSE_CONT);
            continue;
        }
        if (im.done) {
            // The transfer ended normally and everything has been read: the end of the body.
            if (im.result == CURLE_OK) return 0;
            std::string detail = im.errbuf[0] ? std::string(im.errbuf) : std::string(curl_easy_strerror(im.result));
            Fail(herTransfer, "Übertragung fehlgeschlagen: " + detail);
            return -1;
        }
        Pump();
        // Waits only when nothing has arrived, the transfer is still running, and nothing is held
        // back by a pause.
        if (im.Available() == 0 && !im.done && !im.paused)
            curl_multi_poll(im.multi, nullptr, 0, 1000, nullptr);
    }
    size_t n = std::min(count, im.Available());
    std::memcpy(buffer, im.buf.data() + im.pos, n);
    im.pos += n;
    return int64_t(n);
}

// The flag is atomic. The wakeup interrupts a curl_multi_poll in Send or Read on another thread,
// which then sees the flag at once instead of after up to 1 s.
void THttpRequest::Abort() {
    FAbort = true;
    if (FImpl && FImpl->multi) curl_multi_wakeup(FImpl->multi);
}

}  // namespace platform
