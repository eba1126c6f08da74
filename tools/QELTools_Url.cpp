// QELTools: URL helpers (split, build, resolve). Every rule is a plain text search on the first
// or last occurrence of a separator, so odd input gives odd parts and never an error.
#include "tools/QELTools_Url.h"

namespace qel {

namespace {

// Host name that only serves to split a link with ExtractURL; it never reaches a result.
constexpr std::string_view kPlaceholderHost = "qel-link-placeholder.invalid";

// One trailing "/" removed (the "/" form of BSN).
std::string_view WithoutTrailingSlash(std::string_view s) {
    // Only one slash is removed: "a//" becomes "a/".
    if (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

// Splits a path into Dir (before the last "/") and FileName (after it), after dropping anything
// from its first "?".
void SplitPath(std::string_view path, std::string& dir, std::string& fileName) {
    // Example: "a/b/c.html?x=1" gives Dir "a/b" and FileName "c.html". "c.html" gives an empty
    // Dir, and "a/" gives Dir "a" with an empty FileName.
    size_t q = path.find('?');
    if (q != std::string_view::npos) path = path.substr(0, q);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        dir.clear();
        fileName.assign(path);
    } else {
        dir.assign(path.substr(0, slash));
        fileName.assign(path.substr(slash + 1));
    }
}

}  // namespace

std::string CreateURL(std::string_view Server, std::string_view Dir, std::string_view FileName,
                      std::string_view User, std::string_view Password, std::string_view Port,
                      std::string_view Protocol, std::string_view Query) {
    Server = WithoutTrailingSlash(Server);
    Dir = WithoutTrailingSlash(Dir);
    FileName = WithoutTrailingSlash(FileName);
    // Without a server the result is empty, whatever the other parts hold.
    if (Server.empty()) return {};

    std::string url;
    if (!Protocol.empty()) {
        url.append(Protocol);
        url.append("://");
    }
    if (!User.empty()) {
        url.append(User);
        url.push_back(':');
        url.append(Password);  // empty password: the user is followed by ":@"
        url.push_back('@');
    }
    url.append(Server);
    if (!Port.empty()) {
        url.push_back(':');
        url.append(Port);
    }
    if (!Dir.empty()) {
        url.push_back('/');
        url.append(Dir);
    }
    if (!FileName.empty()) {
        url.push_back('/');
        url.append(FileName);
    }
    if (!Query.empty()) {
        url.push_back('?');
        url.append(Query);
    }
    return url;
}

void ExtractURL(std::string_view URL, std::string& Server, std::string& Dir, std::string& FileName,
                std::string& User, std::string& Password, std::string& Port, std::string& Protocol,
                std::string& Query) {
    // Every output is cleared first, so a part absent from the URL comes back empty rather than
    // keeping the caller's text.
    Server.clear();
    Dir.clear();
    FileName.clear();
    User.clear();
    Password.clear();
    Port.clear();
    Protocol.clear();
    Query.clear();

    std::string_view s = URL;
    constexpr auto npos = std::string_view::npos;

    // Protocol: everything before the first "://".
    size_t scheme = s.find("://");
    if (scheme != npos) {
        Protocol.assign(s.substr(0, scheme));
        s.remove_prefix(scheme + 3);
    }

    // Log-in: "user:password@" when the first "@" follows the first ":". A user without a
    // password (user@host) stays part of the host text.
    {
        size_t c = s.find(':');
        size_t a = s.find('@');
        // Example: in "user@host:21" the "@" stands before the ":", so no log-in is taken. Server
        // becomes "user@host" and Port becomes "21".
        if (c != npos && a != npos && a > c) {
            User.assign(s.substr(0, c));
            Password.assign(s.substr(c + 1, a - c - 1));
            s.remove_prefix(a + 1);
        }
    }

    // Host, port and path.
    size_t c = s.find(':');
    size_t sl = s.find('/');
    // Example: "host:8080/a/b.html?q=1" gives Server "host", Port "8080", Dir "a", FileName
    // "b.html" and, below, Query "q=1".
    if (c != npos && sl != npos && sl > c) {
        Server.assign(s.substr(0, c));
        Port.assign(s.substr(c + 1, sl - c - 1));
        SplitPath(s.substr(sl + 1), Dir, FileName);
    } else if (c == npos && sl != npos) {
        Server.assign(s.substr(0, sl));
        SplitPath(s.substr(sl + 1), Dir, FileName);
    } else if (c != npos && sl == npos) {
        Server.assign(s.substr(0, c));
        std::string_view port = s.substr(c + 1);
        size_t q = port.find('?');
        // A query directly after the port, as in "host:80?x", is cut off, leaving Port "80".
        if (q != npos) port = port.substr(0, q);
        Port.assign(port);
    } else {
        // Neither separator, or the first "/" stands before the first ":".
        Server.assign(s);
    }

    // Query: after the first "?".
    size_t q = s.find('?');
    // The query is searched in the whole text left after the log-in, independently of the branch
    // taken above.
    if (q != npos) Query.assign(s.substr(q + 1));
}

void ExtractURL(std::string_view URL, std::string& Server, std::string& Dir, std::string& FileName) {
    std::string u, pw, port, proto, query;
    // The unwanted parts go into locals and are dropped. The same holds for the other short
    // overloads.
    ExtractURL(URL, Server, Dir, FileName, u, pw, port, proto, query);
}

void ExtractURL(std::string_view URL, std::string& Server, std::string& Dir, std::string& FileName,
                std::string& User) {
    std::string pw, port, proto, query;
    ExtractURL(URL, Server, Dir, FileName, User, pw, port, proto, query);
}

void ExtractURL(std::string_view URL, std::string& Server, std::string& Dir, std::string& FileName,
                std::string& User, std::string& Password) {
    std::string port, proto, query;
    ExtractURL(URL, Server, Dir, FileName, User, Password, port, proto, query);
}

void ExtractURL(std::string_view URL, std::string& Server, std::string& Dir, std::string& FileName,
                std::string& User, std::string& Password, std::string& Port) {
    std::string proto, query;
    ExtractURL(URL, Server, Dir, FileName, User, Password, Port, proto, query);
}

void ExtractURL(std::string_view URL, std::string& Server, std::string& Dir, std::string& FileName,
                std::string& User, std::string& Password, std::string& Port,
                std::string& Protocol) {
    std::string query;
    ExtractURL(URL, Server, Dir, FileName, User, Password, Port, Protocol, query);
}

std::string ExtractServerName(std::string_view URL) {
    std::string server, dir, file;
    ExtractURL(URL, server, dir, file);
    return server;
}

std::string RelativeToAbsoluteURL(std::string_view BaseURL, std::string_view Link) {
    if (Link.empty()) return std::string(BaseURL);
    if (Link.substr(0, 4) == "www." || Link.find("://") != std::string_view::npos)
        return std::string(Link);

    std::string bServer, bDir, bFile, bUser, bPass, bPort, bProto, bQuery;
    ExtractURL(BaseURL, bServer, bDir, bFile, bUser, bPass, bPort, bProto, bQuery);

    std::string lServer, lDir, lFile, lUser, lPass, lPort, lProto, lQuery;
    // The placeholder host lets ExtractURL split the link as a path, so its Dir, FileName, Port
    // and Query can be taken while the server comes from the base.
    std::string probe = "http://";
    probe.append(kPlaceholderHost);
    if (Link.front() == '/') {
        // Relative to the server root.
        probe.append(Link);
        ExtractURL(probe, lServer, lDir, lFile, lUser, lPass, lPort, lProto, lQuery);
        return CreateURL(bServer, lDir, lFile, bUser, bPass, lPort.empty() ? bPort : lPort, bProto,
                         lQuery);
    }

    // Relative to the base's folder: "./" stays, each "../" climbs one level.
    probe.push_back('/');
    probe.append(Link);
    ExtractURL(probe, lServer, lDir, lFile, lUser, lPass, lPort, lProto, lQuery);
    std::string dir(WithoutTrailingSlash(bDir));
    std::string_view rest = lDir;
    std::string restBuf;
    // The appended "/" lets a final ".." match the "../" test. For "../x.html", lDir is "..", and
    // rest becomes "../".
    if (!lDir.empty()) {
        restBuf = lDir + "/";
        rest = restBuf;
    }
    while (!rest.empty()) {
        if (rest.substr(0, 2) == "./") {
            rest.remove_prefix(2);
        } else if (rest.substr(0, 3) == "../") {
            rest.remove_prefix(3);
            // Example: dir "a/b" becomes "a". Climbing from "a" gives "", and further "../" stay
            // at the server root.
            dir = std::string(WithoutTrailingSlash(ExtractFilePathUnix(dir)));
        } else {
            // Only leading "./" and "../" are consumed. Later ones stay in the path as plain text.
            break;
        }
    }
    std::string newDir = dir;
    if (!newDir.empty()) newDir.push_back('/');
    newDir.append(rest);
    return CreateURL(bServer, newDir, lFile, bUser, bPass, lPort.empty() ? bPort : lPort, bProto,
                     lQuery);
}

std::string ExtractFileNameUnix(std::string_view Path) {
    // Splits at the last "/" or ":", so "c:foo" gives "foo". Text without either separator is
    // returned whole.
    size_t p = Path.find_last_of("/:");
    if (p == std::string_view::npos) return std::string(Path);
    return std::string(Path.substr(p + 1));
}

std::string ExtractFilePathUnix(std::string_view Path) {
    size_t p = Path.find_last_of("/:");
    if (p == std::string_view::npos) return {};
    // The separator is kept: "a/b/c" gives "a/b/". Without a separator the result is empty.
    return std::string(Path.substr(0, p + 1));
}

}  // namespace qel
