// The message loop: one queue per thread (an eventfd to wake it, posted and sent messages, timers
// in a min-heap, descriptor watches), the handle table, and the hand-over to the UI thread.
#include "platform/Application.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

class MsgQueue;

// A message sent from another thread, waiting for the owner to run it.
struct SentRequest {
    // The owner looks up the handler for h only when it serves the request, so a handle
    // deallocated meanwhile is answered with result 0.
    HWND h = 0;
    uint32_t msg = 0;
    WPARAM w = 0;
    LPARAM l = 0;
    // Each side claims a request by compare-exchange from 0: the owner to 1 before running it, a
    // timed-out sender to 3, ShutdownQueue to 2 without running it, so only one of them acts on a
    // queued request.
    std::atomic<int> state{0};  // 0 queued, 1 running, 2 done, 3 withdrawn by the sender
    LRESULT result = 0;
    std::exception_ptr error;
    // Holding the sender's queue here keeps its eventfd open until the request is dropped, so the
    // owner's Wake reaches it even after the sender stopped waiting.
    std::shared_ptr<MsgQueue> sender;  // woken when done
};

// A function handed to the UI thread by Synchronize.
struct SyncRequest {
    std::function<void()> fn;
    // Terminate moves a queued request from 0 to 3, and Synchronize then returns false; a request
    // already at 1 runs to the end.
    std::atomic<int> state{0};  // 0 queued, 1 running, 2 done, 3 cancelled (terminating)
    std::exception_ptr error;
    std::shared_ptr<MsgQueue> caller;
};

// An entry holds either a message for h, whose handler is looked up when it is served, or a bare
// call with h 0; DeallocateHWnd drops only the message kind.
struct Posted {
    HWND h = 0;
    uint32_t msg = 0;
    WPARAM w = 0;
    LPARAM l = 0;
    std::function<void()> call;  // set for a queued call instead of a message
};

// Keyed by (handle, id) in MsgQueue::timers; the heap may still hold older items for the same
// timer, and only the one whose gen matches counts.
struct TimerEntry {
    uint64_t gen = 0;        // identifies the one heap item that is valid for this timer
    uint32_t interval = 0;
    Clock::time_point due;
    bool running = false;    // its handler runs now (not fired again meanwhile)
    bool reset = false;      // SetTimer was called while it ran
};

struct HeapItem {
    Clock::time_point due;
    uint64_t seq;
    HWND h;
    uintptr_t id;
    uint64_t gen;
    // The min-heap orders by due time, and seq breaks ties, so timers due at the same moment fire
    // in the order they were pushed.
    bool operator>(const HeapItem& o) const {
        return due != o.due ? due > o.due : seq > o.seq;
    }
};

// Round snapshots gen with the descriptor and skips the callback if the watch was replaced or
// removed in between; the shared callback stays alive while it runs, even if it unwatches itself.
struct FdWatch {
    short events = 0;
    uint64_t gen = 0;
    std::shared_ptr<std::function<void(int, short)>> cb;
};

class MsgQueue {
public:
    // Non-blocking, so Drain returns at once when nothing was written; without EFD_SEMAPHORE one
    // read resets the counter however many Wakes came. If eventfd fails, efd stays -1, Wake and
    // Drain do nothing, and poll ignores the negative descriptor.
    MsgQueue(pid_t tid, bool isMain) : tid(tid), isMain(isMain) {
        efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~MsgQueue() {
        if (efd >= 0) close(efd);
    }
    void Wake() {
        uint64_t one = 1;
        if (efd >= 0) {
            // A failed write is ignored: the non-blocking write fails only when the counter is
            // already high, and the descriptor is then readable anyway.
            ssize_t r = write(efd, &one, sizeof one);
            (void)r;
        }
    }
    void Drain() {
        uint64_t v;
        if (efd >= 0) {
            ssize_t r = read(efd, &v, sizeof v);
            (void)r;
        }
    }

    const pid_t tid;
    const bool isMain;
    int efd = -1;
    // Guards every member below except quit; tid, isMain and efd are fixed after construction.
    std::mutex m;
    std::deque<Posted> posted;
    std::deque<std::shared_ptr<SentRequest>> sent;
    std::deque<std::shared_ptr<SyncRequest>> sync;  // UI thread only
    std::map<std::pair<HWND, uintptr_t>, TimerEntry> timers;
    std::vector<HeapItem> heap;  // min-heap by (due, seq) via std::greater
    // One gen counter serves both timers and descriptor watches, so every gen handed out is
    // distinct within the queue.
    uint64_t seq = 0, gen = 0;
    std::map<int, FdWatch> fds;
    // The handles this thread owns, so ShutdownQueue can remove them from the process table.
    std::set<HWND> handles;
    // Set once by ShutdownQueue; PostMessage, SendMessageTimeout and SetTimer refuse a dead queue,
    // and IsWindow reports false.
    bool dead = false;
    std::atomic<bool> quit{false};
};

struct HandleEntry {
    // Weak, so the table does not keep an ended thread's queue alive; OwnerOf then gets null.
    std::weak_ptr<MsgQueue> q;
    // Shared, so a caller can copy the handler out under the lock and call it after releasing the
    // lock.
    std::shared_ptr<TWndMethod> fn;
};

// Process-wide tables; never destroyed, so threads ending during exit still find them.
struct ProcessTables {
    std::mutex m;  // guards handles, next, queues
    std::unordered_map<HWND, HandleEntry> handles;
    // Each AllocateHWnd takes this value and increments it.
    HWND next = 0x10000;
    std::vector<std::weak_ptr<MsgQueue>> queues;

