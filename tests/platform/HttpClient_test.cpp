// The HTTP client against nginx on loopback: the request sequence and the header queries, a range
// request, redirects (followed, endless, leaving https), certificate checks, and a blocked request
// ended from another thread.
#include <gtest/gtest.h>

#include <thread>

#include "download/HttpServers.h"
#include "platform/HttpClient.h"

using namespace platform;
using dltest::Pattern;

namespace {

// The fixture shares one nginx server across every test in the suite, while each call to Sent
// replaces the fixture's session and connection, so each test checks a request before it makes the
// next one.
class HttpClientTest : public ::testing::Test {
protected:
    // Runs once before the first test and starts the server with the 100000-byte pattern file that
    // the body checks read back.
    static void SetUpTestSuite() {
        web = new dltest::Nginx();
        web->Put("files/data.bin", Pattern(100000));
    }
    // Runs once after the last test and stops the shared server.
    static void TearDownTestSuite() { delete web; }

    // Session, connection and a sent request for `object`.
    std::unique_ptr<THttpRequest> Sent(const std::string& object, bool secure = false,
                                       const std::string& range = {}) {
        session = THttpSession::Open("QEL ZuZezerori HTTP");
        // The port follows `secure`: the TLS port for https and the plain port otherwise.
        connection = THttpConnection::Open(*session, "127.0.0.1", uint16_t(secure ? web->sslPort : web->port),
                                           "", "", secure);
        auto r = THttpRequest::Open(*connection, "GET", object);
        // An empty range adds no header, and a non-empty one must be a whole "Name:value" line,
        // which AddHeader is expected to accept.
        if (!range.empty()) {
            EXPECT_TRUE(r->AddHeader(range));
        }
        // Send's result is not checked here, because callers judge the outcome through LastError
        // and the status queries.
        r->Send();
        return r;
    }
    static std::string Q(THttpRequest& r, uint32_t level) {
        std::string v;
        return r.Query(level, v) ? v : "<none>";
    }
    // Reads at most `piece` bytes per call and stops at the first result of zero or less, so the
    // whole body ends up in one string.
    static std::string Body(THttpRequest& r, size_t piece) {
        std::string all;
        std::vector<char> buf(piece);
        for (int64_t n; (n = r.Read(buf.data(), piece)) > 0;) all.append(buf.data(), size_t(n));
        return all;
    }

