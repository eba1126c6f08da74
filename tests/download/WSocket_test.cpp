// The asynchronous socket against real loopback connections, both ends driven by this thread's
// message loop.
#include "download/WSocket.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Application.h"

using namespace qel;

namespace {

// Pumps this thread's queue until done() (a guard against hangs only).
bool PumpUntil(const std::function<bool()>& done) {
    // The 20 s limit only guards against hangs; socket callbacks run inside HandleMessage on this
    // thread between the checks of done().
    uint64_t end = platform::GetTickCount64() + 20000;
    while (!done()) {
        if (platform::GetTickCount64() > end) return false;
        platform::Application().HandleMessage(100);
    }
    return true;
}

// A listener on a free loopback port whose accepted connection is `server`.
struct Pair {
    // All three sockets live on this one thread, so both ends of a connection are driven by the
    // same message loop.
    TWSocket listener, client, server;
    // Every (old, new) pair the client reports through OnChangeState, in order.
    std::vector<std::pair<TSocketState, TSocketState>> clientStates;
    bool accepted = false, connected = false;
    // Stays -1 until OnSessionConnected fires; 0 then means the connect succeeded.
    int connectError = -1;

    // Port "0" lets the system pick a free port, and GetXPort gives the one actually bound for the
    // client to use. The handlers are set before Listen and Connect so that no event goes by
    // unseen.
    void Open() {
        listener.SetAddr("127.0.0.1");
        listener.SetPort("0");
        listener.OnSessionAvailable = [this](TObject*, uint16_t) {
            // Accept hands over the new connection, and Dup makes server the socket for it.
            server.Dup(listener.Accept());
            accepted = true;
        };
        listener.Listen();
        client.OnChangeState = [this](TObject*, TSocketState o, TSocketState n) {
            clientStates.emplace_back(o, n);
        };
        client.OnSessionConnected = [this](TObject*, uint16_t e) {
            connectError = e;
            connected = true;
        };
        client.SetAddr("127.0.0.1");
        client.SetPort(listener.GetXPort());
        client.Connect();
        // ASSERT_TRUE inside this helper only returns from Open; the calling test carries on after
        // a failure.
        ASSERT_TRUE(PumpUntil([&] { return accepted && connected; }));
    }
};

// Same formula as dltest::Pattern: moving 256 bytes on changes i / 251 by 1 or 2, so a block
// shifted by 256 does not compare equal.
std::string Pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 251) & 0xFF);
    return s;
}

}  // namespace

TEST(WSocket, DottedAddressIsItsOwnLookupAndNamesAreLookedUpInTheBackground) {
    TWSocket s;
    int done = 0, error = -1;
    s.OnDnsLookupDone = [&](TObject*, uint16_t e) {
        ++done;
        error = e;
    };
    // A dotted address needs no look-up: the callback fires inside the call with error 0, and no
    // socket handle is created.
    s.DnsLookup("10.1.2.3");  // not reachable, and never contacted
    EXPECT_EQ(done, 1);       // within the call: no traffic, no waiting
    EXPECT_EQ(error, 0);
    EXPECT_EQ(s.DnsResult(), "10.1.2.3");
    EXPECT_EQ(s.HSocket(), INVALID_SOCKET);

    // A name is looked up in the background, so done is still 1 when the call returns.
    s.DnsLookup("localhost");
    EXPECT_EQ(done, 1);  // the answer comes through the loop
    ASSERT_TRUE(PumpUntil([&] { return done == 2; }));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(s.DnsResult().rfind("127.", 0), 0u) << s.DnsResult();

    // A cancelled look-up never reports; the one started after it does, once.
    s.DnsLookup("localhost");
    // The cancelled look-up must never call back; after the third report, ProcessMessages drains
    // the queue so that a late report from it would raise done to 4.
    s.CancelDnsLookup();
    s.DnsLookup("127.0.0.1.");  // not dotted form (trailing dot): looked up like a name
    ASSERT_TRUE(PumpUntil([&] { return done == 3; }));
    platform::Application().ProcessMessages();
    EXPECT_EQ(done, 3);

    // An empty name throws instead of reporting through the callback.
    EXPECT_THROW(s.DnsLookup(""), ESocketException);
}

