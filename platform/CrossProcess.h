// Window messages between the processes of one prefix: 32-bit handles that other processes can
// address, and a synchronous send that waits for the receiver's answer.
//
// Each process that registers a handle listens on its own Unix-domain stream socket (abstract
// name derived from the prefix root and the process id, so two prefixes never meet), watched by
// the UI thread's loop. A handle is a link $QEL_ROOT/run/xwnd/<8 hex digits> naming the owning
// process; handles are chosen at random, never 0, 0xFFFFFFFE or 0xFFFFFFFF, and created
// exclusively, so they are unique across the processes of the prefix. Links of processes that
// are gone are removed whenever a process registers a handle.
//
// A send connects to the receiver's socket, writes the message and waits for the result. While it
// waits, it answers sends coming in to its own process (so two processes sending to each other at
// once both complete) and the in-process messages sent to its thread. It gives up after the
// time-out: a hung receiver never hangs the sender, and a receiver whose process is gone counts as
// not delivered at once. The receiving side runs the local handle's handler (platform
// SendMessage) on the UI thread and sends back the result.
#pragma once
#include <cstdint>

#include "platform/Application.h"

namespace platform {

using XHWND = uint32_t;  // 0 is no handle

// Default time-out of a send, in milliseconds.
constexpr uint32_t CROSS_SEND_TIMEOUT = 30000;

// Makes the UI thread's handle `local` reachable from other processes (call on the UI thread).
// Returns its cross-process handle, 0 on failure.
XHWND AllocateCrossHandle(HWND local);
// Withdraws the handle; later sends to it are not delivered.
void ReleaseCrossHandle(XHWND h);
// The process that registered the handle (0 when there is none or it is gone).
int CrossHandleProcess(XHWND h);

// Sends the message to the handle and waits at most timeoutMs (INFINITE: no limit) for its
// result. True with *result when the receiver's handler ran; false when the handle does not
// exist, its process is gone, the receiver ended the connection or the time ran out. A handle of
// the calling process is served directly.
bool SendCrossMessage(XHWND h, uint32_t msg, WPARAM wParam, LPARAM lParam,
                      uint32_t timeoutMs = CROSS_SEND_TIMEOUT, LRESULT* result = nullptr);

// Waits ms milliseconds while answering sends coming in from other processes (and the sent
// messages and hand-overs that WaitForDescriptor runs). For waits that must not block others.
void CrossProcessWait(uint32_t ms);

}  // namespace platform
