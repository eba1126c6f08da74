// The message loop of the user-interface thread and of every other thread that pumps: posted and
// sent messages to handles, timers, descriptor watches, and the hand-over of work to the UI thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Handles and messages
//
// Every thread has its own queue, made on first use. A handle (AllocateHWnd) belongs to the
// thread that allocated it: its handler, its timers and everything posted or sent to it run in
// that thread, and only while that thread pumps (ProcessMessages, HandleMessage, Run,
// RunNestedLoop) or, for sent messages, waits in one of the waits below.
//
// The user-interface (UI) thread is the process's main thread. Synchronize and Queue hand work to
// it. Every wait on the UI thread (for a sent message, a process, a thread, a descriptor) keeps
// running hand-overs and sent messages, so a worker blocked in Synchronize or SendMessage can
// always finish; every wait on another thread keeps answering sent messages addressed to it.
//
// Exceptions: an exception escaping a sent message's handler reaches the sender; one escaping a
// Synchronize'd function reaches the thread that called Synchronize. One escaping any other
// handler (posted message, timer, descriptor watch, queued call) goes to
// TApplication::SetOnException's handler when one is set (the loop then goes on), else it leaves
// the pumping call; what is still queued stays queued.
// ---------------------------------------------------------------------------------------------

using HWND = uintptr_t;  // 0 is no handle
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_APP = 0x8000;

constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;

// Timers shorter than this run at this interval, as on Windows.
constexpr uint32_t USER_TIMER_MINIMUM = 10;

// The handler of a handle: message, first and second parameter -> result (for SendMessage).
using TWndMethod = std::function<LRESULT(uint32_t msg, WPARAM wParam, LPARAM lParam)>;

// A new handle owned by the calling thread. Handle values are never reused.
HWND AllocateHWnd(TWndMethod handler);
// Removes the handle with its timers; what was posted to it and not yet run is dropped, senders
// waiting for it get 0. Safe from any thread and from inside its own handler.
void DeallocateHWnd(HWND h);
// True while the handle exists (allocated, not deallocated, its thread not ended).
bool IsWindow(HWND h);

// Queues a message for the handle's thread and returns at once; false when the handle is gone.
bool PostMessage(HWND h, uint32_t msg, WPARAM wParam, LPARAM lParam);
// Runs the handler and returns its result. From the handle's own thread the handler is called
// directly; from another thread the call is queued before posted messages and the caller blocks
// until the owner ran it (the caller answers messages sent to itself meanwhile). 0 when the handle
// is gone or its thread ends first.
LRESULT SendMessage(HWND h, uint32_t msg, WPARAM wParam, LPARAM lParam);
// SendMessage that gives up after timeoutMs (a message not yet begun is then withdrawn). True
// with *result when the handler ran; false on time-out or when the handle is gone.
bool SendMessageTimeout(HWND h, uint32_t msg, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs,
                        LRESULT* result = nullptr);

// Starts (or restarts with a new interval) the timer `id` of the handle: every `ms` milliseconds
// the handle's handler gets WM_TIMER with wParam = id, lParam = 0. Returns id, or 0 when the handle
// is gone or id is 0. Timers due at the same time run in the order they were set. A timer never
// runs again while its own handler runs (a handler that pumps, e.g. a modal box, is not
// re-entered); when that handler returns late, the timer's next run is one interval later.
uintptr_t SetTimer(HWND h, uintptr_t id, uint32_t ms);
// Stops the timer; false when there was none.
bool KillTimer(HWND h, uintptr_t id);

// Descriptor watches of the calling thread (sockets, pipes, the inter-process channel). While the
// thread pumps, `callback(fd, revents)` runs whenever the descriptor is ready for one of `events`
// (POLLIN, POLLOUT, ...; POLLERR and POLLHUP always count). Level-triggered: a callback that does
// not consume the readiness is called again at the next round. Watching a descriptor again
// replaces its events and callback. The callback may unwatch (also other descriptors).
bool WatchFd(int fd, short events, std::function<void(int fd, short revents)> callback);
void UnwatchFd(int fd);
// The readiness bits of WatchFd and WaitFd, for code that includes no system header.
constexpr short FD_READABLE = 0x001;  // POLLIN: data (or a connection) waiting
constexpr short FD_WRITABLE = 0x004;  // POLLOUT: room to write

// Makes an interrupt or termination request (SIGINT, SIGTERM) run `handler` on the UI thread at
// its next round of pumping instead of ending the process; the handler runs in the loop, never in
// the signal handler, so it may do anything. Call on the UI thread; nullptr stops watching (the
// requests are then ignored while the process runs on).
void OnStopRequest(std::function<void()> handler);

// Queues fn for the calling thread itself: it runs at the thread's next round of pumping.
void PostCall(std::function<void()> fn);
// Ends the calling thread's queue as the end of the thread would (its handles, timers, watches
// and what waits in it go); the thread's next use of the loop makes a fresh one. For an OS thread
// that runs one TThread after another. Not for the UI thread.
void EndThreadQueue();