    // Written under the main queue's lock in Terminate and read under it in Synchronize, so no
    // hand-over can be queued after Terminate took the list.
    std::atomic<bool> terminated{false};
    std::mutex cfg;  // guards waiter and onException
    std::shared_ptr<IEventWaiter> waiter;
    std::function<void(std::exception_ptr)> onException;
};

ProcessTables& Tables() {
    static ProcessTables* g = new ProcessTables;
    return *g;
}

pid_t KernelThreadId() {
    // The kernel thread id, fetched once per thread; on the process's first thread it equals
    // getpid(), which IsMainThread relies on.
    static thread_local pid_t tid = pid_t(syscall(SYS_gettid));
    return tid;
}

void RegisterQueue(const std::shared_ptr<MsgQueue>& q) {
    std::lock_guard lk(Tables().m);
    auto& v = Tables().queues;
    // Expired entries are pruned at each registration, so the list grows with the threads still
    // alive rather than all ever started.
    std::erase_if(v, [](const std::weak_ptr<MsgQueue>& w) { return w.expired(); });
    v.push_back(q);
}

std::shared_ptr<MsgQueue> MainQueue() {
    // Created on first use with the process id as thread id; the pointer is never freed, so the UI
    // queue outlives static destruction.
    static std::shared_ptr<MsgQueue>* q = [] {
        auto* p = new std::shared_ptr<MsgQueue>(std::make_shared<MsgQueue>(getpid(), true));
        RegisterQueue(*p);
        return p;
    }();
    return *q;
}

void ShutdownQueue(const std::shared_ptr<MsgQueue>& q);

// The queue of a thread other than the UI thread lives as long as the thread.
struct QueueHolder {
    std::shared_ptr<MsgQueue> q;
    // Runs at thread exit; EndThreadQueue empties q first, so an explicitly ended queue is not
    // shut down twice.
    ~QueueHolder() {
        if (q) ShutdownQueue(q);
    }
};
thread_local QueueHolder tlQueue;

// The UI thread always gets the main queue; any other thread creates its queue lazily, on its
// first call here.
std::shared_ptr<MsgQueue> CurrentQueue() {
    if (IsMainThread()) return MainQueue();
    if (!tlQueue.q) {
        tlQueue.q = std::make_shared<MsgQueue>(KernelThreadId(), false);
        RegisterQueue(tlQueue.q);
    }
    return tlQueue.q;
}

std::shared_ptr<MsgQueue> OwnerOf(HWND h, std::shared_ptr<TWndMethod>* fn = nullptr) {
    std::lock_guard lk(Tables().m);
    auto it = Tables().handles.find(h);
    // Null both for an unknown handle and for a handle whose owning thread's queue has already
    // gone.
    if (it == Tables().handles.end()) return nullptr;
    if (fn) *fn = it->second.fn;
    return it->second.q.lock();
}

std::shared_ptr<TWndMethod> HandlerOf(HWND h) {
    std::lock_guard lk(Tables().m);
    auto it = Tables().handles.find(h);
    return it == Tables().handles.end() ? nullptr : it->second.fn;
}

// Takes everything out under the queue's lock, then finishes outside it; the swapped-out posted
// entries and descriptor callbacks are destroyed when the locals go, after both locks are
// released.
void ShutdownQueue(const std::shared_ptr<MsgQueue>& q) {
    std::deque<std::shared_ptr<SentRequest>> sent;
    std::set<HWND> handles;
    std::deque<Posted> posted;
    std::map<int, FdWatch> fds;
    {
        std::lock_guard lk(q->m);
        q->dead = true;
        sent.swap(q->sent);
        handles.swap(q->handles);
        posted.swap(q->posted);  // destroyed outside the lock
        fds.swap(q->fds);
        q->timers.clear();
        q->heap.clear();
    }
    for (auto& r : sent) {
        int expected = 0;
        // Only requests still at 0 are completed, with result 0; one being run or already
        // withdrawn is left to its owner or sender.
        if (r->state.compare_exchange_strong(expected, 2) && r->sender) r->sender->Wake();
    }
    std::lock_guard lk(Tables().m);
    // Removing the handles last makes OwnerOf fail for them from now on; meanwhile dead already
    // made IsWindow false.
    for (HWND h : handles) Tables().handles.erase(h);
}

// Runs a handler; an escaping exception goes to the application's handler when there is one.
void Invoke(const std::function<void()>& f) {
    try {
        f();
    } catch (...) {
        // Copied under the lock and called outside it, so the handler may itself call
        // SetOnException.
        std::function<void(std::exception_ptr)> handler;
        {
            std::lock_guard lk(Tables().cfg);
            handler = Tables().onException;
        }
        // With no handler installed, the exception leaves the round and reaches the caller of
        // ProcessMessages or HandleMessage.
        if (!handler) throw;
        handler(std::current_exception());
    }
}

class PollWaiter : public IEventWaiter {
public:
    int Wait(WaitFd* fds, size_t count, int timeoutMs) override {
        std::vector<pollfd> p(count);
        for (size_t i = 0; i < count; ++i) p[i] = pollfd{fds[i].fd, fds[i].events, 0};
        int r = poll(p.data(), nfds_t(count), timeoutMs);
        if (r < 0) {
            for (size_t i = 0; i < count; ++i) fds[i].revents = 0;
            // An interrupted poll is reported as nothing ready, like a timeout, so the caller's
            // loop just goes round; any other error gives -1.
            return errno == EINTR ? 0 : -1;
        }
        for (size_t i = 0; i < count; ++i) fds[i].revents = p[i].revents;
        return r;
    }
};

std::shared_ptr<IEventWaiter> WaiterFor(const MsgQueue& q) {
    // Only the UI thread uses an installed waiter; every other thread waits with plain poll.
    if (q.isMain) {
        std::lock_guard lk(Tables().cfg);
        if (Tables().waiter) return Tables().waiter;
    }
    return DefaultEventWaiter();
}

// Milliseconds until `t`, rounded up so a wait never ends before the moment; 0 when past.
int MsUntil(Clock::time_point t) {
    auto now = Clock::now();
    if (t <= now) return 0;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(t - now).count();
    // For example 1500 µs gives 2 ms and 1 µs gives 1 ms; the result is clamped to the int range
    // poll accepts.
    long long ms = (us + 999) / 1000;
    return ms > 0x7fffffff ? 0x7fffffff : int(ms);
}

// --- serving the queue's parts (always on the owning thread) ---------------------------------

bool ServeSent(MsgQueue& q) {
    bool any = false;
    for (;;) {
        std::shared_ptr<SentRequest> r;
        {
            std::lock_guard lk(q.m);
            if (q.sent.empty()) break;
            r = std::move(q.sent.front());
            q.sent.pop_front();
        }
        int expected = 0;
        if (!r->state.compare_exchange_strong(expected, 1)) continue;  // withdrawn
        any = true;
        if (auto fn = HandlerOf(r->h)) {
            try {
                // The exception is kept for the sender to rethrow in its own thread rather than
                // passed to Invoke.
                r->result = (*fn)(r->msg, r->w, r->l);
            } catch (...) {
                r->error = std::current_exception();
            }
        }
        r->state = 2;
        if (r->sender) r->sender->Wake();
    }
    return any;
}

// Works like ServeSent, for functions handed over by Synchronize; requests cancelled by Terminate
// are skipped.
bool ServeSync(MsgQueue& q) {
    bool any = false;
    for (;;) {
        std::shared_ptr<SyncRequest> r;
        {
            std::lock_guard lk(q.m);
            if (q.sync.empty()) break;
            r = std::move(q.sync.front());
            q.sync.pop_front();
        }
        int expected = 0;
        if (!r->state.compare_exchange_strong(expected, 1)) continue;
        any = true;
        try {
            r->fn();
        } catch (...) {
            r->error = std::current_exception();
        }
        r->state = 2;
        if (r->caller) r->caller->Wake();
    }
    return any;
}

bool ServePosted(MsgQueue& q) {
    size_t limit;
    {
        std::lock_guard lk(q.m);
        // The count is taken once, so entries posted by the handlers of this pass wait for the
        // next round: with 3 queued and one handler posting another, 3 run now and 1 later.
        limit = q.posted.size();
    }
    bool any = false;
    for (size_t i = 0; i < limit; ++i) {
        Posted p;
        {
            std::lock_guard lk(q.m);
            if (q.posted.empty()) break;
            p = std::move(q.posted.front());
            q.posted.pop_front();
        }
        any = true;
        if (p.call) {
            Invoke(p.call);
        } else if (auto fn = HandlerOf(p.h)) {
            Invoke([&] { (*fn)(p.msg, p.w, p.l); });
        }
    }
    return any;
}

void PushTimer(MsgQueue& q, HWND h, uintptr_t id, TimerEntry& e) {
    // A fresh gen makes every older heap item of this timer stale; NextTimer discards them lazily.
    e.gen = ++q.gen;
    q.heap.push_back(HeapItem{e.due, ++q.seq, h, id, e.gen});
    std::push_heap(q.heap.begin(), q.heap.end(), std::greater<>());
}

// Drops heap items that no longer belong to a live timer; returns the earliest valid due time.
bool NextTimer(MsgQueue& q, Clock::time_point& due) {
    while (!q.heap.empty()) {
        const HeapItem& top = q.heap.front();
        auto it = q.timers.find({top.h, top.id});
        // An item counts only while its timer still exists (not killed), it was the latest push,
        // and the timer's handler is not running.
        if (it != q.timers.end() && it->second.gen == top.gen && !it->second.running) {
            due = top.due;
            return true;
        }
        std::pop_heap(q.heap.begin(), q.heap.end(), std::greater<>());
        q.heap.pop_back();
    }
    return false;
}

bool ServeTimers(MsgQueue& q) {
    // Fixed once, so a timer rescheduled during this pass (due at least one interval later) cannot
    // fire again in it, however short its interval.
    const auto start = Clock::now();
    bool any = false;
    for (;;) {
        HeapItem item;
        {
            std::lock_guard lk(q.m);
            Clock::time_point due;
            if (!NextTimer(q, due) || due > start) break;
            item = q.heap.front();
            std::pop_heap(q.heap.begin(), q.heap.end(), std::greater<>());
            q.heap.pop_back();
            // The entry exists, since NextTimer has just matched it under the same lock.
            auto& e = q.timers[{item.h, item.id}];
            e.running = true;
            e.reset = false;
            e.gen = ++q.gen;  // no valid heap item while it runs
        }
        any = true;
        // Reschedules the timer when its handler is done, also when the handler throws.
        struct Reschedule {
            MsgQueue& q;
            // Refers to the local item, which is declared earlier and so outlives this guard.
            const HeapItem& item;
            ~Reschedule() {
                std::lock_guard lk(q.m);
                auto it = q.timers.find({item.h, item.id});
                if (it == q.timers.end()) return;
                TimerEntry& e = it->second;
                // Killed and set anew by its handler: the new timer is already scheduled.
                if (!e.running) return;
                e.running = false;
                // After a SetTimer during the run, due was already set from that call. Otherwise
                // the timer keeps its old rhythm: due 100, interval 50 gives 150; if the handler
                // ran until 170, it becomes 220, so missed ticks are skipped rather than caught
                // up.
                if (!e.reset) {
                    auto now = Clock::now();
                    e.due = item.due + std::chrono::milliseconds(e.interval);
                    if (e.due <= now) e.due = now + std::chrono::milliseconds(e.interval);
                }
                PushTimer(q, item.h, item.id, e);
            }
        } reschedule{q, item};
        // The handler is looked up after the lock is released, so a handle deallocated meanwhile
        // just skips the call and the timer is rescheduled.
        if (auto fn = HandlerOf(item.h)) Invoke([&] { (*fn)(WM_TIMER, item.id, 0); });
    }
    return any;
}

// Descriptor readiness is not counted here; only queued work and timers already due are.
bool HasPending(MsgQueue& q) {
    std::lock_guard lk(q.m);
    if (!q.posted.empty() || !q.sent.empty() || !q.sync.empty()) return true;
    Clock::time_point due;
    return NextTimer(q, due) && due <= Clock::now();
}

// One round: look (or wait up to waitMs) for readiness, then serve everything that is pending.
// Returns whether anything ran.
bool Round(MsgQueue& q, int waitMs) {
    std::vector<WaitFd> wfds;
    std::vector<uint64_t> gens;
    {
        std::lock_guard lk(q.m);
        // Slot 0 is the queue's own eventfd with gen 0; each watched descriptor follows with the
        // gen it had at this moment.
        wfds.push_back(WaitFd{q.efd, POLLIN, 0});
        gens.push_back(0);
        for (auto& [fd, w] : q.fds) {
            wfds.push_back(WaitFd{fd, w.events, 0});
            gens.push_back(w.gen);
        }
        if (waitMs != 0) {
            Clock::time_point due;
            if (NextTimer(q, due)) {
                int t = MsUntil(due);
                // A waitMs of -1 means no limit, so the next timer bounds it; for example, waitMs
                // 1000 with a timer due in 20 ms waits 20.
                if (waitMs < 0 || t < waitMs) waitMs = t;
            }
        }
    }
    // Checked outside the lock: work already waiting whose Wake was drained, such as posts left
    // over by ServePosted's count, turns the wait into a mere look.
    if (waitMs != 0 && HasPending(q)) waitMs = 0;
    auto waiter = WaiterFor(q);
    int n = waiter->Wait(wfds.data(), wfds.size(), waitMs);
    // Reset before serving, so a Wake that arrives while serving makes the next wait return at
    // once.
    q.Drain();

    // The order of each round: sent messages, hand-overs on the UI thread, posted entries, ready
    // descriptors, then timers due.
    bool any = ServeSent(q);
    if (q.isMain) any |= ServeSync(q);
    any |= ServePosted(q);
    if (n > 0) {
        for (size_t i = 1; i < wfds.size(); ++i) {
            short rev = wfds[i].revents;
            if (!rev) continue;
            std::shared_ptr<std::function<void(int, short)>> cb;
            {
                std::lock_guard lk(q.m);
                auto it = q.fds.find(wfds[i].fd);
                // A watch removed or replaced by an earlier callback in this round is skipped.
                if (it == q.fds.end() || it->second.gen != gens[i]) continue;
                cb = it->second.cb;
                // A descriptor closed under its watch would be reported for ever: drop the watch.
                if (rev & POLLNVAL) q.fds.erase(it);
            }
            any = true;
            int fd = wfds[i].fd;
            Invoke([&] { (*cb)(fd, rev); });
        }
    }
    any |= ServeTimers(q);
    return any;
}

// Waits for `pred` or for `fd` to become readable, serving sent messages and (UI thread)
// hand-overs meanwhile.
uint32_t WaitServing(MsgQueue& q, const std::function<bool()>& pred, int fd, uint32_t ms) {
    const bool forever = ms == INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : ms);
    for (;;) {
        q.Drain();
        ServeSent(q);
        if (q.isMain) ServeSync(q);
        // Checked after serving, so a reply that came in with the wake ends the wait at once.
        if (pred && pred()) return WAIT_OBJECT_0;
        int t = forever ? -1 : MsUntil(deadline);
        // Through the installed waiter, so a front-end's own events (repaints) are served while
        // the UI thread waits for a process or a descriptor.
        WaitFd p[2] = {{q.efd, POLLIN, 0}, {fd, POLLIN, 0}};
        int r = WaiterFor(q)->Wait(p, fd >= 0 ? 2 : 1, t);
        if (r < 0) return WAIT_FAILED;
        if (fd >= 0 && r > 0) {
            if (p[1].revents & POLLNVAL) return WAIT_FAILED;
            // A hang-up or an error counts as readable, so a closed pipe end also ends the wait.
            if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) return WAIT_OBJECT_0;
        }
        if (!forever && Clock::now() >= deadline) {
            // One last look at the predicate, so a reply that came just at the deadline is not
            // reported as a timeout.
            if (pred && pred()) return WAIT_OBJECT_0;
            return WAIT_TIMEOUT;
        }
    }
}

}  // namespace

