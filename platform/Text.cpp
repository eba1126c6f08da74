// Windows-1252, UTF-8 and UTF-16 conversions and case folding.
#include "platform/Text.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <vector>

namespace platform {

namespace {
// Code points of the bytes 0x80..0x9F in Windows-1252 (unassigned bytes map to themselves).
const uint16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                            0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Picks the shortest form by range: 0xE9 becomes 0xC3 0xA9, since 0xE9>>6 is 3 and 0xE9&0x3F is
// 0x29. Everything from 0x10000 up takes the four-byte branch.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Decodes one character at s[i]; advances i. Returns false for invalid UTF-8 (i advances by 1).
bool DecodeUtf8(std::string_view s, size_t& i, uint32_t& cp) {
    unsigned char c = s[i];
    if (c < 0x80) { cp = c; ++i; return true; }
    int len = 0;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else { ++i; return false; }
    // A lead byte whose sequence would run past the end is rejected. As with every rejection, i
    // moves one byte on, so callers resume at the next byte.
    if (i + len > s.size()) { ++i; return false; }
    for (int k = 1; k < len; ++k) {
        unsigned char d = s[i + k];
        if ((d & 0xC0) != 0x80) { ++i; return false; }
        cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong encodings, values above 0x10FFFF and the surrogate range are rejected even when the
    // continuation bytes are well-formed.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return false; }
    i += len;
    return true;
}

int Cp1252FromCodePoint(uint32_t cp) {
    // ASCII and 0xA0..0xFF are the same byte in Windows-1252. The 0x80..0x9F block is found by
    // reverse lookup in kHigh, including the unassigned bytes that map to themselves; -1 means no
    // byte exists.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return int(cp);
    for (int k = 0; k < 32; ++k)
        if (kHigh[k] == cp) return 0x80 + k;
    return -1;
}

uint32_t FoldUpper(uint32_t cp) {
    if (cp >= 'a' && cp <= 'z') return cp - 32;
    // The Latin-1 lowercase block maps 32 down, e.g. 0xE9 to 0xC9, skipping 0xF7. Beyond Latin-1
    // only the few listed code points change, and FoldLower holds the matching inverse pairs.
    if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 32;
    if (cp == 0xFF) return 0x178;
    if (cp == 0x161 || cp == 0x153 || cp == 0x17E) return cp - 1;
    return cp;
}
uint32_t FoldLower(uint32_t cp) {
    if (cp >= 'A' && cp <= 'Z') return cp + 32;
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;
    if (cp == 0x178) return 0xFF;
    if (cp == 0x160 || cp == 0x152 || cp == 0x17D) return cp + 1;
    return cp;
}

template <class F>
std::string MapUtf8(std::string_view s, F f) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        size_t start = i;
        uint32_t cp;
        // Invalid bytes are copied through unchanged, one per failed decode, so case mapping never
        // loses or alters undecodable input.
        if (DecodeUtf8(s, i, cp)) AppendUtf8(out, f(cp));
        else out.append(s.substr(start, i - start));
    }
    return out;
}
}  // namespace

std::string Cp1252ToUtf8(std::string_view in) {
    std::string out;
    // The extra eighth of reserve only anticipates growth when high bytes expand to multibyte
    // UTF-8; the result is correct without it.
    out.reserve(in.size() + in.size() / 8);
    for (unsigned char c : in) {
        if (c < 0x80) out += char(c);
        else if (c < 0xA0) AppendUtf8(out, kHigh[c - 0x80]);
        else AppendUtf8(out, c);
    }
    return out;
}

bool TryUtf8ToCp1252(std::string_view in, std::string& out, size_t* badIndex) {
    std::string res;
    res.reserve(in.size());
    size_t i = 0, index = 0;
    while (i < in.size()) {
        uint32_t cp;
        // Invalid UTF-8 fails like an unmappable character. `index` counts characters, not bytes,
        // which is the unit Utf8Mid expects for the message in Utf8ToCp1252.
        int b = DecodeUtf8(in, i, cp) ? Cp1252FromCodePoint(cp) : -1;
        if (b < 0) {
            if (badIndex) *badIndex = index;
            return false;
        }
        res += char(b);
        ++index;
    }
    // `out` is assigned only on success, so a failed call leaves the caller's string untouched.
    out = std::move(res);
    return true;
}

std::string Utf8ToCp1252(std::string_view utf8, std::string_view what) {
    std::string out;
    size_t bad = 0;
    if (!TryUtf8ToCp1252(utf8, out, &bad)) {
        std::string ch = Utf8Mid(utf8, bad, 1);
        std::string msg = "Das Zeichen \"" + ch + "\" kann nicht in der Codepage Windows-1252 gespeichert werden";
        if (!what.empty()) msg += " (" + std::string(what) + ")";
        throw Exception(msg + ": " + std::string(utf8));
    }
    return out;
}

