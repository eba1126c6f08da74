// The hint window: measuring a text, showing it at a place, and control coordinates on the screen.
#include "skin/HintWindow.h"

#include <algorithm>

#include "platform/Text.h"

namespace qel {

THintWindow::THintWindow(TComponent* owner) : TForm(owner) {
    SetName("HintWindow");
    BorderStyle = bsNone;
    Position = poDesigned;
    SetColor(0xE1FFFF);  // the system's info colour, pale yellow
}

TRect THintWindow::CalcHintRect(int maxWidth, std::string_view text) const {
    // Characters per line inside both margins, at least one: maxWidth 200 gives (200 - 8) / 6 =
    // 32, and a width of 5 still gives 1.
    const int maxChars = std::max(1, (maxWidth - 2 * Margin) / CharWidth);
    int lines = 0;
    size_t widest = 0;
    for (const std::string& raw : platform::SplitLines(text)) {
        // Wraps at blanks; an overlong word is cut.
        size_t len = platform::Utf8Length(raw);
        if (len == 0) {
            ++lines;
            continue;
        }
        std::string rest = raw;
        while (!rest.empty()) {
            size_t n = platform::Utf8Length(rest);
            if (n <= size_t(maxChars)) {
                widest = std::max(widest, n);
                ++lines;
                break;
            }
            // Cut back to the last blank; with none, or one only at the start, the word is cut.
            // With 5 characters "ab cdefgh" becomes "ab", "cdefg", "h": three lines, widest 5.
            std::string head = platform::Utf8Left(rest, size_t(maxChars));
            size_t blank = head.rfind(' ');
            if (blank != std::string::npos && blank > 0) head.resize(blank);
            widest = std::max(widest, platform::Utf8Length(head));
            ++lines;
            rest = rest.substr(head.size());
            while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        }
    }
    lines = std::max(lines, 1);
    return TRect{0, 0, int(widest) * CharWidth + 2 * Margin, lines * LineHeight + 2 * Margin};
}

void THintWindow::ActivateHint(const TRect& rect, std::string_view text) {
    SetCaption(text);
    SetBounds(rect.Left, rect.Top, rect.Width(), rect.Height());
    if (!Showing()) Show();
}

// Adds each control's Left and Top up the parent chain, the form's last: a button at 10, 20 on a
// panel at 5, 5 on a form at 100, 200 maps 0, 0 to 115, 225.
void ClientToScreen(const TControl* control, int& x, int& y) {
    for (const TControl* c = control; c; c = c->Parent()) {
        x += c->Left();
        y += c->Top();
    }
}

}  // namespace qel