// --- handles and messages ---------------------------------------------------------------------

HWND AllocateHWnd(TWndMethod handler) {
    // The calling thread becomes the handle's owner; its handler runs only on that thread.
    auto q = CurrentQueue();
    HWND h;
    {
        std::lock_guard lk(Tables().m);
        h = Tables().next++;
        Tables().handles[h] = HandleEntry{q, std::make_shared<TWndMethod>(std::move(handler))};
    }
    std::lock_guard lk(q->m);
    q->handles.insert(h);
    return h;
}

void DeallocateHWnd(HWND h) {
    std::shared_ptr<MsgQueue> q;
    std::shared_ptr<TWndMethod> fn;  // released outside the locks
    {
        std::lock_guard lk(Tables().m);
        auto it = Tables().handles.find(h);
        // An unknown or already deallocated handle is ignored.
        if (it == Tables().handles.end()) return;
        q = it->second.q.lock();
        fn = std::move(it->second.fn);
        Tables().handles.erase(it);
    }
    // If the owning thread has ended, its ShutdownQueue has already cleared the rest.
    if (!q) return;
    std::deque<Posted> dropped;
    {
        std::lock_guard lk(q->m);
        q->handles.erase(h);
        // The timers and posted messages for h are dropped, while queued sent requests stay; the
        // dropped entries are destroyed when the function returns, after the lock is released.
        std::erase_if(q->timers, [h](const auto& kv) { return kv.first.first == h; });
        for (auto it = q->posted.begin(); it != q->posted.end();) {
            if (!it->call && it->h == h) {
                dropped.push_back(std::move(*it));
                it = q->posted.erase(it);
            } else {
                ++it;
            }
        }
    }
    q->Wake();  // senders waiting for it are answered with 0 at the owner's next round
}

