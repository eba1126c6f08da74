// General runtime helpers: texts, numbers, Windows-style file names (Format is in Format.cpp).
#include "platform/SysUtils.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace platform {

// Every byte at or below a space, control characters included, counts as blank. The uint8_t cast
// keeps bytes from 0x80 up, so UTF-8 text is not cut.
std::string TrimLeft(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && uint8_t(s[i]) <= ' ') ++i;
    return std::string(s.substr(i));
}
std::string TrimRight(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && uint8_t(s[n - 1]) <= ' ') --n;
    return std::string(s.substr(0, n));
}
std::string Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

// ASCII letters only; other bytes, UTF-8 sequences included, pass through unchanged.
std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (auto& c : r) if (c >= 'a' && c <= 'z') c -= 32;
    return r;
}
std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (auto& c : r) if (c >= 'A' && c <= 'Z') c += 32;
    return r;
}
// The sign works as in strcmp, with ASCII letters folded to lower case and bytes compared
// unsigned. When one text is a prefix of the other, the shorter one is less: "abc" against "ABCD"
// gives -1.
int CompareText(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        uint8_t x = uint8_t(a[i]), y = uint8_t(b[i]);
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return int(x) - int(y);
    }
    return int(a.size()) - int(b.size());
}
bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }
int CompareStr(std::string_view a, std::string_view b) { return a.compare(b); }
// The pattern comes first, then the text searched; the same holds for EndsText.
bool StartsText(std::string_view p, std::string_view s) { return s.size() >= p.size() && SameText(s.substr(0, p.size()), p); }
bool EndsText(std::string_view p, std::string_view s) { return s.size() >= p.size() && SameText(s.substr(s.size() - p.size()), p); }
// A 1-based position, with 0 meaning not found, and 0 also for an empty sub: "lo" in "hello" gives
// 4.
size_t Pos(std::string_view sub, std::string_view s) {
    if (sub.empty()) return 0;
    size_t p = s.find(sub);
    return p == std::string_view::npos ? 0 : p + 1;
}
// Matches are found in a lower-cased copy but copied from the original; this works because
// LowerCase never changes the length. The search resumes after each match, so replaced text is not
// scanned again: "aaa" with "aa" -> "b" gives "ba".
std::string StringReplaceAll(std::string s, std::string_view from, std::string_view to, bool ignoreCase) {
    if (from.empty()) return s;
    std::string hay = ignoreCase ? LowerCase(s) : s;
    std::string needle = ignoreCase ? LowerCase(from) : std::string(from);
    std::string out;
    size_t i = 0;
    while (true) {
        size_t p = hay.find(needle, i);
        if (p == std::string::npos) break;
        out.append(s, i, p - i);
        out.append(to);
        i = p + from.size();
    }
    out.append(s, i, std::string::npos);
    return out;
}

std::string IntToStr(int64_t v) { return std::to_string(v); }
// digits is a minimum width with zero padding; longer values are not cut: IntToHex(255, 4) gives
// "00FF".
std::string IntToHex(uint64_t v, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llX", digits, (unsigned long long)v);
    return buf;
}

// Trims blanks, then accepts an optional sign, then "$" or "0x"/"0X" for hex, then at least one
// digit.
bool TryStrToInt64(std::string_view in, int64_t& out) {
    std::string s = Trim(in);
    if (s.empty()) return false;
    size_t i = 0;
    bool neg = false;
    if (s[i] == '-' || s[i] == '+') { neg = s[i] == '-'; ++i; }
    int base = 10;
    if (i < s.size() && s[i] == '$') { base = 16; ++i; }
    else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) { base = 16; i += 2; }
    if (i >= s.size()) return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        int d;
        char c = s[i];
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // v*base+d fits in 64 bits exactly when v <= (UINT64_MAX-d)/base with integer division, so
        // the check runs before the multiply.
        if (v > (UINT64_MAX - d) / base) return false;
        v = v * base + d;
    }
    if (base == 10) {
        // A negative decimal may reach a magnitude of 2^63, so "-9223372036854775808" parses; 0 -
        // v is computed unsigned before the conversion.
        if (neg ? v > uint64_t(INT64_MAX) + 1 : v > uint64_t(INT64_MAX)) return false;
        out = neg ? int64_t(0 - v) : int64_t(v);
    } else {
        // Hex takes the full 64 bits as a bit pattern: "$FFFFFFFFFFFFFFFF" gives -1.
        out = neg ? -int64_t(v) : int64_t(v);
    }
    return true;
}

