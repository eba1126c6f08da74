// The message loop: timers, posted and sent messages across threads, Synchronize while the UI
// thread waits in a nested loop, termination, descriptor watches, and the replaceable waiter.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Application.h"

using namespace platform;

namespace {

// A handle that removes itself at the end of the test.
struct Wnd {
    HWND h;
    explicit Wnd(TWndMethod fn) : h(AllocateHWnd(std::move(fn))) {}
    ~Wnd() { DeallocateHWnd(h); }
};

// Pumps the calling thread until done() or the time limit; false on the time limit.
bool PumpUntil(const std::function<bool()>& done, uint32_t limitMs = 5000) {
    uint64_t end = GetTickCount64() + limitMs;
    while (!done()) {
        if (GetTickCount64() >= end) return false;
        Application().HandleMessage(20);
    }
    return true;
}

}  // namespace

TEST(ApplicationTest, TestsRunOnTheUiThread) {
    EXPECT_TRUE(IsMainThread());
    bool workerIsMain = true;
    std::thread([&] { workerIsMain = IsMainThread(); }).join();
    EXPECT_FALSE(workerIsMain);
}

TEST(ApplicationTest, TimersRunInOrderNeverEarlyAndStopWhenKilled) {
    std::vector<std::pair<uintptr_t, uint64_t>> fired;
    Wnd w([&](uint32_t msg, WPARAM id, LPARAM) -> LRESULT {
        if (msg == WM_TIMER) fired.push_back({id, GetTickCount64()});
        return 0;
    });
    const uint64_t start = GetTickCount64();
    ASSERT_EQ(SetTimer(w.h, 1, 30), 1u);
    ASSERT_EQ(SetTimer(w.h, 2, 75), 2u);
    auto count = [&](uintptr_t id) {
        return std::count_if(fired.begin(), fired.end(), [&](auto& f) { return f.first == id; });
    };
    ASSERT_TRUE(PumpUntil([&] { return count(2) >= 2; }));

    // The 30 ms timer ran first and more often; the n-th run never came before n intervals.
    ASSERT_FALSE(fired.empty());
    EXPECT_EQ(fired.front().first, 1u);
    EXPECT_GE(count(1), 3);
    uint64_t n1 = 0, n2 = 0;
    for (auto& [id, t] : fired) {
        uint64_t n = id == 1 ? ++n1 : ++n2;
        EXPECT_GE(t - start, n * (id == 1 ? 30u : 75u) - 1) << "timer " << id << " ran early";
    }

    // Killed, it stays quiet; the other goes on.
    EXPECT_TRUE(KillTimer(w.h, 1));
    EXPECT_FALSE(KillTimer(w.h, 1));
    size_t before = count(1);
    size_t twoBefore = count(2);
    ASSERT_TRUE(PumpUntil([&] { return size_t(count(2)) >= twoBefore + 2; }));
    EXPECT_EQ(size_t(count(1)), before);

    // A timer restarted with SetTimer takes its new interval from now.
    fired.clear();
    uint64_t reset = GetTickCount64();
    SetTimer(w.h, 2, 120);
    ASSERT_TRUE(PumpUntil([&] { return count(2) >= 1; }));
    EXPECT_GE(fired.front().second - reset, 119u);
    KillTimer(w.h, 2);
}

TEST(ApplicationTest, TimersDueTogetherRunInTheOrderTheyWereSet) {
    std::vector<uintptr_t> order;
    Wnd w([&](uint32_t msg, WPARAM id, LPARAM) -> LRESULT {
        if (msg == WM_TIMER) {
            order.push_back(id);
            KillTimer(w.h, id);
        }
        return 0;
    });
    for (uintptr_t id : {5, 3, 9, 1}) SetTimer(w.h, id, 40);
    Sleep(60);  // all four are due when the loop looks
    Application().ProcessMessages();
    EXPECT_EQ(order, (std::vector<uintptr_t>{5, 3, 9, 1}));
}

TEST(ApplicationTest, TimerRestartedByItsOwnHandlerTakesTheNewInterval) {
    std::vector<uint64_t> ticks;
    uint64_t restartedAt = 0, setAgainAt = 0;
    Wnd w([&](uint32_t msg, WPARAM, LPARAM) -> LRESULT {
        if (msg != WM_TIMER) return 0;
        ticks.push_back(GetTickCount64());
        if (ticks.size() == 1) {
            // What a timer control does when its interval changes: kill, then set.
            KillTimer(w.h, 1);
            restartedAt = GetTickCount64();
            SetTimer(w.h, 1, 150);
        } else if (ticks.size() == 2) {
            SetTimer(w.h, 1, 40);  // set again without a kill: restarts as well
            setAgainAt = GetTickCount64();
        }
        return 0;
    });
    SetTimer(w.h, 1, 10);
    ASSERT_TRUE(PumpUntil([&] { return ticks.size() >= 2; }));
    ASSERT_TRUE(PumpUntil([&] { return ticks.size() >= 4; }));
    EXPECT_GE(ticks[1] - restartedAt, 149u);
    EXPECT_GE(ticks[2] - setAgainAt, 39u);
    EXPECT_LT(ticks[2] - setAgainAt, 140u);
    KillTimer(w.h, 1);
}