bool IsWindow(HWND h) {
    auto q = OwnerOf(h);
    if (!q) return false;
    std::lock_guard lk(q->m);
    return !q->dead;
}

// Queues the message and returns without waiting; false for an unknown handle or a shut-down
// queue.
bool PostMessage(HWND h, uint32_t msg, WPARAM wParam, LPARAM lParam) {
    auto q = OwnerOf(h);
    if (!q) return false;
    {
        std::lock_guard lk(q->m);
        if (q->dead) return false;
        q->posted.push_back(Posted{h, msg, wParam, lParam, {}});
    }
    q->Wake();
    return true;
}

bool SendMessageTimeout(HWND h, uint32_t msg, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs,
                        LRESULT* result) {
    std::shared_ptr<TWndMethod> fn;
    auto q = OwnerOf(h, &fn);
    if (!q || !fn) return false;
    // On the owning thread the handler is called directly: the timeout does not apply, and
    // exceptions propagate as they are.
    if (q->tid == KernelThreadId()) {
        LRESULT r = (*fn)(msg, wParam, lParam);
        if (result) *result = r;
        return true;
    }
    // The owner looks the handler up again when it serves the request.
    fn.reset();
    auto me = CurrentQueue();
    auto req = std::make_shared<SentRequest>();
    req->h = h;
    req->msg = msg;
    req->w = wParam;
    req->l = lParam;
    req->sender = me;
    {
        std::lock_guard lk(q->m);
        if (q->dead) return false;
        q->sent.push_back(req);
    }
    q->Wake();
    // The sender serves its own sent messages while it waits, so two threads sending to each other
    // can both proceed.
    uint32_t w = WaitServing(*me, [&] { return req->state.load() >= 2; }, -1, timeoutMs);
    if (w != WAIT_OBJECT_0) {
        int expected = 0;
        // If the owner has already begun (state 1), the swap fails and the request still runs, but
        // its result is discarded and false is returned.
        req->state.compare_exchange_strong(expected, 3);  // withdraw if not begun
        return false;
    }
    if (req->error) std::rethrow_exception(req->error);
    if (result) *result = req->result;
    return true;
}