int64_t StrToInt64(std::string_view s) {
    int64_t v;
    if (!TryStrToInt64(s, v)) throw EConvertError("'" + std::string(s) + "' ist kein gültiger Integerwert");
    return v;
}
int32_t StrToInt(std::string_view s) {
    int64_t v;
    if (!TryStrToInt64(s, v)) throw EConvertError("'" + std::string(s) + "' ist kein gültiger Integerwert");
    std::string t = Trim(s);
    // The hex test looks at the whole trimmed text. Hex may span the full 32 bits, so "$FFFFFFFF"
    // returns -1, while decimal must fit int32.
    bool hex = t.find('$') != std::string::npos || t.find("0x") != std::string::npos || t.find("0X") != std::string::npos;
    if (hex) {
        if (v > int64_t(UINT32_MAX) || v < -int64_t(UINT32_MAX)) throw EConvertError("'" + std::string(s) + "' ist kein gültiger Integerwert");
        return int32_t(uint32_t(v));
    }
    if (v > INT32_MAX || v < INT32_MIN) throw EConvertError("'" + std::string(s) + "' ist kein gültiger Integerwert");
    return int32_t(v);
}
// Only EConvertError falls back to def.
int32_t StrToIntDef(std::string_view s, int32_t def) {
    try { return StrToInt(s); } catch (const EConvertError&) { return def; }
}
int64_t StrToInt64Def(std::string_view s, int64_t def) {
    int64_t v;
    return TryStrToInt64(s, v) ? v : def;
}

namespace {
// Returns the 1-based index just past the last delimiter, or 0 when there is none, so substr(0,
// result) keeps the delimiter. For "C:\a\b.txt" it returns 5: the path is "C:\a\" and the name is
// "b.txt".
size_t LastDelimiter(std::string_view delims, std::string_view s) {
    for (size_t i = s.size(); i > 0; --i)
        if (delims.find(s[i - 1]) != std::string_view::npos) return i;  // 1-based
    return 0;
}
}  // namespace

std::string ExtractFilePath(std::string_view n) { return std::string(n.substr(0, LastDelimiter("\\:", n))); }
std::string ExtractFileDir(std::string_view n) {
    size_t i = LastDelimiter("\\:", n);
    // Drops the trailing backslash unless it belongs to a root. "C:\a\b.txt" gives "C:\a", but in
    // "C:\b.txt" the backslash directly follows the ":" delimiter, so "C:\" is kept.
    if (i > 1 && n[i - 1] == '\\' && LastDelimiter("\\:", n.substr(0, i - 1)) != i - 1) --i;
    return std::string(n.substr(0, i));
}
std::string ExtractFileName(std::string_view n) { return std::string(n.substr(LastDelimiter("\\:", n))); }
// The dot is searched together with the separators, so a dot in a folder name isn't taken:
// "C:\x.d\file" has no extension.
std::string ExtractFileExt(std::string_view n) {
    size_t i = LastDelimiter(".\\:", n);
    if (i > 0 && n[i - 1] == '.') return std::string(n.substr(i - 1));
    return {};
}
std::string ChangeFileExt(std::string_view n, std::string_view ext) {
    size_t i = LastDelimiter(".\\:", n);
    // Without an extension i becomes size+1, so the whole name is kept and ext is appended.
    if (i == 0 || n[i - 1] != '.') i = n.size() + 1;
    return std::string(n.substr(0, i - 1)) + std::string(ext);
}
std::string ExtractFileDrive(std::string_view n) {
    // "C:" for a drive letter. A name starting with two backslashes stops at the second backslash
    // after them: "\\srv\share\dir" gives "\\srv\share", and the whole text is returned when there
    // is no second backslash.
    if (n.size() >= 2 && n[1] == ':') return std::string(n.substr(0, 2));
    if (n.size() >= 2 && n[0] == '\\' && n[1] == '\\') {
        int seps = 0;
        size_t i = 2;
        for (; i < n.size(); ++i)
            if (n[i] == '\\' && ++seps == 2) break;
        return std::string(n.substr(0, i));
    }
    return {};
}
std::string IncludeTrailingBackslash(std::string_view s) {
    std::string r(s);
    if (r.empty() || r.back() != '\\') r += '\\';
    return r;
}
std::string ExcludeTrailingBackslash(std::string_view s) {
    std::string r(s);
    if (!r.empty() && r.back() == '\\') r.pop_back();
    return r;
}

// Days since 1970-01-01 in the proleptic Gregorian calendar. Years are counted from March, so the
// leap day ends the year, and eras of 400 years hold 146097 days. Traced: 1970-01-01 gives era 4,
// yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// The inverse of DaysFromCivil: 0 gives 1970-01-01. A March-based month index below 10 maps to
// March through December, and January and February move to the next year.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yy + (m <= 2));
}

// Breaks at CR, LF or CRLF, with a CRLF pair counting as one break. A final break adds no empty
// line: "a\r\nb\n" gives {"a","b"}, while "a\n\nb" gives {"a","","b"}.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0, start = 0;
    while (i < text.size()) {
        if (text[i] == '\r' || text[i] == '\n') {
            out.emplace_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
        ++i;
    }
    if (start < text.size()) out.emplace_back(text.substr(start));
    return out;
}

}  // namespace platform
