// TThread: start (suspended, or deferred to the creator's loop), Execute and its result,
// termination, OnTerminate and Synchronize on the UI thread while it waits, FreeOnTerminate,
// cooperative Suspend, and destruction of a running thread.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "platform/Application.h"
#include "platform/Thread.h"

using namespace platform;

namespace {

class ResultThread : public TThread {
public:
    explicit ResultThread(bool suspended) : TThread(suspended) { ready = 1; }
    // Execute reads ready, tid and ran, so this destructor ends the thread with Terminate and
    // WaitFor while those members still exist.
    ~ResultThread() override {
        Terminate();
        WaitFor();
    }
    std::atomic<int> ready{0};
    std::atomic<bool> ran{false};
    std::atomic<uint32_t> tid{0};
    // -1 means Execute never ran; it is a plain int, so the tests read it only after the thread
    // has been waited for.
    int sawReady = -1;

protected:
    void Execute() override {
        // Had the thread started from inside the TThread base constructor, this could read 0; the
        // tests expect 1.
        sawReady = ready;  // the derived constructor has finished before Execute begins
        tid = GetCurrentThreadId();
        ran = true;
        SetReturnValue(17);
    }
};

// LoopThread counts rounds until Terminated. With useSync, each round hands a lambda to the main
// thread through Synchronize; otherwise it passes CheckSuspended and sleeps 1 ms.
class LoopThread : public TThread {
public:
    LoopThread() : TThread(true) {}
    ~LoopThread() override {
        Terminate();
        WaitFor();
    }
    std::atomic<long> rounds{0};
    bool useSync = false;
    std::atomic<int> syncedOnUi{0};

protected:
    void Execute() override {
        while (!Terminated()) {
            ++rounds;
            if (useSync) {
                Synchronize([this] {
                    // Only calls that really ran on the main thread are counted, so syncedOnUi
                    // proves where Synchronize ran them.
                    if (IsMainThread()) ++syncedOnUi;
                });
            } else {
                // This is the only point where a Suspend request parks this thread, so rounds
                // stops growing once it is reached.
                CheckSuspended();
                Sleep(1);
            }
        }
    }
};

}  // namespace

TEST(ThreadTest, SuspendedThreadRunsOnlyAfterStartAndReportsItsResult) {
    ResultThread t(true);
    EXPECT_TRUE(t.Suspended());
    Sleep(30);
    EXPECT_FALSE(t.ran);
    // A suspended thread already has a handle but no thread id; the id appears only after Start.
    EXPECT_EQ(t.ThreadID(), 0u);
    EXPECT_NE(t.Handle(), 0u);
    t.SetPriority(TThreadPriority::tpLower);
    EXPECT_EQ(t.Priority(), TThreadPriority::tpLower);

    t.Start();
    EXPECT_EQ(t.WaitFor(), 17);
    EXPECT_TRUE(t.ran);
    EXPECT_TRUE(t.Finished());
    EXPECT_FALSE(t.Suspended());
    EXPECT_EQ(t.ReturnValue(), 17);
    EXPECT_NE(t.ThreadID(), 0u);
    // The id the object reports is the same one Execute got from GetCurrentThreadId.
    EXPECT_EQ(t.ThreadID(), t.tid.load());
    EXPECT_NE(t.ThreadID(), GetCurrentThreadId());
    // A finished thread is signalled, so a wait with zero timeout succeeds at once.
    EXPECT_EQ(t.WaitForTimeout(0), WAIT_OBJECT_0);
    EXPECT_EQ(t.sawReady, 1);
}

TEST(ThreadTest, ThreadCreatedRunningStartsWhenItsCreatorPumps) {
    // With suspended false, the start is deferred until the creator next pumps, so the derived
    // constructor has finished first and sawReady is 1.
    ResultThread t(false);
    Application().ProcessMessages();  // the creator goes back to its loop
    EXPECT_EQ(t.WaitForTimeout(5000), WAIT_OBJECT_0);
    EXPECT_TRUE(t.ran);
    EXPECT_EQ(t.sawReady, 1);

    // Created running on a worker that waits for it without pumping: WaitFor starts it.
    std::atomic<int> result{0};
    // This worker never pumps messages, so here it is WaitFor itself that starts the deferred
    // thread.
    std::thread([&] {
        ResultThread inner(false);
        result = inner.WaitFor();
    }).join();
    EXPECT_EQ(result.load(), 17);
}

TEST(ThreadTest, TerminateEndsTheLoopOfExecute) {
    LoopThread t;
    t.Start();
    while (t.rounds < 3) Sleep(1);
    EXPECT_FALSE(t.Terminated());
    // The loop is still running, so a 20 ms wait times out.
    EXPECT_EQ(t.WaitForTimeout(20), WAIT_TIMEOUT);
    t.Terminate();
    EXPECT_TRUE(t.Terminated());
    EXPECT_EQ(t.WaitForTimeout(5000), WAIT_OBJECT_0);
    EXPECT_TRUE(t.Finished());
}

TEST(ThreadTest, WaitForOnTheUiThreadRunsSynchronizeAndOnTerminate) {
    LoopThread t;
    t.useSync = true;
    std::atomic<int> terminatedOnUi{0};
    TObject* sender = nullptr;
    t.OnTerminate = [&](TObject* s) {
        sender = s;
        if (IsMainThread()) ++terminatedOnUi;
    };
    t.Start();
    // The worker hands work over continuously; the UI thread does not pump, it only waits.
    std::thread stopper([&] {
        while (t.syncedOnUi < 5) Sleep(1);
        // Terminate is called from a third thread; the loop sees it at its next Terminated check.
        t.Terminate();
    });
    // The main thread only waits here and never pumps. The worker's Synchronize calls must run
    // inside WaitFor, or syncedOnUi would never reach 5 and the stopper would never terminate the
    // thread.
    t.WaitFor();
    stopper.join();
    EXPECT_GE(t.syncedOnUi.load(), 5);
    // OnTerminate runs exactly once, on the main thread, with the thread object as sender.
    EXPECT_EQ(terminatedOnUi.load(), 1);
    EXPECT_EQ(sender, &t);
}

