// Cross-process window messages: delivered and answered, not delivered to a vanished or hung
// receiver (without hanging), and two processes sending to each other at once.
#include "platform/CrossProcess.h"

#include <cstdio>
#include <thread>

#include "platform/CommChild.h"
#include "support/TestSupport.h"

using namespace platform;

namespace {
std::string IntToHexStr(XHWND h) { return qeltest::Hex8(h); }
XHWND HandleOf(qeltest::Child& c) { return qeltest::HandleIn(c.WaitFor("handle ")); }
}  // namespace

class CrossProcessTest : public qeltest::ScratchPrefix {};

TEST_F(CrossProcessTest, DeliveredAndAnswered) {
    qeltest::Child c({"xp"});
    const XHWND h = HandleOf(c);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(CrossHandleProcess(h), c.Pid());
    LRESULT r = 0;
    ASSERT_TRUE(SendCrossMessage(h, 1, 40, 2, 5000, &r));
    EXPECT_EQ(r, 42);
    ASSERT_TRUE(SendCrossMessage(h, 1, 0, -7, 5000, &r));
    EXPECT_EQ(r, -7);
    // From a worker thread as well.
    LRESULT fromThread = 0;
    bool threadOk = false;
    std::thread t([&] { threadOk = SendCrossMessage(h, 1, 1, 2, 5000, &fromThread); });
    t.join();
    EXPECT_TRUE(threadOk);
    EXPECT_EQ(fromThread, 3);
    // A handle nobody registered is not delivered.
    EXPECT_FALSE(SendCrossMessage(h ^ 0x5A5A5A5A, 1, 0, 0, 1000, &r));
    // Our own handle is served here.
    HWND local = AllocateHWnd([](uint32_t, WPARAM w, LPARAM) -> LRESULT { return LRESULT(w) * 2; });
    const XHWND mine = AllocateCrossHandle(local);
    ASSERT_NE(mine, 0u);
    ASSERT_TRUE(SendCrossMessage(mine, 9, 21, 0, 1000, &r));
    EXPECT_EQ(r, 42);
    // The helper asks us: our handler runs while it waits.
    c.Send("send " + IntToHexStr(mine) + " 9 50 0");
    EXPECT_EQ(c.WaitFor("result "), "result 1 100");
    ReleaseCrossHandle(mine);
    DeallocateHWnd(local);
}

TEST_F(CrossProcessTest, VanishedOrHungReceiverDoesNotHangTheSender) {
    qeltest::Child hung({"xp"});
    const XHWND hh = HandleOf(hung);
    uint64_t t0 = GetTickCount64();
    LRESULT r = 0;
    EXPECT_FALSE(SendCrossMessage(hh, 2, 0, 0, 300, &r));  // its handler sleeps 10 s
    EXPECT_LT(GetTickCount64() - t0, 3000u);
    hung.Kill();

    qeltest::Child gone({"xp"});
    const XHWND hg = HandleOf(gone);
    gone.Kill();
    t0 = GetTickCount64();
    EXPECT_FALSE(SendCrossMessage(hg, 1, 1, 1, 5000, &r));
    EXPECT_LT(GetTickCount64() - t0, 1000u);  // not delivered at once, no waiting for the time-out
}

TEST_F(CrossProcessTest, TwoProcessesSendingToEachOtherAtOnceBothComplete) {
    qeltest::Child a({"xp"}), b({"xp"});
    const XHWND ha = HandleOf(a), hb = HandleOf(b);
    // Each handler takes 200 ms; each sender waits for the other while the other waits for it.
    a.Send("send " + IntToHexStr(hb) + " 6 0 0");
    b.Send("send " + IntToHexStr(ha) + " 6 0 0");
    EXPECT_EQ(a.WaitFor("result "), "result 1 6");
    EXPECT_EQ(b.WaitFor("result "), "result 1 6");
}
