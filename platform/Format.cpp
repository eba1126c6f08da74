// Format, the framework's format language (declared in SysUtils.h): here, above the regional
// settings, because the number types n, m and f use their separators.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Regional.h"
#include "platform/SysUtils.h"

namespace platform {

namespace {
// Pads with spaces up to width: trailing spaces when left is set, leading spaces otherwise. A
// width of zero or less, or a string already that long, comes back unchanged.
std::string Pad(std::string s, int width, bool left) {
    if (width > 0 && int(s.size()) < width) {
        if (left) s.append(width - s.size(), ' ');
        else s.insert(0, width - s.size(), ' ');
    }
    return s;
}

// Puts sep in front of each group of three digits counted from the right, so "1234567" with "."
// gives "1.234.567". At i = 0 the rest is 6, so a separator follows the first digit.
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

// Walks fmt once and copies plain text. Each "%[index:][-][width][.prec]type" spec takes the
// argument at `next` and then advances `next`. A missing argument, a wrong variant type or an
// unknown type letter throws EConvertError.
std::string FormatImpl(std::string_view fmt, const FormatArg* args, size_t count) {
    std::string out;
    size_t next = 0;
    auto take = [&](size_t idx) -> const FormatArg& {
        if (idx >= count) throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
        return args[idx];
    };
    // Width, precision or index given as "*" must be an int64 argument; any other variant throws.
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
            // "*" consumes the next argument, so in "%*d" the width comes before the value it
            // pads.
            if (j < fmt.size() && fmt[j] == '*') { v = int(takeInt(next++)); ++j; return true; }
            bool any = false;
            v = 0;
            while (j < fmt.size() && std::isdigit(uint8_t(fmt[j]))) { v = v * 10 + (fmt[j] - '0'); ++j; any = true; }
            return any;
        };
        // index
        size_t save = j;
        int num = 0;
        // A number followed by ":" resets the argument cursor. In "%1:s %s" both specs start at
        // index 1, so the second one takes index 2. Without the ":" the digits are read again as
        // the width.
        if (readNum(num) && j < fmt.size() && fmt[j] == ':') { next = size_t(num); ++j; }
        else j = save;
        bool left = false;
        if (j < fmt.size() && fmt[j] == '-') { left = true; ++j; }
        int width = -1, prec = -1;
        { int w; if (readNum(w)) width = w; }
        // A "." with no digits after it means precision 0.
        if (j < fmt.size() && fmt[j] == '.') { ++j; int p; prec = readNum(p) ? p : 0; }
        if (j >= fmt.size()) throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
        // Matching of the type letter ignores case. For x, the original letter still chooses
        // lower- or upper-case hex digits.
        char t = char(std::tolower(uint8_t(fmt[j])));
        std::string piece;
        const FormatArg& a = take(next++);
        switch (t) {
            case 'd': case 'u': {
                auto p = std::get_if<int64_t>(&a.v);
                if (!p) throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
                int64_t v = *p;
                // "u" keeps only the low 32 bits, so -1 prints as 4294967295.
                if (t == 'u') v = int64_t(uint32_t(v));
                bool neg = v < 0;
                // The magnitude is built as -(v+1)+1 in unsigned form, so INT64_MIN becomes
                // 9223372036854775808 without signed overflow.
                std::string digits = std::to_string(neg ? (uint64_t)(-(v + 1)) + 1 : (uint64_t)v);
                // For integers, precision is a minimum digit count filled with zeros after the
                // sign: "%.4d" of -7 gives "-0007".
                if (prec > 0 && int(digits.size()) < prec) digits.insert(0, prec - digits.size(), '0');
                piece = (neg ? "-" : "") + digits;
                break;
            }
            case 'x': {
                auto p = std::get_if<int64_t>(&a.v);
                if (!p) throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
                uint64_t v = uint64_t(*p);
                // Negative values that fit in 32 bits print as 32-bit hex (-1 gives "ffffffff").
                // Smaller values print all 64 bits.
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
                // e and g default to 15 significant digits. The f, n and m types default to 2
                // decimals. e and g keep "." whatever the regional settings say.
                if (t == 'e') std::snprintf(buf, sizeof buf, "%.*E", prec < 0 ? 15 : prec, v);
                else if (t == 'g') std::snprintf(buf, sizeof buf, "%.*G", prec < 0 ? 15 : prec, v);
                else std::snprintf(buf, sizeof buf, "%.*f", prec < 0 ? 2 : prec, v);
                piece = buf;
                // For n and m the sign is taken off, the integer part is grouped and the decimal
                // separator is put back. With separators "." and ",", 1234.5 gives "1.234,50", and
                // m adds " €".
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
                // For strings, precision cuts the string down to at most that many characters.
                if (prec >= 0 && int(piece.size()) > prec) piece.resize(prec);
                break;
            }
            case 'p': {
                auto p = std::get_if<int64_t>(&a.v);
                if (!p) throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
                char buf[32];
                // "p" prints the int64 as at least 8 upper-case hex digits, padded with zeros.
                std::snprintf(buf, sizeof buf, "%08llX", (unsigned long long)*p);
                piece = buf;
                break;
            }
            default:
                throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
        }
        out += Pad(piece, width, left);
        // Resumes the scan after the type letter, because the loop's ++i then steps past it.
        i = j;
    }
    return out;
}
}  // namespace

// Both overloads pass a pointer and a count, so the argument list is only read, never copied.
std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args) {
    return FormatImpl(fmt, args.begin(), args.size());
}
std::string Format(std::string_view fmt, const std::vector<FormatArg>& args) {
    return FormatImpl(fmt, args.data(), args.size());
}

}  // namespace platform
