// General runtime helpers: Format, texts, numbers, Windows-style file names.
#include "platform/SysUtils.h"
#include "platform/Regional.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {
std::string Pad(std::string s, int width, bool left) {
    if (width > 0 && int(s.size()) < width) {
        if (left) s.append(width - s.size(), ' ');
        else s.insert(0, width - s.size(), ' ');
    }
    return s;
}

std::string ThousandsGroup(const std::string& digits, const std::string& sep) {
    std::string out;
    int n = int(digits.size());
    for (int i = 0; i < n; ++i) {
        out += digits[i];
        int rest = n - 1 - i;
        if (rest > 0 && rest % 3 == 0) out += sep;
    }
    return out;
}

std::string FormatImpl(std::string_view fmt, const FormatArg* args, size_t count) {
    std::string out;
    size_t next = 0;
    auto take = [&](size_t idx) -> const FormatArg& {
        if (idx >= count) throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
        return args[idx];
    };
    auto takeInt = [&](size_t idx) -> int64_t {
        const FormatArg& a = take(idx);
        if (auto p = std::get_if<int64_t>(&a.v)) return *p;
        throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
    };
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%') { out += c; continue; }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') { out += '%'; ++i; continue; }
        size_t j = i + 1;
        auto readNum = [&](int& v) -> bool {
            if (j < fmt.size() && fmt[j] == '*') { v = int(takeInt(next++)); ++j; return true; }
            bool any = false;
            v = 0;
            while (j < fmt.size() && std::isdigit(uint8_t(fmt[j]))) { v = v * 10 + (fmt[j] - '0'); ++j; any = true; }
            return any;
        };
        // index
        size_t save = j;
        int num = 0;
        if (readNum(num) && j < fmt.size() && fmt[j] == ':') { next = size_t(num); ++j; }
        else j = save;
        bool left = false;
        if (j < fmt.size() && fmt[j] == '-') { left = true; ++j; }
        int width = -1, prec = -1;
        { int w; if (readNum(w)) width = w; }
        if (j < fmt.size() && fmt[j] == '.') { ++j; int p; prec = readNum(p) ? p : 0; }
        if (j >= fmt.size()) throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
        char t = char(std::tolower(uint8_t(fmt[j])));
        std::string piece;
        const FormatArg& a = take(next++);
        switch (t) {
            case 'd': case 'u': {
                auto p = std::get_if<int64_t>(&a.v);
                if (!p) throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
                int64_t v = *p;
                if (t == 'u') v = int64_t(uint32_t(v));
                bool neg = v < 0;
                std::string digits = std::to_string(neg ? (uint64_t)(-(v + 1)) + 1 : (uint64_t)v);
                if (prec > 0 && int(digits.size()) < prec) digits.insert(0, prec - digits.size(), '0');
                piece = (neg ? "-" : "") + digits;
                break;
            }
            case 'x': {
                auto p = std::get_if<int64_t>(&a.v);
                if (!p) throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
                uint64_t v = uint64_t(*p);
                if (*p < 0 && *p >= INT32_MIN) v = uint32_t(*p);
                char buf[32];
                std::snprintf(buf, sizeof buf, fmt[j] == 'x' ? "%llx" : "%llX", (unsigned long long)v);
                piece = buf;
                if (prec > 0 && int(piece.size()) < prec) piece.insert(0, prec - piece.size(), '0');
                break;
            }
            case 'e': case 'f': case 'g': case 'n': case 'm': {
                double v;
                if (auto p = std::get_if<double>(&a.v)) v = *p;
                else if (auto q = std::get_if<int64_t>(&a.v)) v = double(*q);
                else throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
                char buf[512];
                if (t == 'e') std::snprintf(buf, sizeof buf, "%.*E", prec < 0 ? 15 : prec, v);
                else if (t == 'g') std::snprintf(buf, sizeof buf, "%.*G", prec < 0 ? 15 : prec, v);
                else std::snprintf(buf, sizeof buf, "%.*f", prec < 0 ? 2 : prec, v);
                piece = buf;
                if (t == 'n' || t == 'm') {
                    // Thousands grouping and decimal separator of the regional settings.
                    auto fs = RegionalSettings();
                    std::string s = piece;
                    bool neg = !s.empty() && s[0] == '-';
                    if (neg) s.erase(0, 1);
                    size_t dot = s.find('.');
                    std::string ip = s.substr(0, dot), fp = dot == std::string::npos ? "" : s.substr(dot + 1);
                    piece = (neg ? "-" : "") + ThousandsGroup(ip, fs->ThousandSeparator) +
                            (fp.empty() ? "" : fs->DecimalSeparator + fp);
                    if (t == 'm') piece += " €";
                } else if (t == 'f') {
                    size_t dot = piece.find('.');
                    if (dot != std::string::npos) piece.replace(dot, 1, RegionalSettings()->DecimalSeparator);
                }
                break;
            }
            case 's': {
                if (auto p = std::get_if<std::string>(&a.v)) piece = *p;
                else throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
                if (prec >= 0 && int(piece.size()) > prec) piece.resize(prec);
                break;
            }
            case 'p': {
                auto p = std::get_if<int64_t>(&a.v);
                if (!p) throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
                char buf[32];
                std::snprintf(buf, sizeof buf, "%08llX", (unsigned long long)*p);
                piece = buf;
                break;
            }
            default:
                throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
        }
        out += Pad(piece, width, left);
        i = j;
    }
    return out;
}
}  // namespace

