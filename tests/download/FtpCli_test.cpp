// The FTP client against pyftpdlib and, for what a real server does not do on request, against
// the scripted server.
#include "download/FtpCli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "download/FtpTestServers.h"
#include "platform/Application.h"

using namespace qel;
using namespace ftptest;

namespace {

class FtpCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = qeltest::MakeTempDir();
        root = scratch + "/pub";
        qeltest::WriteFile(scratch + "/.keep", "");
        ::mkdir(root.c_str(), 0755);
        ::mkdir((root + "/sub").c_str(), 0755);
        data = Pattern(100000);
        qeltest::WriteFile(root + "/sub/file.bin", data);
        qeltest::WriteFile(root + "/file.bin", data);
    }
    // A client for 127.0.0.1:port collecting the trace, the data and the progress counts.
    void Connect(int port) {
        ftp.HostName = "127.0.0.1";
        ftp.Port = std::to_string(port);
        ftp.DisplayFileFlag = true;
        ftp.OnDisplay = [this](TObject*, std::string& m) { trace.push_back(m); };
        ftp.OnGetBinaryData = [this](TObject*, const void* b, uint32_t n, bool&) {
            received.append(static_cast<const char*>(b), n);
            maxBlock = std::max(maxBlock, n);
        };
        ftp.OnProgress = [this](TObject*, int64_t count, bool&) { progress.push_back(count); };
    }
    bool Traced(const std::string& needle) const {
        return std::any_of(trace.begin(), trace.end(),
                           [&](const std::string& l) { return l.find(needle) != std::string::npos; });
    }

    std::string scratch, root, data, received;
    std::vector<std::string> trace;
    std::vector<int64_t> progress;
    uint32_t maxBlock = 0;
    TFtpClient ftp;
};

}  // namespace

TEST_F(FtpCliTest, SessionAgainstARealServer) {
    RealFtpServer server(scratch, root, root + "/sub");
    Connect(server.Port());
    ASSERT_TRUE(ftp.Open()) << ftp.ErrorMessage();
    EXPECT_TRUE(ftp.Connected());
    ftp.UserName = RealFtpServer::User;
    ftp.PassWord = "wrong";
    ASSERT_TRUE(ftp.User());
    EXPECT_FALSE(ftp.Pass());
    EXPECT_EQ(ftp.StatusCode(), 530);
    ftp.PassWord = RealFtpServer::Password;
    ASSERT_TRUE(ftp.User());
    ASSERT_TRUE(ftp.Pass()) << ftp.ErrorMessage();
    EXPECT_TRUE(Traced("> PASS ***"));
    EXPECT_FALSE(Traced(RealFtpServer::Password));
    EXPECT_FALSE(Traced("wrong"));

    ftp.HostFileName = "file.bin";
    ASSERT_TRUE(ftp.TypeSet());  // this server tells sizes only in image type
    ASSERT_TRUE(ftp.Size()) << ftp.ErrorMessage();
    EXPECT_EQ(ftp.SizeResult(), 100000);

    ASSERT_TRUE(ftp.Get()) << ftp.ErrorMessage();
    EXPECT_TRUE(received == data);
    EXPECT_EQ(maxBlock, 2048u);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_TRUE(Traced("! 100000 bytes received/sent in "));

    // From a restart position, in passive mode.
    received.clear();
    progress.clear();
    ftp.Passive = true;
    ftp.OnGetRestartPos = [](TObject*) -> int64_t { return 95904; };
    ASSERT_TRUE(ftp.RestGet()) << ftp.ErrorMessage();
    EXPECT_TRUE(received == data.substr(95904));
    EXPECT_EQ(progress.front(), 95904);
    EXPECT_TRUE(Traced("> EPSV"));

    EXPECT_TRUE(ftp.Quit());
    EXPECT_FALSE(ftp.Connected());
}

