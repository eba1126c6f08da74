// TTimer over the message loop's timers.
#include "skin/Timer.h"

namespace qel {

TTimer::TTimer(TComponent* owner) : TComponent(owner) {
    FWnd = platform::AllocateHWnd([this](uint32_t msg, platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
        // FEnabled is checked again here, so a tick that arrives after SetEnabled(false) calls
        // nothing.
        if (msg == platform::WM_TIMER && FEnabled && OnTimer) OnTimer(this);
        return 0;
    });
    Update();
}

TTimer::~TTimer() {
    OnTimer = nullptr;
    platform::DeallocateHWnd(FWnd);
}

void TTimer::SetInterval(uint32_t ms) {
    if (ms == FInterval) return;
    FInterval = ms;
    Update();
}

void TTimer::SetEnabled(bool v) {
    if (v == FEnabled) return;
    FEnabled = v;
    Update();
}

void TTimer::Update() {
    // Kills timer 1 first and re-arms it only when enabled with a non-zero interval, so an
    // interval of 0 stops the timer.
    platform::KillTimer(FWnd, 1);
    if (FEnabled && FInterval > 0) platform::SetTimer(FWnd, 1, FInterval);
}

}  // namespace qel