    static dltest::Nginx* web;
    std::unique_ptr<THttpSession> session;
    std::unique_ptr<THttpConnection> connection;
};
dltest::Nginx* HttpClientTest::web = nullptr;

TEST_F(HttpClientTest, HeaderQueriesAndASequentialBody) {
    auto r = Sent("/files/data.bin");
    // ASSERT ends the test when the request fails and prints the client's own error text.
    ASSERT_EQ(r->LastError(), herNone) << r->ErrorText();
    EXPECT_EQ(Q(*r, HTTP_QUERY_STATUS_CODE), "200");
    EXPECT_EQ(Q(*r, HTTP_QUERY_STATUS_TEXT), "OK");
    EXPECT_EQ(Q(*r, HTTP_QUERY_VERSION), "HTTP/1.1");
    EXPECT_EQ(Q(*r, HTTP_QUERY_CONTENT_LENGTH), "100000");
    EXPECT_EQ(Q(*r, HTTP_QUERY_REQUEST_METHOD), "GET");
    // rfind at position 0 checks only that the Server header starts with "nginx", whatever follows
    // it.
    EXPECT_EQ(Q(*r, HTTP_QUERY_SERVER).rfind("nginx", 0), 0u);
    EXPECT_EQ(Q(*r, HTTP_QUERY_ACCEPT_RANGES), "bytes");
    EXPECT_EQ(Q(*r, HTTP_QUERY_CONTENT_RANGE), "<none>");  // a query that finds nothing fails
    EXPECT_TRUE(Body(*r, 1000) == Pattern(100000));
    // Once the body is exhausted, a further Read returns 0 even with a null buffer.
    EXPECT_EQ(r->Read(nullptr, 10), 0);

    // Starting at 95904 leaves 100000 - 95904 = 4096 bytes, so the 206 answer reports the range
    // 95904-99999.
    auto part = Sent("/files/data.bin", false, "Range:bytes=95904-");
    EXPECT_EQ(Q(*part, HTTP_QUERY_STATUS_CODE), "206");
    EXPECT_EQ(Q(*part, HTTP_QUERY_CONTENT_RANGE), "bytes 95904-99999/100000");
    // The 4096-byte remainder fits in a single 65536-byte read.
    EXPECT_TRUE(Body(*part, 65536) == Pattern(100000, 95904));
    EXPECT_FALSE(part->AddHeader("no colon here"));
}

TEST_F(HttpClientTest, RedirectsAreFollowedButNotEndlesslyNorOutOfHttps) {
    // The test expects the client to follow the server's redirect for this path, ending with
    // status 200 and the full pattern.
    auto moved = Sent("/old.bin");
    EXPECT_EQ(Q(*moved, HTTP_QUERY_STATUS_CODE), "200");
    EXPECT_TRUE(Body(*moved, 4096) == Pattern(100000));

    // A redirect chain that never ends stops with herTooManyRedirects instead of going on forever.
    auto loop = Sent("/loop.bin");
    EXPECT_EQ(loop->LastError(), herTooManyRedirects);

    // The client takes its trusted CA file from QEL_CA_FILE, and the overwrite flag 1 replaces any
    // earlier value.
    setenv("QEL_CA_FILE", web->caFile.c_str(), 1);
    auto down = Sent("/tohttp.bin", true);
    EXPECT_EQ(down->LastError(), herInsecureRedirect);
    auto secure = Sent("/files/data.bin", true);
    EXPECT_EQ(Q(*secure, HTTP_QUERY_STATUS_CODE), "200");
    // A CA that did not sign the server's certificate makes the TLS check fail.
    setenv("QEL_CA_FILE", web->otherCaFile.c_str(), 1);
    auto untrusted = Sent("/files/data.bin", true);
    // Cleared right after the last https request, so later tests see no CA override.
    unsetenv("QEL_CA_FILE");
    EXPECT_EQ(untrusted->LastError(), herTls);
    // No answer was read, so the status code query yields "0" instead of failing.
    EXPECT_EQ(Q(*untrusted, HTTP_QUERY_STATUS_CODE), "0");
}

TEST_F(HttpClientTest, AbortEndsASendThatWaitsForAnAnswer) {
    // A listener that takes the request and never answers.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so the system picks a free one, which getsockname
    // reads back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

    session = THttpSession::Open("QEL ZuZezerori HTTP");
    // ntohs turns the network-order port into the host-order value the connection takes.
    connection = THttpConnection::Open(*session, "127.0.0.1", ntohs(a.sin_port), "", "", false);
    auto r = THttpRequest::Open(*connection, "GET", "/never.bin");
    int c = -1;
    // The thread accepts the connection and reads until the blank line that ends the request
    // headers, so Abort comes only after the whole request has been sent.
    std::thread aborter([&] {
        c = ::accept(listener, nullptr, nullptr);
        std::string got;
        char buf[512];
        while (got.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            // A closed or failed receive ends the loop, so Abort still runs and Send cannot hang.
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
        r->Abort();  // the request has arrived: Send is waiting for the answer
    });
    // Send blocks on this thread until Abort from the other thread ends it, and then returns
    // false.
    EXPECT_FALSE(r->Send());
    // Joined before the sockets are closed, so the thread no longer uses `c`.
    aborter.join();
    ::close(c);
    ::close(listener);
    EXPECT_EQ(r->LastError(), herAborted);
}

}  // namespace

// The header lines of an answer as the client reads them, including a status code that does not
// fit (it once overflowed the number it was summed into).
TEST(HttpHeaderLine, StatusLinesFieldsAndTheEnd) {
    using K = THttpHeaderLine;
    // A code that is too large, contains a non-digit or starts with 0 (as in "020") is expected to
    // come out as 0, while the version and reason are still kept.
    struct {
        const char* line;
        K::TKind kind;
        int code;
        const char* a;  // version or name
        const char* b;  // reason or value
    } cases[] = {
        {"HTTP/1.1 206 Partial Content\r\n", K::hlStatus, 206, "HTTP/1.1", "Partial Content"},
        {"HTTP/2 200\r\n", K::hlStatus, 200, "HTTP/2", ""},
        {"HTTP/1.1 99999999999999999999 Big\r\n", K::hlStatus, 0, "HTTP/1.1", "Big"},
        {"HTTP/1.1 2x0 Odd\r\n", K::hlStatus, 0, "HTTP/1.1", "Odd"},
        {"HTTP/1.1 020 OK\r\n", K::hlStatus, 0, "HTTP/1.1", "OK"},
        {"HTTP/1.1\r\n", K::hlStatus, 0, "HTTP/1.1", ""},
        {"Content-Range:  bytes 100-2699/2700 \r\n", K::hlField, 0, "Content-Range", "bytes 100-2699/2700"},
        {"Location:http://h/a:b\r\n", K::hlField, 0, "Location", "http://h/a:b"},
        {"\r\n", K::hlEnd, 0, "", ""},
        {"no colon here\r\n", K::hlOther, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Surrounding spaces are trimmed from a field value, as the Content-Range case with two
        // leading spaces and one trailing space shows, and only the first colon splits a field, as
        // the Location case shows.
        const K h = ParseHttpHeaderLine(c.line);
        EXPECT_EQ(h.Kind, c.kind);
        EXPECT_EQ(h.Code, c.code);
        EXPECT_EQ(h.Kind == K::hlStatus ? h.Version : h.Name, c.a);
        EXPECT_EQ(h.Kind == K::hlStatus ? h.Reason : h.Value, c.b);
    }
}
