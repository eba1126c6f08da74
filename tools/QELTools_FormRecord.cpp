// QELTools: TRWReg's form record, the position, size and state of a window kept in the registry
// as an 84-byte binary value (the size the family has always used), little-endian:
//
//   offset size  content
//        0    4  size of the placement part: 44
//        4    4  flags: 0
//        8    4  show command: 1 normal, 2 minimised, 3 maximised
//       12    8  minimised position x, y: -1, -1 (not used)
//       20    8  maximised position x, y: -1, -1 (not used)
//       28   16  normal rectangle: left, top, right, bottom
//       44    1  the form was showing (1) or hidden (0)
//       45    1  number of docked client windows: 0 (this model has no docking)
//       46   16  four docked client references: 0 (window references mean nothing in a later run)
//       62    4  left-right dock width (the form's width)
//       66    4  top-bottom dock height (the form's height)
//       70    4  undock width (the form's width)
//       74    4  undock height (the form's height)
//       78    1  drag kind: 0
//       79    1  drag mode: 0
//       80    4  host dock site reference: 0
//
// Reading restores the normal rectangle (the form's position becomes poDesigned) and the state;
// a minimised window comes back normal, so that nobody has to look for it. A record whose
// placement part is not plausible (wrong size field, unknown show command, empty or huge
// rectangle) is ignored and leaves the form as it is; a value of another size than 84 bytes
// raises ERegistryException like every binary value of a fixed size.
#include <cstdint>
#include <string>

#include "skin/Controls.h"
#include "tools/QELTools_RWReg.h"

namespace qel {

namespace {

constexpr int kRecordSize = 84, kPlacementSize = 44;
constexpr int32_t kShowNormal = 1, kShowMinimized = 2, kShowMaximized = 3;
constexpr int32_t kMaxExtent = 100000;
constexpr int kOffsetStep = 22;

void Put32(std::string& b, size_t at, int32_t v) {
    uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char((u >> (8 * i)) & 0xFF);
}
int32_t Get32(const std::string& b, size_t at) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= uint32_t(uint8_t(b[at + size_t(i)])) << (8 * i);
    return int32_t(u);
}

}  // namespace

void TRWReg::W(std::string_view name, const TForm& form) {
    if (Denied()) return;
    std::string b(kRecordSize, '\0');
    Put32(b, 0, kPlacementSize);
    Put32(b, 4, 0);
    int32_t show = form.WindowState() == wsMaximized   ? kShowMaximized
                   : form.WindowState() == wsMinimized ? kShowMinimized
                                                       : kShowNormal;
    Put32(b, 8, show);
    for (size_t at : {12u, 16u, 20u, 24u}) Put32(b, at, -1);
    Put32(b, 28, form.Left());
    Put32(b, 32, form.Top());
    Put32(b, 36, form.Left() + form.Width());
    Put32(b, 40, form.Top() + form.Height());
    b[44] = form.Showing() ? 1 : 0;
    b[45] = 0;
    Put32(b, 62, form.Width());
    Put32(b, 66, form.Height());
    Put32(b, 70, form.Width());
    Put32(b, 74, form.Height());
    WriteBytes(name, b);
}

void TRWReg::R(std::string_view name, TForm& form, bool show, bool offset, bool /*dock*/) {
    if (!FReg->ValueExists(name)) {
        // The form's present placement becomes the default, as every R writes its default.
        if (Denied() || !FAutoCreateMissing) return;
        try {
            W(name, form);
        } catch (...) {
        }
        return;
    }
    const std::string b = ReadExact(name, kRecordSize);
    const int32_t showCmd = Get32(b, 8);
    const int32_t left = Get32(b, 28), top = Get32(b, 32), right = Get32(b, 36), bottom = Get32(b, 40);
    const bool plausible = Get32(b, 0) == kPlacementSize &&
                           (showCmd == kShowNormal || showCmd == kShowMinimized || showCmd == kShowMaximized) &&
                           left > -kMaxExtent && top > -kMaxExtent && right < kMaxExtent && bottom < kMaxExtent &&
                           right > left && bottom > top;
    if (!plausible) return;
    int x = left, y = top;
    if (offset) {
        x += kOffsetStep;
        y += kOffsetStep;
    }
    form.Position = poDesigned;
    form.SetWindowState(wsNormal);
    form.SetBounds(x, y, right - left, bottom - top);
    if (showCmd == kShowMaximized) form.SetWindowState(wsMaximized);
    // The docking part (offsets 45..83) has nothing to restore in this model.
    if (show && b[44] != 0) form.Show();
}

}  // namespace qel
