// The hint window (THintWindow): a small borderless window that shows a text near the mouse, and
// what it needs of the control model: the size a text takes and control coordinates on the
// screen. The front-ends show it like any form (the Qt front-end as a tool-tip window, the console
// as a line on standard error).
//
// Choices made here:
// - The model has no fonts, so CalcHintRect measures with the metrics of the forms' 8-point font:
//   6 pixels per character on average, 14 pixels per line, 4 pixels of margin on each side; a line
//   wider than the maximum wraps at blanks (a word longer than a line is cut where it must be).
// - Screen coordinates are the forms' Left and Top (the window's place on the screen, which the
//   Qt front-end keeps current) plus the controls' positions in their parents.
#pragma once
#include <string>
#include <string_view>

#include "skin/Controls.h"

namespace qel {

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
};

class THintWindow : public TForm {
public:
    explicit THintWindow(TComponent* owner);
    const char* ClassName() const override { return "THintWindow"; }

    // The rectangle (at 0, 0) the text needs when at most maxWidth pixels wide.
    TRect CalcHintRect(int maxWidth, std::string_view text) const;
    // Shows the text in `rect` (screen coordinates); shows the window when it is hidden.
    void ActivateHint(const TRect& rect, std::string_view text);
    // The text shown (the caption).
    const std::string& HintText() const { return Caption(); }

    static constexpr int CharWidth = 6, LineHeight = 14, Margin = 4;
};

// A point of a control (client coordinates) on the screen.
void ClientToScreen(const TControl* control, int& x, int& y);

}  // namespace qel