LRESULT SendMessage(HWND h, uint32_t msg, WPARAM wParam, LPARAM lParam) {
    LRESULT r = 0;
    // A failed send and a handler result of 0 both give 0.
    return SendMessageTimeout(h, msg, wParam, lParam, INFINITE, &r) ? r : 0;
}

// Id 0 is refused and the interval is raised to at least USER_TIMER_MINIMUM; setting an existing
// (h, id) again restarts it from now. Returns id on success, 0 on failure.
uintptr_t SetTimer(HWND h, uintptr_t id, uint32_t ms) {
    if (id == 0) return 0;
    auto q = OwnerOf(h);
    if (!q) return 0;
    ms = std::max(ms, USER_TIMER_MINIMUM);
    {
        std::lock_guard lk(q->m);
        if (q->dead) return 0;
        TimerEntry& e = q->timers[{h, id}];
        e.interval = ms;
        e.due = Clock::now() + std::chrono::milliseconds(ms);
        if (e.running) {
            e.reset = true;  // pushed when its handler returns
        } else {
            PushTimer(*q, h, id, e);
        }
    }
    // The owner recomputes its wait, so an earlier due time can shorten a sleep already under way.
    q->Wake();
    return id;
}

bool KillTimer(HWND h, uintptr_t id) {
    auto q = OwnerOf(h);
    if (!q) return false;
    std::lock_guard lk(q->m);
    // The stale heap item is discarded later; if the handler is running now, Reschedule finds no
    // entry and stops.
    return q->timers.erase({h, id}) > 0;
}