std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args) {
    return FormatImpl(fmt, args.begin(), args.size());
}
std::string Format(std::string_view fmt, const std::vector<FormatArg>& args) {
    return FormatImpl(fmt, args.data(), args.size());
}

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
bool StartsText(std::string_view p, std::string_view s) { return s.size() >= p.size() && SameText(s.substr(0, p.size()), p); }
bool EndsText(std::string_view p, std::string_view s) { return s.size() >= p.size() && SameText(s.substr(s.size() - p.size()), p); }
size_t Pos(std::string_view sub, std::string_view s) {
    if (sub.empty()) return 0;
    size_t p = s.find(sub);
    return p == std::string_view::npos ? 0 : p + 1;
}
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
std::string IntToHex(uint64_t v, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llX", digits, (unsigned long long)v);
    return buf;
}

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
        if (v > (UINT64_MAX - d) / base) return false;
        v = v * base + d;
    }
    if (base == 10) {
        if (neg ? v > uint64_t(INT64_MAX) + 1 : v > uint64_t(INT64_MAX)) return false;
        out = neg ? int64_t(0 - v) : int64_t(v);
    } else {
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
    bool hex = t.find('$') != std::string::npos || t.find("0x") != std::string::npos || t.find("0X") != std::string::npos;
    if (hex) {
        if (v > int64_t(UINT32_MAX) || v < -int64_t(UINT32_MAX)) throw EConvertError("'" + std::string(s) + "' ist kein gültiger Integerwert");
        return int32_t(uint32_t(v));
    }
    if (v > INT32_MAX || v < INT32_MIN) throw EConvertError("'" + std::string(s) + "' ist kein gültiger Integerwert");
    return int32_t(v);
}
int32_t StrToIntDef(std::string_view s, int32_t def) {
    try { return StrToInt(s); } catch (const EConvertError&) { return def; }
}
int64_t StrToInt64Def(std::string_view s, int64_t def) {
    int64_t v;
    return TryStrToInt64(s, v) ? v : def;
}

namespace {
size_t LastDelimiter(std::string_view delims, std::string_view s) {
    for (size_t i = s.size(); i > 0; --i)
        if (delims.find(s[i - 1]) != std::string_view::npos) return i;  // 1-based
    return 0;
}
}  // namespace

std::string ExtractFilePath(std::string_view n) { return std::string(n.substr(0, LastDelimiter("\\:", n))); }
std::string ExtractFileDir(std::string_view n) {
    size_t i = LastDelimiter("\\:", n);
    if (i > 1 && n[i - 1] == '\\' && LastDelimiter("\\:", n.substr(0, i - 1)) != i - 1) --i;
    return std::string(n.substr(0, i));
}
std::string ExtractFileName(std::string_view n) { return std::string(n.substr(LastDelimiter("\\:", n))); }
std::string ExtractFileExt(std::string_view n) {
    size_t i = LastDelimiter(".\\:", n);
    if (i > 0 && n[i - 1] == '.') return std::string(n.substr(i - 1));
    return {};
}
std::string ChangeFileExt(std::string_view n, std::string_view ext) {
    size_t i = LastDelimiter(".\\:", n);
    if (i == 0 || n[i - 1] != '.') i = n.size() + 1;
    return std::string(n.substr(0, i - 1)) + std::string(ext);
}
std::string ExtractFileDrive(std::string_view n) {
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

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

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
