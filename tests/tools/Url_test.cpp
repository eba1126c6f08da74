// Tests of the URL helpers: splitting, building, resolving links, and odd input never failing.
#include <gtest/gtest.h>

#include <random>
#include "tools/QELTools.h"

using namespace qel;

namespace {

struct Parts {
    std::string server, dir, file, user, pass, port, proto, query;
};

Parts Split(std::string_view url) {
    Parts p;
    ExtractURL(url, p.server, p.dir, p.file, p.user, p.pass, p.port, p.proto, p.query);
    return p;
}

}  // namespace

TEST(Url, ExtractUrlSplitsAllEightParts) {
    Parts p = Split("ftp://anna:s3cret@files.example.org:21/pub/a/file.zip");
    EXPECT_EQ(p.proto, "ftp");
    EXPECT_EQ(p.user, "anna");
    EXPECT_EQ(p.pass, "s3cret");
    EXPECT_EQ(p.server, "files.example.org");
    EXPECT_EQ(p.port, "21");
    EXPECT_EQ(p.dir, "pub/a");
    EXPECT_EQ(p.file, "file.zip");
    EXPECT_EQ(p.query, "");

    p = Split("http://host/file.html?x=1");
    EXPECT_EQ(p.server, "host");
    EXPECT_EQ(p.dir, "");
    EXPECT_EQ(p.file, "file.html");
    EXPECT_EQ(p.query, "x=1");

    p = Split("http://host/a/b/?q=1/2");
    EXPECT_EQ(p.dir, "a/b");
    EXPECT_EQ(p.file, "");
    EXPECT_EQ(p.query, "q=1/2");
}

TEST(Url, ExtractUrlHostAndPortForms) {
    Parts p = Split("host");
    EXPECT_EQ(p.server, "host");
    EXPECT_EQ(p.port + p.dir + p.file + p.user + p.pass + p.proto + p.query, "");

    p = Split("host:8080");
    EXPECT_EQ(p.server, "host");
    EXPECT_EQ(p.port, "8080");
    EXPECT_EQ(p.dir + p.file, "");

    // The port loses a query that follows it directly; the query is still reported.
    p = Split("host:8080?a=b");
    EXPECT_EQ(p.port, "8080");
    EXPECT_EQ(p.query, "a=b");

    // A colon after the first "/" is not a port: the whole text is the server.
    p = Split("host/path:with-colon");
    EXPECT_EQ(p.server, "host/path:with-colon");
    EXPECT_EQ(p.port + p.dir + p.file, "");

    // A user without a password stays part of the host text.
    p = Split("http://user@host/x");
    EXPECT_EQ(p.user, "");
    EXPECT_EQ(p.server, "user@host");
    EXPECT_EQ(p.file, "x");

    // An empty password before "@".
    p = Split("ftp://user:@host/d/f");
    EXPECT_EQ(p.user, "user");
    EXPECT_EQ(p.pass, "");
    EXPECT_EQ(p.server, "host");
}

TEST(Url, ShortOverloadsGiveTheLeadingPartsAndClearThem) {
    const char* url = "ftp://u:p@h:2121/d1/d2/f.bin?z";
    std::string s = "old", d = "old", f = "old", u = "old", pw = "old", po = "old", pr = "old";
    ExtractURL(url, s, d, f);
    EXPECT_EQ(s + "|" + d + "|" + f, "h|d1/d2|f.bin");
    ExtractURL(url, s, d, f, u);
    EXPECT_EQ(u, "u");
    ExtractURL(url, s, d, f, u, pw);
    EXPECT_EQ(pw, "p");
    ExtractURL(url, s, d, f, u, pw, po);
    EXPECT_EQ(po, "2121");
    ExtractURL(url, s, d, f, u, pw, po, pr);
    EXPECT_EQ(pr, "ftp");
    EXPECT_EQ(ExtractServerName(url), "h");

    ExtractURL("", s, d, f, u, pw, po, pr);
    EXPECT_EQ(s + d + f + u + pw + po + pr, "");
}

TEST(Url, CreateUrlBuildsFromParts) {
    EXPECT_EQ(CreateURL("host", "", ""), "host");
    EXPECT_EQ(CreateURL("host", "", "", "user", ""), "user:@host");
    EXPECT_EQ(CreateURL("host", "", "", "", "secret"), "host");  // a password needs a user
    EXPECT_EQ(CreateURL("", "dir", "file", "u", "p", "21", "ftp", "q"), "");
    EXPECT_EQ(CreateURL("host/", "a/b/", "f.zip/", "", "", "", "http", ""), "http://host/a/b/f.zip");
    EXPECT_EQ(CreateURL("h", "d", "f", "u", "p", "8080", "http", "x=1"), "http://u:p@h:8080/d/f?x=1");

    // Extract and Create are inverse for well-formed parts.
    const char* url = "ftp://anna:pw@srv:21/pub/sub/pkg.pak.exe?v=2";
    Parts p = Split(url);
    EXPECT_EQ(CreateURL(p.server, p.dir, p.file, p.user, p.pass, p.port, p.proto, p.query), url);
}

