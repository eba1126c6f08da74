// Colour and font-style types shared by the control model and the registry helper (the UI
// framework's Graphics unit): one definition, so both headers can be used together.
#pragma once
#include <cstdint>

namespace qel {

// A colour value: 0x00BBGGRR, or a system colour with the high bit set (clWindowText 0x80000008).
using TColor = int32_t;

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;

}  // namespace qel