// Watches on the calling thread's queue; watching the same fd again replaces events and callback,
// and the new gen makes a round already in progress skip the old callback.
bool WatchFd(int fd, short events, std::function<void(int fd, short revents)> callback) {
    if (fd < 0 || !callback) return false;
    auto q = CurrentQueue();
    std::lock_guard lk(q->m);
    FdWatch& w = q->fds[fd];
    w.events = events;
    w.gen = ++q->gen;
    w.cb = std::make_shared<std::function<void(int, short)>>(std::move(callback));
    return true;
}

void UnwatchFd(int fd) {
    auto q = CurrentQueue();
    // Declared before the lock, so the callback is destroyed after the lock is released.
    std::shared_ptr<std::function<void(int, short)>> cb;
    std::lock_guard lk(q->m);
    auto it = q->fds.find(fd);
    if (it == q->fds.end()) return;
    cb = std::move(it->second.cb);
    q->fds.erase(it);
}

void EndThreadQueue() {
    if (IsMainThread() || !tlQueue.q) return;
    // tlQueue is left empty, so the thread-exit destructor does nothing; a later CurrentQueue on
    // this thread would create a new queue.
    std::shared_ptr<MsgQueue> q = std::move(tlQueue.q);
    ShutdownQueue(q);
}

// Queues fn on the calling thread's own queue, where it runs at a later round like a posted
// message.
void PostCall(std::function<void()> fn) {
    auto q = CurrentQueue();
    {
        std::lock_guard lk(q->m);
        q->posted.push_back(Posted{0, 0, 0, 0, std::move(fn)});
    }
    q->Wake();
}