TEST_F(FtpCliTest, RepliesOfSeveralLinesAndPortAddress) {
    ScriptedFtpServer server(scratch, root, R"("banner": ["220-Welcome", "to the test", "220 ready"],
        "replies": {"USER": [["230-Hello", "not a reply line", "230-still going", "230 Logged in"]],
                    "CWD": [["a line without a code", "250 \"sub\" is the current folder"]]})");
    Connect(server.Port());
    std::vector<std::pair<TFtpRequest, int>> done;  // request-done notifications
    ftp.OnRequestDone = [&](TObject*, TFtpRequest rq, uint16_t error) { done.emplace_back(rq, error); };
    ASSERT_TRUE(ftp.Open()) << ftp.ErrorMessage();
    EXPECT_EQ(ftp.LastResponse(), "220 ready");
    ftp.UserName = "anonymous";
    ASSERT_TRUE(ftp.User());
    EXPECT_EQ(ftp.LastResponse(), "230 Logged in");
    ftp.HostDirName = "sub";
    ASSERT_TRUE(ftp.Cwd());
    EXPECT_EQ(ftp.DirResult(), "sub");
    ftp.HostFileName = "file.bin";
    ASSERT_TRUE(ftp.Get()) << ftp.ErrorMessage();
    EXPECT_TRUE(received == data);
    auto cmds = server.Commands();
    auto port = std::find_if(cmds.begin(), cmds.end(), [](auto& c) { return c.rfind("PORT ", 0) == 0; });
    ASSERT_NE(port, cmds.end());
    EXPECT_EQ(port->rfind("PORT 127,0,0,1,", 0), 0u) << *port;
    ftp.HostFileName = "missing.bin";
    EXPECT_FALSE(ftp.Size());
    platform::Application().ProcessMessages();  // the last notification is still on its way
    std::vector<std::pair<TFtpRequest, int>> want = {
        {ftpOpenAsync, 0}, {ftpUserAsync, 0}, {ftpCwdAsync, 0}, {ftpGetAsync, 0}, {ftpSizeAsync, 550}};
    EXPECT_EQ(done, want);
}

TEST_F(FtpCliTest, RestartPositionByTheRestReply) {
    struct Case {
        const char* restReply;
        bool ok;
        size_t from;
    } cases[] = {
        {"350 Restarting", true, 95904},
        {"200 Whatever", true, 0},
        {"502 Not implemented", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.restReply);
        std::string cfg = std::string(R"("replies": {"REST": [[")") + c.restReply + R"("]]})";
        std::string dir = qeltest::MakeTempDir();
        ScriptedFtpServer server(dir, root, cfg);
        TFtpClient cli;
        cli.HostName = "127.0.0.1";
        cli.Port = std::to_string(server.Port());
        cli.DisplayFileFlag = true;
        std::string got;
        cli.OnGetBinaryData = [&](TObject*, const void* b, uint32_t n, bool&) {
            got.append(static_cast<const char*>(b), n);
        };
        cli.OnGetRestartPos = [](TObject*) -> int64_t { return 95904; };
        ASSERT_TRUE(cli.Open());
        cli.HostFileName = "file.bin";
        EXPECT_EQ(cli.RestGet(), c.ok);
        if (c.ok) {
            EXPECT_TRUE(got == data.substr(c.from)) << got.size();
        } else {
            EXPECT_EQ(cli.StatusCode(), 502);
            EXPECT_EQ(cli.ErrorMessage(), "502 Not implemented");
            EXPECT_TRUE(got.empty());
        }
    }
}

TEST_F(FtpCliTest, SilenceTimesOutButSlowDataDoesNot) {
    ScriptedFtpServer server(scratch, root,
                             R"("replies": {"SIZE": ["silent"]}, "chunk": 20000, "chunk_delay": 0.5)");
    Connect(server.Port());
    ftp.Timeout = 2;
    ASSERT_TRUE(ftp.Open());
    ftp.HostFileName = "file.bin";
    ASSERT_TRUE(ftp.Get()) << ftp.ErrorMessage();  // five pieces, 0.5 s apart: longer than 2 s
    EXPECT_TRUE(received == data);
    // Time passed, so the line tells the rate (whole bytes per millisecond, times 1000, for so
    // many bytes).
    const std::regex stats(R"(! 100000 bytes received/sent in [0-9]+ seconds \([1-9][0-9]*000 Bytes/sec\))");
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [&](const std::string& l) { return std::regex_match(l, stats); }));
    EXPECT_FALSE(ftp.Size());
    EXPECT_EQ(ftp.ErrorMessage(), "426 Timeout");
    EXPECT_EQ(ftp.StatusCode(), 426);
    EXPECT_FALSE(ftp.Connected());
}

TEST_F(FtpCliTest, PassiveFallsBackToPasvWhenEpsvIsRefused) {
    ScriptedFtpServer server(scratch, root, R"J("replies": {"EPSV": [["500 EPSV not understood"],
        ["229 Entering Extended Passive Mode (|||1|)"]]})J");
    Connect(server.Port());
    ftp.Passive = true;
    ASSERT_TRUE(ftp.Open());
    ftp.HostFileName = "file.bin";
    ASSERT_TRUE(ftp.Get()) << ftp.ErrorMessage();
    EXPECT_TRUE(received == data);
    auto cmds = server.Commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "PASV"), cmds.end());

    // A passive port where nothing listens.
    EXPECT_FALSE(ftp.Get());
    EXPECT_EQ(ftp.StatusCode(), 550);
    EXPECT_EQ(ftp.ErrorMessage(), "550 Unable to establish data connection, error #10061");
    EXPECT_TRUE(ftp.Connected());
}