TEST(ApplicationTest, TimerIsNotReenteredWhileItsHandlerPumps) {
    int depth = 0, maxDepth = 0, runs = 0, otherRuns = 0;
    Wnd w([&](uint32_t msg, WPARAM id, LPARAM) -> LRESULT {
        if (msg != WM_TIMER) return 0;
        if (id == 2) {
            ++otherRuns;
            return 0;
        }
        ++runs;
        maxDepth = std::max(maxDepth, ++depth);
        if (runs == 1) {
            // Like a modal box opened from a timer: other timers keep running meanwhile.
            int until = otherRuns + 5;
            Application().RunNestedLoop([&] { return otherRuns >= until; });
        }
        --depth;
        return 0;
    });
    SetTimer(w.h, 1, 10);
    SetTimer(w.h, 2, 10);
    ASSERT_TRUE(PumpUntil([&] { return runs >= 3; }));
    EXPECT_EQ(maxDepth, 1);
    EXPECT_GE(otherRuns, 5);
}

TEST(ApplicationTest, BadHandlesAreRefused) {
    EXPECT_EQ(SetTimer(0x7fffffff, 1, 10), 0u);
    EXPECT_FALSE(PostMessage(0x7fffffff, WM_USER, 0, 0));
    EXPECT_EQ(SendMessage(0x7fffffff, WM_USER, 0, 0), 0);
    int calls = 0;
    HWND h = AllocateHWnd([&](uint32_t, WPARAM, LPARAM) -> LRESULT { return ++calls; });
    EXPECT_TRUE(IsWindow(h));
    EXPECT_EQ(SetTimer(h, 0, 10), 0u);  // id 0 is no timer
    PostMessage(h, WM_USER, 0, 0);
    DeallocateHWnd(h);  // what was posted to it is dropped
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
    Application().ProcessMessages();
    EXPECT_EQ(calls, 0);
}

TEST(ApplicationTest, PostedMessagesFromOtherThreadsArriveInOrderOnTheOwner) {
    std::vector<std::pair<WPARAM, LPARAM>> got;
    bool allOnUi = true;
    Wnd w([&](uint32_t msg, WPARAM wp, LPARAM lp) -> LRESULT {
        if (msg == WM_USER + 7) got.push_back({wp, lp});
        allOnUi = allOnUi && IsMainThread();
        return 0;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) ASSERT_TRUE(PostMessage(w.h, WM_USER + 7, WPARAM(t), i));
        });
    ASSERT_TRUE(PumpUntil([&] { return got.size() == 900; }));
    for (auto& t : threads) t.join();
    EXPECT_TRUE(allOnUi);
    int next[3] = {0, 0, 0};
    for (auto& [t, i] : got) {
        ASSERT_LT(t, 3u);
        EXPECT_EQ(i, next[t]++) << "messages of one sender out of order";
    }
}

TEST(ApplicationTest, SentMessagesRunOnTheOwnerAndAnswerBack) {
    // A worker with its own handle and loop.
    std::atomic<HWND> workerWnd{0};
    std::atomic<uint32_t> workerTid{0};
    HWND uiWnd = 0;
    std::thread worker([&] {
        workerTid = GetCurrentThreadId();
        HWND h = AllocateHWnd([&](uint32_t msg, WPARAM wp, LPARAM lp) -> LRESULT {
            if (msg == WM_USER + 1) return LRESULT(wp) * 2 + lp;
            if (msg == WM_USER + 2) {
                // Sent back to the UI thread while the UI thread waits for this very answer.
                return SendMessage(uiWnd, WM_USER + 3, wp, 0) + 1;
            }
            if (msg == WM_USER + 4) throw std::runtime_error("handler failed");
            if (msg == WM_USER + 5) PostQuitMessage(0);
            return -1;
        });
        workerWnd = h;
        Application().Run();
        // The handle is not deallocated: it ends with its thread.
    });
    std::atomic<uint32_t> ranOn{0};
    Wnd ui([&](uint32_t msg, WPARAM wp, LPARAM) -> LRESULT {
        if (msg == WM_USER + 3) {
            ranOn = GetCurrentThreadId();
            return LRESULT(wp) * 10;
        }
        return 0;
    });
    uiWnd = ui.h;
    while (!workerWnd) Sleep(1);

    EXPECT_EQ(SendMessage(workerWnd, WM_USER + 1, 20, 2), 42);
    EXPECT_EQ(SendMessage(workerWnd, WM_USER + 2, 4, 0), 41);
    EXPECT_EQ(ranOn.load(), GetCurrentThreadId());
    EXPECT_THROW(SendMessage(workerWnd, WM_USER + 4, 0, 0), std::runtime_error);

    // A handler on its own thread is called directly.
    EXPECT_EQ(SendMessage(ui.h, WM_USER + 3, 3, 0), 30);

    PostMessage(workerWnd, WM_USER + 5, 0, 0);
    worker.join();
    // The worker's handles ended with it.
    EXPECT_FALSE(IsWindow(workerWnd));
    EXPECT_EQ(SendMessage(workerWnd, WM_USER + 1, 1, 1), 0);
}