// Marks the calling thread's queue as quitting: Run (and a worker's own loop reading QuitPosted)
// ends. On the UI thread this is TApplication::Terminate.
void PostQuitMessage(int exitCode);

// Milliseconds since an arbitrary start, wrapping at 2^32 like the Windows tick count.
uint32_t GetTickCount();
uint64_t GetTickCount64();
// Blocks the calling thread; processes nothing.
void Sleep(uint32_t ms);
// The kernel's id of the calling thread.
uint32_t GetCurrentThreadId();
// True on the UI thread (the process's main thread).
bool IsMainThread();

// Waits until `fd` is readable (or, for fd < 0, just for the time), at most `ms` (INFINITE: no
// limit), answering sent messages meanwhile and, on the UI thread, running hand-overs.
// WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
uint32_t WaitForDescriptor(int fd, uint32_t ms);

// ---------------------------------------------------------------------------------------------
// Waiting: one owner
//
// The UI thread's loop waits through an IEventWaiter. The default one calls poll(2). A front-end
// whose toolkit has its own event loop (the Qt plug-in) installs its own waiter, so that while our
// loop waits the toolkit's events are served as well: it waits in the toolkit (descriptors as
// socket notifiers, the time-out as a single-shot timer), and reports which descriptors are ready.
// The loop never blocks anywhere else on the UI thread while pumping. Other threads always poll.
// ---------------------------------------------------------------------------------------------

struct WaitFd {
    int fd = -1;
    short events = 0;   // FD_READABLE, FD_WRITABLE ...
    short revents = 0;  // set by Wait
};

class IEventWaiter {
public:
    virtual ~IEventWaiter() = default;
    // Blocks until at least one descriptor is ready or `timeoutMs` passed (-1: no limit, 0: only
    // look), and sets every entry's revents like poll(2). Returns the count of ready descriptors,
    // 0 on time-out, -1 on failure. It may also return early having served only the toolkit's
    // own events: the loop looks at its queues and waits again as needed.
    virtual int Wait(WaitFd* fds, size_t count, int timeoutMs) = 0;
};

// The default waiter (poll).
std::shared_ptr<IEventWaiter> DefaultEventWaiter();
// Looks at the descriptors without waiting and sets every entry's revents like poll(2): the count
// of ready descriptors, -1 on failure. (A waiter that waits elsewhere asks this afterwards.)
int LookAtDescriptors(WaitFd* fds, size_t count);

// ---------------------------------------------------------------------------------------------
// TApplication: the loop as the program sees it. The pumping calls act on the calling thread's
// queue, so a worker pumps its own handles with the same calls.
// ---------------------------------------------------------------------------------------------

class TApplication {
public:
    // Runs everything pending now (and what that makes pending in turn, within a bound) without
    // waiting: sent messages, hand-overs (UI thread), posted messages, ready descriptors, due
    // timers, and the front-end's own events.
    void ProcessMessages();
    // Runs what is pending; when nothing is, waits for the next message, descriptor, timer or
    // hand-over (at most timeoutMs) and runs it. Returns false when the wait ended with nothing
    // run: time-out, a bare wake-up (WakeMainThread, Terminate), or the front-end's own events.
    bool HandleMessage(uint32_t timeoutMs = INFINITE);
    // The main loop: HandleMessage until Terminated (on a worker: until Terminated or
    // PostQuitMessage in that thread).
    void Run();
    // A nested loop (modal form, message box, a wait that must keep the program alive): pumps
    // until done() is true or the program terminates; returns done(). done() is checked after
    // every round; a condition changed by another thread needs a wake-up (a posted message or
    // WakeMainThread).
    bool RunNestedLoop(const std::function<bool()>& done);

    // Ends the program's loops: Run returns, nested loops return, and every Synchronize not yet
    // begun returns without running (now and from now on). Safe from any thread.
    void Terminate();
    bool Terminated() const;
    // True once PostQuitMessage ran in the calling thread (or, on the UI thread, Terminated).
    bool QuitPosted() const;

    // Hands fn to the UI thread and blocks until it ran there; on the UI thread fn runs at once.
    // Returns false without running fn once the program is terminating. An exception of fn is
    // raised again in the caller.
    bool Synchronize(std::function<void()> fn);
    // Hands fn to the UI thread without waiting; it runs when the UI thread next pumps.
    void Queue(std::function<void()> fn);
    // Wakes the UI thread's wait so that a nested loop looks at its condition again.
    void WakeMainThread();

    // The UI thread's waiter; nullptr restores the default. Set on the UI thread.
    void SetEventWaiter(std::shared_ptr<IEventWaiter> waiter);
    // Handler for exceptions escaping posted messages, timers, descriptor watches and queued calls
    // (see above); it runs in the thread that pumped.
    void SetOnException(std::function<void(std::exception_ptr)> handler);

    const std::string& Title() const { return FTitle; }
    void SetTitle(std::string t) { FTitle = std::move(t); }

private:
    std::string FTitle;
};

// The one application object of the process.
TApplication& Application();

}  // namespace platform
