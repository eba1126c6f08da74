// TTimer: a component that calls OnTimer every Interval milliseconds on the thread that made it,
// while that thread pumps messages.
#pragma once
#include <cstdint>

#include "platform/Application.h"
#include "skin/Controls.h"

namespace qel {

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* owner);
    ~TTimer() override;
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t ms);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v);
    TNotifyEvent OnTimer;

private:
    void Update();
    platform::HWND FWnd = 0;
    uint32_t FInterval = 1000;
    bool FEnabled = true;
};

}  // namespace qel