TEST(ThreadTest, FreeOnTerminateDeletesTheObjectInItsThread) {
    static std::atomic<bool> destroyed{false};
    static std::atomic<uint32_t> destroyedOn{0};
    class SelfFreeing : public TThread {
    public:
        SelfFreeing() : TThread(true) { FreeOnTerminate = true; }
        ~SelfFreeing() override {
            destroyedOn = GetCurrentThreadId();
            destroyed = true;
            // Wakes the main thread so that RunNestedLoop checks destroyed again.
            Application().WakeMainThread();
        }

    protected:
        void Execute() override { Sleep(10); }
    };
    bool onTerminateRan = false;
    auto* t = new SelfFreeing;
    t->OnTerminate = [&](TObject*) { onTerminateRan = true; };
    t->Start();
    // Once started, the object may delete itself at any moment, so the pointer is dropped.
    t = nullptr;  // not touched after the start
    uint64_t end = GetTickCount64() + 5000;
    // The main thread pumps until the object is gone or 5 s have passed. OnTerminate needs this
    // pumping to run before the self-deletion.
    EXPECT_TRUE(Application().RunNestedLoop([&] { return destroyed || GetTickCount64() > end; }));
    EXPECT_TRUE(destroyed);
    // The destructor ran on the worker thread, not on the main thread.
    EXPECT_NE(destroyedOn.load(), GetCurrentThreadId());
    EXPECT_TRUE(onTerminateRan);
}

TEST(ThreadTest, ExceptionOfExecuteIsKept) {
    class Failing : public TThread {
    public:
        Failing() : TThread(true) {}

    protected:
        void Execute() override { throw std::runtime_error("worker failed"); }
    };
    Failing t;
    t.Start();
    t.WaitFor();
    // The exception thrown by Execute does not escape the thread; it is kept and can be rethrown
    // afterwards.
    ASSERT_TRUE(t.FatalException());
    EXPECT_THROW(std::rethrow_exception(t.FatalException()), std::runtime_error);
}

TEST(ThreadTest, SuspendPausesAtTheNextSuspensionPointUntilResume) {
    LoopThread t;
    t.Start();
    while (t.rounds < 3) Sleep(1);
    t.Suspend();
    EXPECT_TRUE(t.Suspended());
    // Parked: the count stands still.
    long a;
    // Rounds may still grow until the worker reaches CheckSuspended, so sampling repeats until two
    // reads 30 ms apart agree.
    do {
        a = t.rounds;
        Sleep(30);
    } while (t.rounds != a);
    // A further 50 ms without change shows the thread is parked, not just slow.
    Sleep(50);
    EXPECT_EQ(t.rounds.load(), a);
    t.Resume();
    EXPECT_FALSE(t.Suspended());
    // The 5 s deadline turns a Resume that does nothing into a failure instead of a hang.
    uint64_t end = GetTickCount64() + 5000;
    while (t.rounds < a + 3 && GetTickCount64() < end) Sleep(1);
    EXPECT_GE(t.rounds.load(), a + 3);

    // Terminate also releases a suspended thread.
    t.Suspend();
    Sleep(20);
    // Terminate must release a parked thread from CheckSuspended so that it can see Terminated and
    // finish.
    t.Terminate();
    EXPECT_EQ(t.WaitForTimeout(5000), WAIT_OBJECT_0);
}

TEST(ThreadTest, DestroyingARunningThreadStopsAndWaits) {
    static std::atomic<bool> finished{false};
    class Stubborn : public TThread {
    public:
        Stubborn() : TThread(true) {}
        // Its Execute uses the derived object: it stops the thread before its own part goes.
        ~Stubborn() override {
            Terminate();
            WaitFor();
        }

    protected:
        void Execute() override {
            while (!Terminated()) Sleep(1);
            finished = true;
        }
    };
    {
        Stubborn t;
        t.Start();
        Sleep(10);
    }
    // finished was set, so Execute ran to its end before t was destroyed.
    EXPECT_TRUE(finished);

    // A thread never started is not run by its destruction (nor by Terminate; WaitFor).
    static std::atomic<bool> neverRan{false};
    class Never : public TThread {
    public:
        Never() : TThread(true) {}

    protected:
        void Execute() override { neverRan = true; }
    };
    { Never n; }
    {
        Never n;
        // Neither Terminate nor WaitFor starts a thread that was never started; WaitFor returns
        // without running Execute.
        n.Terminate();
        n.WaitFor();
    }
    // This gives any wrongly started Execute time to run before neverRan is checked.
    Sleep(20);
    EXPECT_FALSE(neverRan);
}

TEST(ThreadTest, WaitingForItselfIsRefused) {
    class SelfWaiter : public TThread {
    public:
        SelfWaiter() : TThread(true) {}
        std::atomic<bool> refused{false};

    protected:
        void Execute() override {
            try {
                // WaitFor called from the thread's own Execute throws instead of waiting forever.
                WaitFor();
            } catch (const Exception&) {
                refused = true;
            }
            // CurrentThread inside Execute must be this object; otherwise refused is cleared and
            // the test fails.
            if (TThread::CurrentThread() != this) refused = false;
        }
    };
    SelfWaiter t;
    t.Start();
    t.WaitFor();
    EXPECT_TRUE(t.refused);
    // On a thread that is not a TThread, CurrentThread is nullptr.
    EXPECT_EQ(TThread::CurrentThread(), nullptr);
}