TEST(ApplicationTest, SendMessageTimeoutWithdrawsWhatTheOwnerNeverRan) {
    std::atomic<HWND> h{0};
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
    std::thread worker([&] {
        h = AllocateHWnd([&](uint32_t, WPARAM, LPARAM) -> LRESULT { return ++calls; });
        while (!release) Sleep(1);  // busy, not pumping
        Application().ProcessMessages();
        DeallocateHWnd(h);
    });
    while (!h) Sleep(1);
    LRESULT r = 0;
    uint64_t t0 = GetTickCount64();
    EXPECT_FALSE(SendMessageTimeout(h, WM_USER, 0, 0, 60, &r));
    EXPECT_GE(GetTickCount64() - t0, 59u);
    release = true;
    worker.join();
    EXPECT_EQ(calls.load(), 0);
}

TEST(ApplicationTest, SynchronizeFromSeveralThreadsWhileTheUiThreadWaitsNested) {
    int counter = 0;  // touched only on the UI thread
    std::atomic<bool> offUi{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                bool ran = Application().Synchronize([&] {
                    if (!IsMainThread()) offUi = true;
                    ++counter;
                });
                EXPECT_TRUE(ran);
            }
        });
    // Like a modal form: a nested loop inside a handler of the outer loop.
    bool nestedDone = false;
    Wnd w([&](uint32_t msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == WM_USER) nestedDone = Application().RunNestedLoop([&] { return counter == 200; });
        return 0;
    });
    PostMessage(w.h, WM_USER, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return nestedDone; }, 20000));
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 200);
    EXPECT_FALSE(offUi);

    // On the UI thread it runs at once; an exception reaches the thread that handed it over.
    bool direct = false;
    EXPECT_TRUE(Application().Synchronize([&] { direct = true; }));
    EXPECT_TRUE(direct);
    std::atomic<bool> caught{false};
    std::thread thrower([&] {
        try {
            Application().Synchronize([] { throw std::runtime_error("on the UI thread"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
    });
    ASSERT_TRUE(PumpUntil([&] { return caught.load(); }));
    thrower.join();
}

TEST(ApplicationTest, QueuedCallsAndWakeUpsReachTheUiThread) {
    std::atomic<bool> flag{false};
    bool queued = false;
    std::thread t([&] {
        Application().Queue([&] { queued = IsMainThread(); });
        Sleep(30);
        flag = true;
        Application().WakeMainThread();
    });
    uint64_t t0 = GetTickCount64();
    // The condition is changed by another thread; its wake-up ends the wait.
    EXPECT_TRUE(Application().RunNestedLoop([&] { return flag.load(); }));
    EXPECT_LT(GetTickCount64() - t0, 3000u);
    t.join();
    EXPECT_TRUE(queued);
}

TEST(ApplicationTest, WatchedPipeDeliversDataAndHangUp) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string got;
    bool hangUp = false;
    ASSERT_TRUE(WatchFd(p[0], POLLIN, [&](int fd, short rev) {
        char buf[64];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, size_t(n));
        if (n == 0 || (rev & POLLHUP)) {
            hangUp = true;
            UnwatchFd(fd);
        }
    }));
    std::thread writer([&] {
        Sleep(20);
        ASSERT_EQ(write(p[1], "hello", 5), 5);
        Sleep(20);
        ASSERT_EQ(write(p[1], " world", 6), 6);
        close(p[1]);
    });
    ASSERT_TRUE(PumpUntil([&] { return hangUp; }));
    writer.join();
    EXPECT_EQ(got, "hello world");
    close(p[0]);

    // Unwatched, a ready descriptor is left alone.
    ASSERT_EQ(pipe(p), 0);
    int calls = 0;
    WatchFd(p[0], POLLIN, [&](int, short) { ++calls; });
    UnwatchFd(p[0]);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    Application().ProcessMessages();
    EXPECT_EQ(calls, 0);
    close(p[0]);
    close(p[1]);
}

TEST(ApplicationTest, WorkerPumpsItsOwnTimersAndWatches) {
    std::atomic<int> ticks{0};
    std::atomic<bool> sawData{false};
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::thread worker([&] {
        HWND h = AllocateHWnd([&](uint32_t msg, WPARAM, LPARAM) -> LRESULT {
            if (msg == WM_TIMER && IsMainThread() == false) ++ticks;
            return 0;
        });
        SetTimer(h, 1, 10);
        WatchFd(p[0], POLLIN, [&](int fd, short) {
            char c;
            if (read(fd, &c, 1) == 1) sawData = true;
        });
        uint64_t end = GetTickCount64() + 5000;
        while ((ticks < 3 || !sawData) && GetTickCount64() < end) Application().HandleMessage(50);
        UnwatchFd(p[0]);
        DeallocateHWnd(h);
    });
    ASSERT_EQ(write(p[1], "x", 1), 1);
    worker.join();
    EXPECT_GE(ticks.load(), 3);
    EXPECT_TRUE(sawData);
    close(p[0]);
    close(p[1]);
}

TEST(ApplicationTest, ExceptionsOfHandlersGoToOnExceptionOrToThePumpingCaller) {
    std::vector<int> ran;
    Wnd w([&](uint32_t msg, WPARAM wp, LPARAM) -> LRESULT {
        if (msg != WM_USER) return 0;
        ran.push_back(int(wp));
        if (wp == 1) throw std::runtime_error("posted handler failed");
        return 0;
    });
    // Without a handler the exception leaves the pumping call; the rest stays queued.
    PostMessage(w.h, WM_USER, 1, 0);
    PostMessage(w.h, WM_USER, 2, 0);
    EXPECT_THROW(Application().ProcessMessages(), std::runtime_error);
    EXPECT_EQ(ran, std::vector<int>{1});
    Application().ProcessMessages();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));

    // With a handler the loop goes on.
    std::vector<std::string> reported;
    Application().SetOnException([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            reported.push_back(x.what());
        }
    });
    ran.clear();
    PostMessage(w.h, WM_USER, 1, 0);
    PostMessage(w.h, WM_USER, 2, 0);
    EXPECT_NO_THROW(Application().ProcessMessages());
    Application().SetOnException(nullptr);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(reported, std::vector<std::string>{"posted handler failed"});
}

