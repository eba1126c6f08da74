// TThread: the OS thread behind it, its start (explicit or deferred to the creator's next round of
// pumping), the end signal (an eventfd that waits in the message loop can watch), and Suspend.
//
// OS threads are kept for the next TThread: one that has run a TThread's Execute to its end waits
// up to 10 seconds for another to start (at most 16 wait at a time) instead of ending, so a
// program starting many short threads (a download per file) does not make and tear down an OS
// thread, its stack and its queue's descriptor each time. Between two TThreads the OS thread's
// message queue is ended (as at the end of a thread) and its last error cleared: the next one
// starts with a fresh queue. ThreadID is the OS thread's, so it can repeat, as on Windows.
#include "platform/Thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/Application.h"
#include "platform/FileSystem.h"

namespace platform {

struct TThread::State {
    std::mutex m;
    std::condition_variable cv;
    bool alive = true;          // the TThread object exists
    bool started = false;
    bool finished = false;
    bool suspendRequested = false;
    int doneFd = -1;            // readable once finished (never drained); made for a waiter

    ~State() {
        if (doneFd >= 0) close(doneFd);
    }
    // The end signal, made at the first wait (most threads are never waited for); already
    // readable when the thread has finished. Call with m held.
    int DoneFdLocked() {
        if (doneFd < 0) {
            doneFd = eventfd(finished ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
        }
        return doneFd;
    }
    int DoneFd() {
        std::lock_guard lk(m);
        return DoneFdLocked();
    }
};

namespace {
thread_local TThread* tlCurrent = nullptr;
std::atomic<uintptr_t> gNextHandle{0x1000};

// The OS threads waiting for a TThread to run.
struct TIdleThreads {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;  // handed over, not yet taken
    int waiting = 0;
};
// Never destroyed: a waiting thread may still use it while the process ends.
TIdleThreads& IdleThreads() {
    static auto* idle = new TIdleThreads;
    return *idle;
}
constexpr int MaxWaitingThreads = 16;
constexpr auto WaitForNextJob = std::chrono::seconds(10);

void RunJobs(std::function<void()> job) {
    TIdleThreads& idle = IdleThreads();
    for (;;) {
        SetLastError(0);
        job();
        job = nullptr;
        EndThreadQueue();
        std::unique_lock lk(idle.m);
        if (idle.waiting >= MaxWaitingThreads) return;
        ++idle.waiting;
        const bool got = idle.cv.wait_for(lk, WaitForNextJob, [&] { return !idle.jobs.empty(); });
        --idle.waiting;
        if (!got) return;
        job = std::move(idle.jobs.front());
        idle.jobs.pop_front();
    }
}

// Runs job on a waiting OS thread, or on a new one when none waits for it.
void RunOnThread(std::function<void()> job) {
    TIdleThreads& idle = IdleThreads();
    {
        std::lock_guard lk(idle.m);
        if (idle.waiting > int(idle.jobs.size())) {
            idle.jobs.push_back(std::move(job));
            idle.cv.notify_one();
            return;
        }
    }
    std::thread(RunJobs, std::move(job)).detach();
}
}  // namespace

TThread::TThread(bool createSuspended) : FState(std::make_shared<State>()) {
    FHandle = gNextHandle.fetch_add(4);
    if (!createSuspended) {
        std::weak_ptr<State> weak = FState;
        PostCall([weak, this] {
            auto st = weak.lock();
            if (!st) return;
            std::lock_guard lk(st->m);
            if (st->alive && !st->started) StartLocked();
        });
    }
}

TThread::~TThread() {
    if (tlCurrent == this) {  // FreeOnTerminate: deleted by its own thread after it finished
        std::lock_guard lk(FState->m);
        FState->alive = false;
        return;
    }
    bool running;
    {
        std::lock_guard lk(FState->m);
        running = FState->started && !FState->finished;
        if (!running) FState->alive = false;
    }
    if (running) {
        Terminate();
        WaitForDescriptor(FState->DoneFd(), INFINITE);
        std::unique_lock lk(FState->m);
        FState->cv.wait(lk, [&] { return FState->finished; });
        FState->alive = false;
    }
}

void TThread::StartLocked() {
    FState->started = true;
    RunOnThread([st = FState, this] { ThreadProc(st, this); });
}

void TThread::Start() {
    std::lock_guard lk(FState->m);
    if (!FState->started) StartLocked();
}

void TThread::Resume() {
    std::lock_guard lk(FState->m);
    if (!FState->started) {
        StartLocked();
        return;
    }
    FState->suspendRequested = false;
    FState->cv.notify_all();
}

void TThread::Suspend() {
    std::lock_guard lk(FState->m);
    if (FState->started && !FState->finished) FState->suspendRequested = true;
}

bool TThread::Suspended() const {
    std::lock_guard lk(FState->m);
    return !FState->started || (FState->suspendRequested && !FState->finished);
}

void TThread::Terminate() {
    FTerminated = true;
    std::lock_guard lk(FState->m);
    FState->cv.notify_all();  // a suspended thread wakes to see it
}

bool TThread::Finished() const {
    std::lock_guard lk(FState->m);
    return FState->finished;
}

std::exception_ptr TThread::FatalException() const {
    std::lock_guard lk(FState->m);
    return FFatalException;
}

int TThread::WaitFor() {
    if (tlCurrent == this) throw Exception("Ein Thread kann nicht auf sich selbst warten.");
    auto st = FState;
    {
        std::lock_guard lk(st->m);
        if (!st->started) {
            // Terminated before it ever began (a destructor's Terminate; WaitFor): nothing to run.
            if (FTerminated) return FReturnValue.load();
            StartLocked();
        }
    }
    for (;;) {
        uint32_t r = WaitForDescriptor(st->DoneFd(), INFINITE);
        if (r == WAIT_FAILED) break;
        std::lock_guard lk(st->m);
        if (st->finished) break;
    }
    std::unique_lock lk(st->m);
    st->cv.wait(lk, [&] { return st->finished; });
    return FReturnValue.load();
}

uint32_t TThread::WaitForTimeout(uint32_t ms) {
    if (tlCurrent == this) return WAIT_FAILED;
    {
        std::lock_guard lk(FState->m);
        if (FState->finished) return WAIT_OBJECT_0;
        if (!FState->started) {
            if (ms == INFINITE) StartLocked();
        }
    }
    uint32_t r = WaitForDescriptor(FState->DoneFd(), ms);
    if (r != WAIT_OBJECT_0) return r;
    std::unique_lock lk(FState->m);
    FState->cv.wait(lk, [&] { return FState->finished; });
    return WAIT_OBJECT_0;
}

void TThread::CheckSuspended() {
    std::unique_lock lk(FState->m);
    FState->cv.wait(lk, [&] { return !FState->suspendRequested || FTerminated.load(); });
}

bool TThread::Synchronize(std::function<void()> method) {
    if (tlCurrent == this) CheckSuspended();
    return Application().Synchronize(std::move(method));
}

bool TThread::Synchronize(TThread* thread, std::function<void()> method) {
    if (thread) return thread->Synchronize(std::move(method));
    return Application().Synchronize(std::move(method));
}

void TThread::Queue(std::function<void()> method) { Application().Queue(std::move(method)); }

TThread* TThread::CurrentThread() { return tlCurrent; }

void TThread::DoTerminate() {
    if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

void TThread::ThreadProc(std::shared_ptr<State> st, TThread* self) {
    tlCurrent = self;
    self->FThreadID = GetCurrentThreadId();
    try {
        self->Execute();
    } catch (...) {
        std::lock_guard lk(st->m);
        self->FFatalException = std::current_exception();
    }
    const bool freeIt = self->FreeOnTerminate;
    try {
        self->DoTerminate();
    } catch (...) {
        // An exception of OnTerminate has nobody to go to in this thread; the thread ends anyway.
    }
    {
        std::lock_guard lk(st->m);
        st->finished = true;
        st->suspendRequested = false;
        uint64_t one = 1;
        if (st->doneFd >= 0) {
            ssize_t w = write(st->doneFd, &one, sizeof one);
            (void)w;
        }
    }
    st->cv.notify_all();
    // After the signal the owner may delete the object at once: touch it only when it is ours.
    if (freeIt) delete self;
    tlCurrent = nullptr;
}

}  // namespace platform
