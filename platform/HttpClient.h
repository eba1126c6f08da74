// The HTTP client of the download engine: a session, a connection to a host, a GET request with
// added header lines, its sending, header queries by information level and the sequential reading
// of the body, over libcurl (only this layer sees its headers).
//
// Conventions:
// - Each step is an object; closing a handle is destroying it. A request keeps a pointer to its
//   connection and the connection to its session: close them in the order request, connection,
//   session.
// - Calls that can fail return false (Read: -1) and leave the reason in LastError() (a kind) and
//   ErrorText() (a German text with the client's own detail); nothing raises.
// - Redirects (301, 302, 303, 307, 308) are followed inside Send, at most 10; the headers and body
//   are those of the last answer. A redirect from https to another scheme is refused
//   (herInsecureRedirect). Credentials go only to the host they were given for.
// - https is verified against the system's certificate store, or against the file that the
//   environment variable QEL_CA_FILE names; a certificate that does not verify is herTls. There is
//   no way to switch verification off.
// - Proxies: the session's named proxy and bypass list; without one the usual http_proxy,
//   https_proxy and no_proxy variables apply.
// - No time-outs besides the connect time-out of the library's default: a request that hangs is
//   ended from another thread with Abort.
// - Connections are kept alive and reused: a request that ended normally leaves its connection
//   in a small process-wide pool, and a later request to the same server (with the same proxy,
//   credentials and certificate settings) takes it instead of connecting again. A request cut
//   short or aborted leaves nothing behind.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

// Header information levels (the numbers of the Windows client).
constexpr uint32_t HTTP_QUERY_CONTENT_TYPE = 1, HTTP_QUERY_CONTENT_DESCRIPTION = 4,
                   HTTP_QUERY_CONTENT_LENGTH = 5, HTTP_QUERY_ALLOW = 7, HTTP_QUERY_PUBLIC = 8,
                   HTTP_QUERY_LAST_MODIFIED = 11, HTTP_QUERY_URI = 13, HTTP_QUERY_VERSION = 18,
                   HTTP_QUERY_STATUS_CODE = 19, HTTP_QUERY_STATUS_TEXT = 20,
                   HTTP_QUERY_SERVER = 37, HTTP_QUERY_ACCEPT_RANGES = 42,
                   HTTP_QUERY_REQUEST_METHOD = 45, HTTP_QUERY_CONTENT_RANGE = 53,
                   HTTP_QUERY_ETAG = 54;

// Request flag: fetch from the server, never from a cache (the client keeps none anyway).
constexpr uint32_t INTERNET_FLAG_RELOAD = 0x80000000u;

enum THttpError {
    herNone = 0,
    herSession,           // the session cannot be made
    herBadRequest,        // a malformed host, object or header line
    herConnect,           // no connection (refused, unreachable, name not found)
    herTls,               // the secure connection failed or the certificate did not verify
    herInsecureRedirect,  // a redirect would leave https
    herTooManyRedirects,
    herAborted,           // Abort was called
    herTransfer,          // the connection broke while sending or receiving
};

class THttpSession {
public:
    // Agent name; a named proxy ("host:port", empty: the environment's) and its bypass list
    // (host names separated by ";", "," or blanks).
    static std::unique_ptr<THttpSession> Open(std::string_view agent, std::string_view proxy = {},
                                              std::string_view proxyBypass = {});
    const std::string& Agent() const { return FAgent; }
    const std::string& Proxy() const { return FProxy; }
    const std::string& ProxyBypass() const { return FBypass; }

private:
    std::string FAgent, FProxy, FBypass;
};

class THttpConnection {
public:
    // A connection to host:port; secure = https. Empty user name and password: no credentials.
    // Fails (herBadRequest) only for an empty or malformed host; the network is touched by Send.
    static std::unique_ptr<THttpConnection> Open(THttpSession& session, std::string_view host,
                                                 uint16_t port, std::string_view user,
                                                 std::string_view password, bool secure,
                                                 THttpError* error = nullptr);
    THttpSession& Session() const { return *FSession; }
    const std::string& Host() const { return FHost; }
    uint16_t Port() const { return FPort; }
    bool Secure() const { return FSecure; }
    const std::string& User() const { return FUser; }
    const std::string& Password() const { return FPassword; }

private:
    THttpSession* FSession = nullptr;
    std::string FHost, FUser, FPassword;
    uint16_t FPort = 80;
    bool FSecure = false;
};

class THttpRequest {
public:
    // A request for `object` (a path on the host, with query; characters that may not stand in
    // an address are escaped when sent). Verb "GET" only; version "HTTP/1.1"; accept "*/*".
    static std::unique_ptr<THttpRequest> Open(THttpConnection& connection, std::string_view verb,
                                              std::string_view object, uint32_t flags = 0);
    ~THttpRequest();
    THttpRequest(const THttpRequest&) = delete;
    THttpRequest& operator=(const THttpRequest&) = delete;

    // Adds one header line "Name:value" (blanks after the colon optional). herBadRequest when it
    // has no colon, no name, or a line break.
    bool AddHeader(std::string_view line);
    // Sends the request and waits for the final answer's header; true when one arrived (whatever
    // its status). May be called again: the request is then sent anew.
    bool Send();
    // The header of the last answer by information level; false (and out empty) when the answer
    // has no such header. STATUS_CODE gives "0" while no answer arrived; VERSION "HTTP/1.1";
    // REQUEST_METHOD the verb.
    bool Query(uint32_t level, std::string& out) const;
    // Reads up to `count` bytes of the body, waiting until at least one arrived: the count read,
    // 0 at the end of the body, -1 when the transfer failed (LastError).
    int64_t Read(void* buffer, size_t count);
    // Ends a Send or Read running in another thread (they fail with herAborted), and every later
    // one. Safe from any thread while the request exists.
    void Abort();

    THttpError LastError() const { return FError; }
    const std::string& ErrorText() const { return FErrorText; }
    // The address the last Send ended at (after redirects).
    const std::string& EffectiveURL() const { return FEffectiveURL; }

private:
    struct Impl;
    THttpRequest() = default;
    bool Fail(THttpError e, std::string text);
    bool Pump();  // one round of the transfer; false when it ended

    THttpConnection* FConnection = nullptr;
    std::string FVerb, FObject;
    std::string FExtraHeaders;  // "\n"-separated
    std::unique_ptr<Impl> FImpl;
    THttpError FError = herNone;
    std::string FErrorText, FEffectiveURL;
    std::atomic<bool> FAbort{false};
};

// One line of an answer's header as the client reads it: a status line ("HTTP/1.1 206 Partial
// Content"), the empty line that ends a header, a field "Name: value", or anything else (ignored).
// Blanks and the line break around the parts are removed. A status line whose code is not three
// digits from 100 up has code 0.
struct THttpHeaderLine {
    enum TKind { hlOther, hlStatus, hlEnd, hlField } Kind = hlOther;
    int Code = 0;
    std::string Version, Reason;  // of a status line
    std::string Name, Value;      // of a field
};
THttpHeaderLine ParseHttpHeaderLine(std::string_view line);

// Percent-escapes what may not stand in an address (blanks, control and non-ASCII bytes,
// " < > \ ^ ` { | }); "%" and everything else is kept.
std::string EscapeUrlPath(std::string_view s);

}  // namespace platform