TEST(ApplicationTest, AFrontEndWaiterTakesOverTheUiThreadsWaiting) {
    struct CountingWaiter : IEventWaiter {
        std::atomic<int> waits{0}, blocking{0};
        int Wait(WaitFd* fds, size_t n, int timeoutMs) override {
            ++waits;
            if (timeoutMs != 0) ++blocking;
            return DefaultEventWaiter()->Wait(fds, n, timeoutMs);
        }
    };
    auto waiter = std::make_shared<CountingWaiter>();
    Application().SetEventWaiter(waiter);
    int got = 0;
    Wnd w([&](uint32_t msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == WM_TIMER) ++got;
        return 0;
    });
    SetTimer(w.h, 1, 20);
    ASSERT_TRUE(PumpUntil([&] { return got >= 2; }));
    Application().SetEventWaiter(nullptr);
    EXPECT_GT(waiter->blocking.load(), 0);  // the loop blocked in the front-end's waiter
    int before = waiter->waits;
    Application().ProcessMessages();
    EXPECT_EQ(waiter->waits.load(), before);  // restored: the default polls again
}

// Termination ends the loop for good, so it runs in a process of its own.
static int TerminationScenario() {
    std::atomic<int> ran{0};
    std::atomic<bool> refused{false};
    std::thread worker([&] {
        while (Application().Synchronize([&] { ++ran; })) {
        }
        refused = true;
    });
    // A second worker whose hand-over is still waiting when the program terminates.
    std::atomic<bool> pendingReturned{false}, pendingRan{false};
    std::thread pending;
    Application().RunNestedLoop([&] { return ran >= 20; });
    pending = std::thread([&] {
        bool r = Application().Synchronize([&] { pendingRan = true; });
        if (!r) pendingReturned = true;
    });
    Sleep(50);  // the UI thread does not pump: the hand-over waits
    Application().Terminate();
    pending.join();
    worker.join();
    if (!refused || !pendingReturned || pendingRan) return 1;
    if (!Application().Terminated()) return 2;
    // Loops return at once now, and later hand-overs are refused.
    bool nested = Application().RunNestedLoop([] { return false; });
    Application().Run();
    bool later = true;
    std::thread([&] { later = Application().Synchronize([] {}); }).join();
    if (nested || later) return 3;
    return 0;
}

TEST(ApplicationDeathTest, TerminateMakesSynchronizeReturnWithoutRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(TerminationScenario()), ::testing::ExitedWithCode(0), "");
}
