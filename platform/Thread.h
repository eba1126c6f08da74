// TThread, the framework's thread class: a virtual Execute run in its own thread, cooperative
// termination, waiting that keeps the UI thread's hand-overs running, and OnTerminate on the UI
// thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include "platform/Classes.h"

namespace platform {

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Life of a thread:
// - TThread(true): created suspended; nothing runs until Start() (or Resume()).
// - TThread(false): created to run. C++ builds the derived part after this constructor, so the
//   thread cannot begin inside it; it begins at the first of: Start()/Resume(), WaitFor(), or the
//   creating thread's next round of pumping messages (a UI thread that creates a thread and goes
//   back to its loop sees it start at once).
// - Execute runs; an exception escaping it is kept in FatalException. Then OnTerminate runs on the
//   UI thread (through Synchronize, so not once the program is terminating), then the thread counts
//   as finished, and with FreeOnTerminate the object deletes itself (nobody may touch it after
//   starting it, nor WaitFor it).
// - Destruction of an unfinished thread calls Terminate and waits, as a last resort: the derived
//   part is already gone by then while Execute (and the virtual DoTerminate after it) may still
//   run. So every derived class whose thread may still run when it is destroyed stops it in its
//   own destructor (Terminate(); WaitFor();), or the owner does before deleting. A thread never
//   started is not run by its destruction.
class TThread : public TObject {
public:
    explicit TThread(bool createSuspended);
    ~TThread() override;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts a thread that has not started; no effect otherwise.
    void Start();
    // Starts a thread that has not started, or lets a suspended one go on.
    void Resume();
    // Cooperative: a running thread pauses at its next CheckSuspended or Synchronize call until
    // Resume (or Terminate). A thread not yet started stays unstarted.
    void Suspend();
    bool Suspended() const;

    // Asks Execute to end: Terminated() turns true; Execute checks it.
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }
    bool Finished() const;

    // Blocks until the thread finished and returns ReturnValue. On the UI thread the wait keeps
    // running hand-overs (a worker blocked in Synchronize, or in its OnTerminate, can finish);
    // everywhere it answers messages sent to the waiting thread. A thread not yet started is
    // started, unless it was terminated before: then it returns at once. Raises Exception when
    // called from the thread itself.
    int WaitFor();
    // Waits at most ms: WAIT_OBJECT_0 when finished, WAIT_TIMEOUT, WAIT_FAILED.
    uint32_t WaitForTimeout(uint32_t ms);

    // Runs method on the UI thread and blocks until it ran (at once when called on the UI thread).
    // False without running it once the program is terminating. Called by the thread itself, it is
    // also a suspension point.
    bool Synchronize(std::function<void()> method);
    static bool Synchronize(TThread* thread, std::function<void()> method);
    // Hands method to the UI thread without waiting.
    void Queue(std::function<void()> method);

    bool FreeOnTerminate = false;
    std::function<void(TObject* sender)> OnTerminate;

    // A process-unique handle value (like a Windows thread handle), fixed at construction.
    uintptr_t Handle() const { return FHandle; }
    // The kernel's thread id, 0 until the thread began.
    uint32_t ThreadID() const { return FThreadID.load(); }
    // Stored for the callers that set it; threads here run at the process's priority.
    TThreadPriority Priority() const { return FPriority; }
    void SetPriority(TThreadPriority p) { FPriority = p; }
    int ReturnValue() const { return FReturnValue.load(); }
    std::exception_ptr FatalException() const;

    // The TThread whose Execute is running the calling code, or nullptr.
    static TThread* CurrentThread();

protected:
    virtual void Execute() = 0;
    // Runs OnTerminate on the UI thread; called in the thread after Execute.
    virtual void DoTerminate();
    void SetReturnValue(int v) { FReturnValue = v; }
    // Pauses here while a Suspend is pending (until Resume or Terminate).
    void CheckSuspended();

private:
    struct State;
    static void ThreadProc(std::shared_ptr<State> st, TThread* self);
    void StartLocked();

    std::shared_ptr<State> FState;
    std::atomic<bool> FTerminated{false};
    std::atomic<int> FReturnValue{0};
    std::atomic<uint32_t> FThreadID{0};
    uintptr_t FHandle = 0;
    TThreadPriority FPriority = TThreadPriority::tpNormal;
    std::exception_ptr FFatalException;
};

}  // namespace platform