void PostQuitMessage(int /*exitCode*/) {
    // On the UI thread this ends the whole application; elsewhere it only marks the calling
    // thread's queue, which QuitPosted reads. The exit code is not used.
    if (IsMainThread()) {
        Application().Terminate();
        return;
    }
    auto q = CurrentQueue();
    q->quit = true;
    q->Wake();
}

// --- time and threads ------------------------------------------------------------------------

uint64_t GetTickCount64() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// Truncated to 32 bits, so it wraps around every 2^32 ms, about 49.7 days.
uint32_t GetTickCount() { return uint32_t(GetTickCount64()); }

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint32_t GetCurrentThreadId() { return uint32_t(KernelThreadId()); }

bool IsMainThread() {
    // The process id, asked once: the question comes for every message served and every control
    // changed, and a started program replaces the image instead of running on after a fork.
    static const pid_t mainPid = getpid();
    // Only the process's first thread has a kernel id equal to the process id.
    return KernelThreadId() == mainPid;
}

// Returns WAIT_OBJECT_0 when fd is readable, hung up or in error, WAIT_TIMEOUT at the end of ms,
// and WAIT_FAILED for an invalid descriptor or a failed wait.
uint32_t WaitForDescriptor(int fd, uint32_t ms) {
    auto q = CurrentQueue();
    return WaitServing(*q, {}, fd, ms);
}

std::shared_ptr<IEventWaiter> DefaultEventWaiter() {
    // One shared PollWaiter, never freed.
    static std::shared_ptr<IEventWaiter>* w = new std::shared_ptr<IEventWaiter>(std::make_shared<PollWaiter>());
    return *w;
}

static_assert(FD_READABLE == POLLIN && FD_WRITABLE == POLLOUT, "readiness bits are poll(2)'s");

int LookAtDescriptors(WaitFd* fds, size_t count) {
    std::vector<pollfd> p(count);
    for (size_t i = 0; i < count; ++i) p[i] = pollfd{fds[i].fd, fds[i].events, 0};
    int r;
    // A zero-timeout look, repeated while poll is interrupted; on any other error every revents is
    // cleared and -1 is returned.
    do r = poll(p.data(), nfds_t(count), 0);
    while (r < 0 && errno == EINTR);
    for (size_t i = 0; i < count; ++i) fds[i].revents = r < 0 ? 0 : p[i].revents;
    return r;
}

namespace {
// The stop requests travel from the signal handler to the loop through a pipe (the only thing a
// signal handler may safely do is write to one).
int g_stopPipe[2] = {-1, -1};
void OnStopSignal(int) {
    const char c = 1;
    // The pipe is non-blocking: when it is full the byte is dropped, but the pipe is already
    // readable then.
    if (g_stopPipe[1] >= 0) (void)!::write(g_stopPipe[1], &c, 1);
}
}  // namespace

void OnStopRequest(std::function<void()> handler) {
    // A null handler removes only the watch; the pipe and the signal handlers stay installed.
    if (!handler) {
        if (g_stopPipe[0] >= 0) UnwatchFd(g_stopPipe[0]);
        return;
    }
    // The pipe and the SIGINT/SIGTERM handlers are set up on the first call only; the watch
    // belongs to the calling thread's queue.
    if (g_stopPipe[0] < 0) {
        if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        struct sigaction sa {};
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
    }
    WatchFd(g_stopPipe[0], FD_READABLE, [handler = std::move(handler)](int fd, short) {
        char buf[16];
        // Every byte is read before the call, so several signals in a row cause one call and the
        // watch does not fire again at once.
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        handler();
    });
}