TEST(Url, RelativeLinksResolveAgainstThePage) {
    const char* base = "http://h/a/b/page.html";
    EXPECT_EQ(RelativeToAbsoluteURL(base, "../c/x.zip"), "http://h/a/c/x.zip");
    EXPECT_EQ(RelativeToAbsoluteURL(base, "./x.zip"), "http://h/a/b/x.zip");
    EXPECT_EQ(RelativeToAbsoluteURL(base, "x.zip"), "http://h/a/b/x.zip");
    EXPECT_EQ(RelativeToAbsoluteURL(base, "sub/x.zip"), "http://h/a/b/sub/x.zip");
    EXPECT_EQ(RelativeToAbsoluteURL(base, "/x.zip"), "http://h/x.zip");
    EXPECT_EQ(RelativeToAbsoluteURL(base, "/d/x.zip?k=v"), "http://h/d/x.zip?k=v");
    EXPECT_EQ(RelativeToAbsoluteURL(base, "../../x.zip"), "http://h/x.zip");
    // Climbing above the root stays at the root.
    EXPECT_EQ(RelativeToAbsoluteURL(base, "../../../../x.zip"), "http://h/x.zip");
    EXPECT_EQ(RelativeToAbsoluteURL(base, "./../c/./y.zip"), "http://h/a/c/./y.zip");

    // Absolute links and empty links.
    EXPECT_EQ(RelativeToAbsoluteURL(base, "www.other.org/f.zip"), "www.other.org/f.zip");
    EXPECT_EQ(RelativeToAbsoluteURL(base, "ftp://x/y.zip"), "ftp://x/y.zip");
    EXPECT_EQ(RelativeToAbsoluteURL(base, ""), base);
    // "WWW." is not the absolute marker (exact case).
    EXPECT_EQ(RelativeToAbsoluteURL("http://h/", "WWW.x.org"), "http://h/WWW.x.org");

    // The last part of a base without trailing "/" is a file name.
    EXPECT_EQ(RelativeToAbsoluteURL("http://h/dir", "x.zip"), "http://h/x.zip");
    EXPECT_EQ(RelativeToAbsoluteURL("http://h/dir/", "x.zip"), "http://h/dir/x.zip");

    // Log-in and port come from the base; its query does not.
    EXPECT_EQ(RelativeToAbsoluteURL("ftp://u:p@h:2121/pub/index.html?s=1", "../f.zip"),
              "ftp://u:p@h:2121/f.zip");
    EXPECT_EQ(RelativeToAbsoluteURL("http://h:8080/a/p.html", "/r.zip"), "http://h:8080/r.zip");
    // A base without protocol gives a result without one.
    EXPECT_EQ(RelativeToAbsoluteURL("h/a/p.html", "x.zip"), "h/a/x.zip");
}

TEST(Url, UnixFileNameAndPath) {
    EXPECT_EQ(ExtractFileNameUnix("pub/a/file.zip"), "file.zip");
    EXPECT_EQ(ExtractFilePathUnix("pub/a/file.zip"), "pub/a/");
    EXPECT_EQ(ExtractFileNameUnix("host:file"), "file");
    EXPECT_EQ(ExtractFilePathUnix("host:file"), "host:");
    EXPECT_EQ(ExtractFileNameUnix("plain"), "plain");
    EXPECT_EQ(ExtractFilePathUnix("plain"), "");
    EXPECT_EQ(ExtractFileNameUnix("dir/"), "");
    EXPECT_EQ(ExtractFilePathUnix(""), "");
}

TEST(Url, OddInputNeverFails) {
    std::mt19937 rng(4711);
    const std::string alphabet = "/:@?.ab=w%";
    for (int round = 0; round < 20000; ++round) {
        std::string s(rng() % 24, ' ');
        for (char& c : s) c = alphabet[rng() % alphabet.size()];
        Parts p = Split(s);
        // Every part is a piece of the input (nothing invented, nothing decoded).
        for (const std::string* part : {&p.server, &p.dir, &p.file, &p.user, &p.pass, &p.port,
                                        &p.proto, &p.query})
            ASSERT_NE(s.find(*part), std::string::npos) << s;
        ASSERT_EQ(ExtractFilePathUnix(s) + ExtractFileNameUnix(s), s);
        std::string t(rng() % 16, ' ');
        for (char& c : t) c = alphabet[rng() % alphabet.size()];
        std::string r = RelativeToAbsoluteURL(s, t);
        ASSERT_EQ(r.find("qel-link-placeholder"), std::string::npos) << s << " + " << t;
        CreateURL(p.server, p.dir, p.file, p.user, p.pass, p.port, p.proto, p.query);
    }
}