bool FitsCp1252(std::string_view utf8) {
    std::string out;
    return TryUtf8ToCp1252(utf8, out);
}

std::string Utf16LeToUtf8(std::string_view b) {
    std::string out;
    // Bytes are taken in pairs, so an odd trailing byte is not read. A high surrogate followed by
    // a low one combines: D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600.
    size_t n = b.size() / 2;
    for (size_t k = 0; k < n; ++k) {
        uint32_t u = uint8_t(b[2 * k]) | (uint32_t(uint8_t(b[2 * k + 1])) << 8);
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
            uint32_t u2 = uint8_t(b[2 * k + 2]) | (uint32_t(uint8_t(b[2 * k + 3])) << 8);
            if (u2 >= 0xDC00 && u2 <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00));
                ++k;
                continue;
            }
        }
        // A surrogate that did not pair up becomes U+FFFD instead of being encoded as itself.
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        AppendUtf8(out, u);
    }
    return out;
}

std::string Utf8ToUtf16Le(std::string_view s) {
    std::string out;
    size_t i = 0;
    auto put = [&](uint32_t u) { out += char(u & 0xFF); out += char(u >> 8); };
    while (i < s.size()) {
        uint32_t cp;
        // Each invalid byte yields its own U+FFFD. Code points from 0x10000 up are split back into
        // a pair, e.g. 0x1F600 - 0x10000 = 0xF600 gives 0xD83D and 0xDE00.
        if (!DecodeUtf8(s, i, cp)) cp = 0xFFFD;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    uint32_t cp;
    while (i < s.size())
        if (!DecodeUtf8(s, i, cp)) return false;
    return true;
}

size_t Utf8Length(std::string_view s) {
    size_t n = 0, i = 0;
    uint32_t cp;
    // Each invalid byte counts as one character, matching how Utf8Mid and TryUtf8ToCp1252 step
    // through text.
    while (i < s.size()) { DecodeUtf8(s, i, cp); ++n; }
    return n;
}

std::string Utf8Mid(std::string_view s, size_t start, size_t count) {
    size_t i = 0, idx = 0;
    uint32_t cp;
    // A start past the end leaves i at s.size(), so the result is empty instead of an error.
    while (i < s.size() && idx < start) { DecodeUtf8(s, i, cp); ++idx; }
    size_t from = i, taken = 0;
    while (i < s.size() && taken < count) { DecodeUtf8(s, i, cp); ++taken; }
    return std::string(s.substr(from, i - from));
}

std::string Utf8Left(std::string_view s, size_t count) { return Utf8Mid(s, 0, count); }

std::string AnsiUpperCase(std::string_view s) { return MapUtf8(s, FoldUpper); }
std::string AnsiLowerCase(std::string_view s) { return MapUtf8(s, FoldLower); }

namespace {
// The base letter of a Latin-1 letter for sorting (Ä sorts with A, as the platform's
// locale-aware comparison does); the accent only breaks ties.
uint32_t SortBase(uint32_t cp) {
    cp = FoldLower(cp);
    if (cp < 0xE0 || cp > 0xFF) {
        if (cp == 0xDF) return 's';
        return cp;
    }
    // Indexed by code point minus 0xE0, covering 0xE0..0xFF. A '/' entry means that code point
    // keeps itself, so it sorts by its own value.
    static const char kBase[] = "aaaaaaaceeeeiiiidnooooo/ouuuuyty";
    char b = kBase[cp - 0xE0];
    return b == '/' ? cp : uint32_t(uint8_t(b));
}
std::vector<uint32_t> Decode(std::string_view s) {
    std::vector<uint32_t> out;
    size_t i = 0;
    while (i < s.size()) {
        uint32_t cp;
        // A failed decode advanced i by exactly one, so s[i-1] is the offending byte, kept as its
        // raw value.
        if (!DecodeUtf8(s, i, cp)) cp = uint8_t(s[i - 1]);
        out.push_back(cp);
    }
    return out;
}
}  // namespace

// The first pass compares base letters only, then length, then folded code points as the
// tie-break. "äb" vs "ac" returns -1 because b < c decides before the accent is looked at; "ä" vs
// "a" ties on base and length and returns 1 in the second pass.
int AnsiCompareText(std::string_view a, std::string_view b) {
    std::vector<uint32_t> x = Decode(a), y = Decode(b);
    size_t n = std::min(x.size(), y.size());
    for (size_t k = 0; k < n; ++k) {
        uint32_t p = SortBase(x[k]), q = SortBase(y[k]);
        if (p != q) return p < q ? -1 : 1;
    }
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    for (size_t k = 0; k < n; ++k) {
        uint32_t p = FoldLower(x[k]), q = FoldLower(y[k]);
        if (p != q) return p < q ? -1 : 1;
    }
    return 0;
}

bool AnsiSameText(std::string_view a, std::string_view b) { return AnsiCompareText(a, b) == 0; }

}  // namespace platform