// --- TApplication ------------------------------------------------------------------------------

void TApplication::ProcessMessages() {
    auto q = CurrentQueue();
    // What handlers make pending in turn is run too, within a bound, so a handler that keeps
    // posting to itself cannot hold the caller for ever.
    for (int i = 0; i < 64; ++i)
        if (!Round(*q, 0)) break;
}

// INFINITE becomes -1 for Round, and other values are clamped to the int range; once quit is
// requested, the round only looks and never waits.
bool TApplication::HandleMessage(uint32_t timeoutMs) {
    auto q = CurrentQueue();
    int wait = timeoutMs == INFINITE ? -1 : int(std::min<uint32_t>(timeoutMs, 0x7fffffff));
    if (QuitPosted()) wait = 0;
    return Round(*q, wait);
}

void TApplication::Run() {
    while (!QuitPosted()) HandleMessage();
}

// When quitting, it returns whether done became true, so the caller can tell a met condition from
// an aborted loop.
bool TApplication::RunNestedLoop(const std::function<bool()>& done) {
    while (!done()) {
        if (QuitPosted()) return done();
        HandleMessage();
    }
    return true;
}

void TApplication::Terminate() {
    std::deque<std::shared_ptr<SyncRequest>> pending;
    auto mq = MainQueue();
    {
        std::lock_guard lk(mq->m);
        Tables().terminated = true;
        // Done under the main queue's lock, so Synchronize either queued its request before this
        // point or sees terminated and returns false.
        pending.swap(mq->sync);
    }
    for (auto& r : pending) {
        int expected = 0;
        // Only requests still queued are cancelled; one being run finishes, and its caller sees
        // state 2.
        if (r->state.compare_exchange_strong(expected, 3) && r->caller) r->caller->Wake();
    }
    // Every pumping thread looks at Terminated again.
    std::vector<std::shared_ptr<MsgQueue>> all;
    {
        std::lock_guard lk(Tables().m);
        for (auto& w : Tables().queues)
            if (auto q = w.lock()) all.push_back(std::move(q));
    }
    for (auto& q : all) q->Wake();
}

bool TApplication::Terminated() const { return Tables().terminated.load(); }

bool TApplication::QuitPosted() const {
    if (Terminated()) return true;
    if (IsMainThread()) return false;
    return CurrentQueue()->quit.load();
}

// On the UI thread fn runs directly. Otherwise the caller waits without limit, serving its own
// sent messages, and returns false if the application was terminated before the request ran.
bool TApplication::Synchronize(std::function<void()> fn) {
    if (IsMainThread()) {
        fn();
        return true;
    }
    auto me = CurrentQueue();
    auto mq = MainQueue();
    auto req = std::make_shared<SyncRequest>();
    req->fn = std::move(fn);
    req->caller = me;
    {
        std::lock_guard lk(mq->m);
        if (Tables().terminated) return false;
        mq->sync.push_back(req);
    }
    mq->Wake();
    WaitServing(*me, [&] { return req->state.load() >= 2; }, -1, INFINITE);
    if (req->state.load() == 3) return false;
    // An exception thrown by fn on the UI thread is rethrown in the calling thread.
    if (req->error) std::rethrow_exception(req->error);
    return true;
}

// Unlike Synchronize, it does not wait; fn runs in the UI thread's posted pass, and its exceptions
// go through Invoke.
void TApplication::Queue(std::function<void()> fn) {
    auto mq = MainQueue();
    {
        std::lock_guard lk(mq->m);
        mq->posted.push_back(Posted{0, 0, 0, 0, std::move(fn)});
    }
    mq->Wake();
}

void TApplication::WakeMainThread() { MainQueue()->Wake(); }

// Affects only the UI thread's waits and is read anew at each wait, so a replacement takes effect
// from the next round.
void TApplication::SetEventWaiter(std::shared_ptr<IEventWaiter> waiter) {
    std::lock_guard lk(Tables().cfg);
    Tables().waiter = std::move(waiter);
}

void TApplication::SetOnException(std::function<void(std::exception_ptr)> handler) {
    std::lock_guard lk(Tables().cfg);
    Tables().onException = std::move(handler);
}

TApplication& Application() {
    // Created on first use and never destroyed, like the process tables.
    static TApplication* app = new TApplication;
    return *app;
}

}  // namespace platform