TEST_F(FtpCliTest, FailuresAndPreconditions) {
    // Nothing listens on the port of a server that has ended.
    int port;
    {
        ScriptedFtpServer gone(scratch, root, "");
        port = gone.Port();
    }
    Connect(port);
    EXPECT_FALSE(ftp.Open());
    EXPECT_EQ(ftp.ErrorMessage(), "500 Connection refused (Winsock error #10061)");
    EXPECT_FALSE(ftp.Connected());
    {
        ScriptedFtpServer busy(scratch, root, R"("banner": ["421 Too many connections"])");
        Connect(busy.Port());
        EXPECT_FALSE(ftp.Open());
        EXPECT_EQ(ftp.StatusCode(), 421);
        EXPECT_EQ(ftp.ErrorMessage(), "421 Too many connections");
        EXPECT_FALSE(ftp.Connected());
    }

    auto message = [&](const std::function<void()>& op) {
        try {
            op();
        } catch (const FtpException& e) {
            return e.Message;
        }
        return std::string("no exception");
    };
    EXPECT_EQ(message([&] { ftp.User(); }), "FTP component not connected");

    ScriptedFtpServer server(scratch, root, R"("replies": {"USER": ["close"]})");
    Connect(server.Port());
    ASSERT_TRUE(ftp.Open());
    EXPECT_EQ(message([&] { ftp.Open(); }), "FTP component already connected");
    EXPECT_EQ(message([&] { ftp.Cwd(); }), "HostDirName emtpy");
    EXPECT_EQ(message([&] { ftp.User(); }), "UserName emtpy");
    EXPECT_EQ(message([&] { ftp.Pass(); }), "Password emtpy");
    ftp.HostFileName = "file.bin";
    ftp.DisplayFileFlag = false;  // the data would go to a local file, but none is named
    EXPECT_EQ(message([&] { ftp.Get(); }), "LocalFileName empty");
    ftp.DisplayFileFlag = true;
    ftp.SizeAsync();
    EXPECT_EQ(message([&] { ftp.Size(); }), "FTP component not ready");
    platform::Application().RunNestedLoop([&] { return ftp.State() == ftpReady; });
    EXPECT_EQ(ftp.SizeResult(), 100000);
    ftp.UserName = "x";
    EXPECT_FALSE(ftp.User());  // the server closes instead of answering
    EXPECT_EQ(ftp.StatusCode(), 500);
    EXPECT_FALSE(ftp.Connected());
}

// The reply readers on what a careless or hostile server may send: numbers too large for their
// field, signs, missing parts. A SIZE reply without a size fails the step.
TEST_F(FtpCliTest, ReplyReadersTakeOnlyWhatFits) {
    struct {
        const char* reply;
        int64_t size;
        int epsv, pasv;
    } cases[] = {
        {"213 100000", 100000, 0, 0},
        {"213 9223372036854775807", INT64_MAX, 0, 0},
        {"213 9223372036854775808", -1, 0, 0},
        {"213 -5", -1, 0, 0},
        {"213 12abc", -1, 0, 0},
        {"213 ", -1, 0, 0},
        {"21", -1, 0, 0},
        {"229 Entering extended passive mode (|||42641|).", -1, 42641, 0},
        {"229 (|||65536|)", -1, 0, 0},
        {"229 (|||99999999999999999999|)", -1, 0, 0},
        {"229 (|||-1|)", -1, 0, 0},
        {"229 (||", -1, 0, 0},
        {"227 Entering passive mode (127,0,0,1,187,37).", -1, 0, 187 * 256 + 37},
        {"227 (127,0,0,1,256,1)", -1, 0, 0},
        {"227 (127,0,0,1,4294967297,1)", -1, 0, 0},
        {"227 (127,0,0,1,-1,1)", -1, 0, 0},
        {"227 (127,0,0,1,1)", -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(FtpSizeReply(c.reply), c.size);
        EXPECT_EQ(FtpEpsvPort(c.reply), c.epsv);
        EXPECT_EQ(FtpPasvPort(c.reply), c.pasv);
    }
    EXPECT_EQ(FtpQuotedDir(R"(257 "/pub/""neu""" created)"), R"(/pub/"neu")");

    ScriptedFtpServer server(scratch, root, R"("replies": {"SIZE": [["213 -5"]]})");
    Connect(server.Port());
    ASSERT_TRUE(ftp.Open());
    ftp.UserName = "anonymous";
    ASSERT_TRUE(ftp.User());
    ftp.HostFileName = "file.bin";
    EXPECT_FALSE(ftp.Size());
    EXPECT_EQ(ftp.ErrorMessage(), "213 -5");
}