TEST(WSocket, ListenOnPortZeroConnectAcceptAndStates) {
    Pair p;
    p.Open();
    uint16_t port = 0;
    std::string addr;
    // Port 0 was asked for, and GetSockName must report the port actually assigned.
    ASSERT_TRUE(p.listener.GetSockName(addr, port));
    EXPECT_NE(port, 0);
    EXPECT_EQ(p.listener.State(), wsListening);
    EXPECT_EQ(p.connectError, 0);
    EXPECT_EQ(p.client.State(), wsConnected);
    EXPECT_EQ(p.server.State(), wsConnected);
    std::vector<std::pair<TSocketState, TSocketState>> want = {
        {wsClosed, wsOpened}, {wsOpened, wsConnecting}, {wsConnecting, wsConnected}};
    EXPECT_EQ(p.clientStates, want);

    std::string got;
    // The server reads in OnDataAvailable; ReadCount must then total the 5 bytes of "hello".
    p.server.OnDataAvailable = [&](TObject*, uint16_t) {
        char buf[64];
        int n = p.server.Receive(buf, sizeof buf);
        if (n > 0) got.append(buf, size_t(n));
    };
    p.client.SendStr("hello");
    ASSERT_TRUE(PumpUntil([&] { return got == "hello"; }));
    EXPECT_EQ(p.server.ReadCount(), 5);

    bool closed = false;
    p.client.OnSessionClosed = [&](TObject*, uint16_t) { closed = true; };
    // Close reports OnSessionClosed within the call, so closed is already true on return.
    p.client.Close();
    EXPECT_TRUE(closed);
    EXPECT_EQ(p.client.State(), wsClosed);
    EXPECT_EQ(p.clientStates.back(), std::make_pair(wsConnected, wsClosed));
}

TEST(WSocket, LargeSendIsBufferedAndDataSentComesOnceWhenEmpty) {
    Pair p;
    p.Open();
    // 16 << 20 = 16777216 bytes, more than loopback takes while the server does not read, so Send
    // accepts them all but keeps part buffered, and OnDataSent must not fire yet.
    const std::string data = Pattern(16 << 20);
    int sentEvents = 0;
    p.client.OnDataSent = [&](TObject*, uint16_t) { ++sentEvents; };
    std::string got;
    got.reserve(data.size());
    bool reading = false;
    p.server.OnDataAvailable = [&](TObject*, uint16_t) {
        // Leaving the data unread lets the receive window fill, which keeps bytes in the client's
        // buffer.
        if (!reading) return;  // left unread: the network fills up
        char buf[65536];
        int n;
        while ((n = p.server.Receive(buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    };
    EXPECT_EQ(p.client.Send(data.data(), int(data.size())), int(data.size()));
    EXPECT_GT(p.client.BufferedBytes(), 0);  // more than the network takes at once
    EXPECT_LT(p.client.BufferedBytes(), int64_t(data.size()));
    platform::Application().ProcessMessages();
    EXPECT_EQ(sentEvents, 0);

    // Data already waiting is read here directly; later arrivals come through the handler, which
    // loops until Receive gives nothing more.
    reading = true;
    char buf[65536];
    int n;
    while ((n = p.server.Receive(buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    ASSERT_TRUE(PumpUntil([&] { return got.size() == data.size() && sentEvents > 0; }));
    // Extra message processing would show any second OnDataSent; the emptied buffer must be
    // reported exactly once.
    platform::Application().ProcessMessages();
    EXPECT_EQ(sentEvents, 1);
    EXPECT_TRUE(got == data);
    EXPECT_TRUE(p.client.AllSent());

    // A send that leaves nothing buffered must still be followed by one OnDataSent.
    p.client.SendStr("x");  // everything goes at once: the event still follows, once
    ASSERT_TRUE(PumpUntil([&] { return sentEvents == 2; }));
}

TEST(WSocket, DataLeftByAPeerThatClosedArrivesBeforeSessionClosed) {
    Pair p;
    p.Open();
    const std::string data = Pattern(300000);
    std::string got;
    bool closed = false, dataAfterClose = false;
    p.server.OnDataAvailable = [&](TObject*, uint16_t) {
        // With 1000-byte reads, most of the 300000 bytes still wait when the close arrives; all of
        // them must come in before OnSessionClosed, and dataAfterClose catches any that come
        // later.
        char buf[1000];  // small reads: most of it is still waiting when the close is seen
        int n = p.server.Receive(buf, sizeof buf);
        if (n > 0) got.append(buf, size_t(n));
        if (closed && n > 0) dataAfterClose = true;
    };
    p.server.OnSessionClosed = [&](TObject*, uint16_t) { closed = true; };
    p.client.Send(data.data(), int(data.size()));
    // The close is made only once the client's buffer has gone, so it follows the last byte handed
    // to the network.
    ASSERT_TRUE(PumpUntil([&] { return p.client.AllSent(); }));
    p.client.Close();
    ASSERT_TRUE(PumpUntil([&] { return closed; }));
    EXPECT_FALSE(dataAfterClose);
    EXPECT_TRUE(got == data) << got.size();
    EXPECT_EQ(p.server.State(), wsClosed);
}

TEST(WSocket, ASendIntoAResetConnectionClosesTheSocketAndReportsIt) {
    Pair p;
    p.Open();
    ASSERT_EQ(p.client.SendStr("left unread"), 11);
    ASSERT_TRUE(p.client.AllSent());
    // Closing a TCP socket with received data still unread makes it send a reset; the client's
    // next send then meets it.
    p.server.Close();  // with unread data: the connection is reset
    int closedWith = -1;
    p.client.OnSessionClosed = [&](TObject*, uint16_t e) { closedWith = e; };
    // The send reports 10054 through OnSessionClosed and LastError and closes the socket, without
    // throwing.
    p.client.SendStr("more");  // no exception out of the call
    EXPECT_EQ(closedWith, 10054);
    EXPECT_EQ(p.client.LastError(), 10054);
    EXPECT_EQ(p.client.State(), wsClosed);
}

TEST(WSocket, RefusedConnectionAndPreconditions) {
    // A port that was free a moment ago: nothing listens there.
    std::string port;
    {
        // The listener lives only inside this block; once it is gone, nothing listens on its port
        // and the connect is refused through the loop with 10061.
        TWSocket l;
        l.SetAddr("127.0.0.1");
        l.Listen();
        port = l.GetXPort();
    }
    TWSocket c;
    int err = -1;
    c.OnSessionConnected = [&](TObject*, uint16_t e) { err = e; };
    c.SetAddr("127.0.0.1");
    c.SetPort(port);
    c.Connect();
    ASSERT_TRUE(PumpUntil([&] { return err != -1; }));
    EXPECT_EQ(err, 10061);
    EXPECT_EQ(WSocketErrorDesc(err), "Connection refused");
    EXPECT_EQ(c.State(), wsClosed);

    // Each case leaves exactly one of address, port or protocol empty or unresolvable, and the
    // thrown message must match exactly.
    struct Case {
        bool listen;
        std::string addr, port, proto, message;
    } cases[] = {
        {false, "127.0.0.1", "", "tcp", "Connect: No Port Specified"},
        {false, "", "21", "tcp", "Connect: No IP Address Specified"},
        {false, "127.0.0.1", "21", "", "Connect: No Protocol Specified"},
        {false, "127.0.0.1", "no-such-service", "tcp", "WSocketResolvePort: Invalid Port."},
        {true, "127.0.0.1", "", "tcp", "listen: port not assigned"},
        {true, "127.0.0.1", "0", "", "listen: protocol not assigned"},
        {true, "", "0", "tcp", "listen: address not assigned"},
    };
    for (const Case& k : cases) {
        TWSocket s;
        s.SetAddr(k.addr);
        s.SetPort(k.port);
        s.SetProto(k.proto);
        try {
            k.listen ? s.Listen() : s.Connect();
            // Reached only if the call did not throw.
            ADD_FAILURE() << k.message;
        } catch (const ESocketException& e) {
            EXPECT_EQ(e.Message, k.message);
        }
    }
    Pair p;
    p.Open();
    // A second Connect throws, but the existing connection stays intact.
    try {
        p.client.Connect();
        ADD_FAILURE();
    } catch (const ESocketException& e) {
        EXPECT_EQ(e.Message, "Connect: Socket already in use");
    }
    EXPECT_EQ(p.client.State(), wsConnected);  // still the connection it had
    try {
        p.client.Accept();
        ADD_FAILURE();
    } catch (const ESocketException& e) {
        EXPECT_EQ(e.Message, "not a listening socket");
    }
    TWSocket idle;
    try {
        // A socket that never connected throws on Send with the code 10057 and its description,
        // joined by CR LF.
        idle.SendStr("x");
        ADD_FAILURE();
    } catch (const ESocketException& e) {
        EXPECT_EQ(e.Message, "Error 10057 in function Send\r\nSocket is not connected");
    }
    // A code with no known description gives the generic text.
    EXPECT_EQ(WSocketErrorDesc(11001), "Host not found");
    EXPECT_EQ(WSocketErrorDesc(12345), "Not a WinSock error");
}

TEST(WSocket, SendBufferBlockTakesWhatFitsAndStartsOverWhenEmptied) {
    // A size of zero or below falls back to 1514.
    EXPECT_EQ(TBuffer(0).BufSize(), 1514);
    EXPECT_EQ(TBuffer(-3).BufSize(), 1514);
    TBuffer b(10);
    EXPECT_EQ(b.Write("abcdef", 6), 6);
    // Ten bytes of room with six used: 10 - 6 = 4 of the second write fit.
    EXPECT_EQ(b.Write("ghijkl", 6), 4);  // only what fits
    const char* p = nullptr;
    ASSERT_EQ(b.Peek(p), 10);
    EXPECT_EQ(std::string(p, 10), "abcdefghij");
    b.Remove(4);
    ASSERT_EQ(b.Peek(p), 6);
    EXPECT_EQ(std::string(p, 6), "efghij");
    // Removing 4 bytes frees no room at the front: the block takes nothing until it is fully
    // empty, and after Remove(6) all ten bytes are free again.
    EXPECT_EQ(b.Write("x", 1), 0);  // still full behind the unsent bytes
    b.Remove(6);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Write("0123456789", 10), 10);  // emptied: the whole block is free again
}
