// The machine's regional settings from the registry, and the date, time and number conversions
// that follow them.
#include "platform/Regional.h"

#include <sys/time.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace platform {

namespace {

// Registry key under HKEY_CURRENT_USER that holds every value listed in SettingValues;
// LoadSettings opens it, or creates it when writing.
const char* const kIntlKey = "Control Panel\\International";

// One registry value of the settings and where it goes.
struct SettingValue {
    // Registry value name; it is queried as given and written back under the same name when
    // missing.
    std::string name;
    std::string TFormatSettings::*field;  // null for the name arrays
    // Used when field is null: returns the address of entry `index` in one of the four name
    // arrays.
    std::string* (*arrayField)(TFormatSettings&, int);
    int index;
    // When true, an empty registry string replaces the default (for example, no thousands
    // separator or no AM designator); when false, an empty string is ignored and the default
    // stays.
    bool mayBeEmpty;
};

// The registry names count from 1 and the array indexes from 0, so "sMonthName1" lands in
// LongMonthNames[0].
std::string* MonthLong(TFormatSettings& f, int i) { return &f.LongMonthNames[i]; }
std::string* MonthShort(TFormatSettings& f, int i) { return &f.ShortMonthNames[i]; }
std::string* DayLong(TFormatSettings& f, int i) { return &f.LongDayNames[i]; }
std::string* DayShort(TFormatSettings& f, int i) { return &f.ShortDayNames[i]; }

// The table is built once, on the first call, and returned by reference: 10 scalar entries, then
// 24 month entries and 14 day entries, 48 in all.
const std::vector<SettingValue>& SettingValues() {
    static const std::vector<SettingValue> values = [] {
        std::vector<SettingValue> v = {
            {"sDecimal", &TFormatSettings::DecimalSeparator, nullptr, 0, false},
            {"sThousand", &TFormatSettings::ThousandSeparator, nullptr, 0, true},
            {"sDate", &TFormatSettings::DateSeparator, nullptr, 0, false},
            {"sTime", &TFormatSettings::TimeSeparator, nullptr, 0, false},
            {"sShortDate", &TFormatSettings::ShortDateFormat, nullptr, 0, false},
            {"sLongDate", &TFormatSettings::LongDateFormat, nullptr, 0, false},
            {"sTimeFormat", &TFormatSettings::LongTimeFormat, nullptr, 0, false},
            {"sShortTime", &TFormatSettings::ShortTimeFormat, nullptr, 0, false},
            {"s1159", &TFormatSettings::TimeAMString, nullptr, 0, true},
            {"s2359", &TFormatSettings::TimePMString, nullptr, 0, true},
        };
        // Long and short names interleave: sMonthName1, sAbbrevMonthName1, sMonthName2, and so on,
        // each pair sharing index i.
        for (int i = 0; i < 12; ++i) {
            v.push_back({"sMonthName" + std::to_string(i + 1), nullptr, &MonthLong, i, false});
            v.push_back({"sAbbrevMonthName" + std::to_string(i + 1), nullptr, &MonthShort, i, false});
        }
        // AppendFormat reads these arrays at dow - 1, where dow 1 is Sunday.
        for (int i = 0; i < 7; ++i) {
            v.push_back({"sDayName" + std::to_string(i + 1), nullptr, &DayLong, i, false});
            v.push_back({"sAbbrevDayName" + std::to_string(i + 1), nullptr, &DayShort, i, false});
        }
        return v;
    }();
    return values;
}

// Resolves a table entry to the string it fills: a pointer-to-member for scalar settings,
// otherwise the array accessor with the entry's index.
std::string* FieldOf(TFormatSettings& f, const SettingValue& v) {
    return v.field ? &(f.*(v.field)) : v.arrayField(f, v.index);
}

// A Windows time or date pattern in the framework's pattern language: "tt" (and a single "t")
// is the AM/PM designator there; everything else reads the same.
std::string FromWindowsPattern(const std::string& p) {
    // Quoted runs are copied verbatim with both quotes, so a literal "t" inside quotes survives.
    // Any run of t/T letters collapses to one "ampm", so "h:mm tt" becomes "h:mm ampm", which
    // AppendFormat replaces with TimeAMString or TimePMString.
    std::string out;
    for (size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\'' || c == '"') {
            size_t e = p.find(c, i + 1);
            // An unclosed quote takes the rest of the pattern, and the loop then ends.
            if (e == std::string::npos) e = p.size() - 1;
            out.append(p, i, e - i + 1);
            i = e;
        } else if (c == 't' || c == 'T') {
            while (i + 1 < p.size() && (p[i + 1] == 't' || p[i + 1] == 'T')) ++i;
            out += "ampm";
        } else {
            out += c;
        }
    }
    return out;
}

// Reads the settings; with `write`, missing values are written with their defaults. With
// `onlyExisting`, a prefix without a registry yet is not created for this (formatting a number
// must not set up a prefix): the defaults are used, and the prefix set-up seeds them later.
TFormatSettings LoadSettings(bool write, bool onlyExisting) {
    // fs starts from the type's defaults; each registry value found overwrites its field, so a
    // missing or non-string value keeps the default.
    TFormatSettings fs;
    // An untouched copy of the defaults, used only to restore an empty decimal separator after the
    // registry values are applied.
    const TFormatSettings defaults;
    HKEY key = 0;
    // Starts as "not found" so that, when the database is skipped, key stays 0 and every default
    // is kept.
    long rc = ERROR_FILE_NOT_FOUND;
    std::error_code ec;
    // With onlyExisting, the database file must already exist. The error_code overload keeps a
    // filesystem error from throwing and reports false, so the defaults are used.
    if (!onlyExisting || std::filesystem::exists(RegDatabasePath(), ec))
        rc = write ? RegCreateKeyEx(HKEY_CURRENT_USER, kIntlKey, &key)
                   : RegOpenKeyEx(HKEY_CURRENT_USER, kIntlKey, &key);
    if (rc != ERROR_SUCCESS) key = 0;
    for (const SettingValue& v : SettingValues()) {
        std::string* target = FieldOf(fs, v);
        // Without a key the loop still walks the table but reads and writes nothing.
        if (!key) continue;
        uint32_t type = 0;
        std::string data;
        rc = RegQueryValueEx(key, v.name, &type, &data);
        if (rc == ERROR_SUCCESS) {
            // Only string types are taken; a value of another type is neither used nor
            // overwritten, even when write is set.
            if (type == REG_SZ || type == REG_EXPAND_SZ) {
                std::string text = RegDataToString(data);
                if (!text.empty() || v.mayBeEmpty) *target = text;
            }
        } else if (rc == ERROR_FILE_NOT_FOUND && write) {
            RegSetValueEx(key, v.name, REG_SZ, RegStringData(*target));
        }
    }
    if (key) RegCloseKey(key);
    // A separator must not be empty; a decimal separator equal to the thousands separator would
    // make numbers ambiguous, so the grouping is dropped then.
    if (fs.DecimalSeparator.empty()) fs.DecimalSeparator = defaults.DecimalSeparator;
    // Example: decimal "," and thousands "," leave thousands empty, so Group and ParseFloat do no
    // grouping at all.
    if (fs.ThousandSeparator == fs.DecimalSeparator) fs.ThousandSeparator.clear();
    // The conversion happens only in memory after reading, so the registry keeps the Windows "tt"
    // form and nothing converted is ever written back.
    fs.ShortDateFormat = FromWindowsPattern(fs.ShortDateFormat);
    fs.LongDateFormat = FromWindowsPattern(fs.LongDateFormat);
    fs.ShortTimeFormat = FromWindowsPattern(fs.ShortTimeFormat);
    fs.LongTimeFormat = FromWindowsPattern(fs.LongTimeFormat);
    return fs;
}

// gLock guards gSettings and gSettingsRoot together: the cached snapshot and the prefix root it
// was loaded for. A shared_ptr lets callers keep using an old snapshot after a reload replaces it.
std::mutex gLock;
std::shared_ptr<const TFormatSettings> gSettings;
std::string gSettingsRoot;

// The prefix root is the cache key; if PrefixRoot throws, the empty string is used, so settings
// are still loaded and cached under "".
std::string CurrentRoot() {
    try {
        return PrefixRoot();
    } catch (...) {
        return {};
    }
}

// ---- dates ---------------------------------------------------------------------------------------

constexpr int64_t kDelta1970 = 25569;  // days from 1899-12-30 to 1970-01-01
// 24 * 60 * 60 * 1000 milliseconds.
constexpr int64_t kMsPerDay = 86400000;

// Splits a date-time into whole days and milliseconds of the day (the time of a negative value is
// its fraction's absolute value); a time that rounds up to midnight moves to the next day.
void SplitDateTime(TDateTime dt, int64_t& days, int64_t& ms) {
    // Values that are not finite or beyond ±3,000,000 days throw EConvertError before anything is
    // converted to int64_t.
    if (!std::isfinite(dt) || std::fabs(dt) > 3.0e6) throw EConvertError("Ungültiger Datumswert");
    double whole = std::trunc(dt);
    days = int64_t(whole);
    // Example: -1.25 gives whole -1, fraction 0.25, ms 21600000 (6:00), days -1. Example:
    // 0.9999999999 rounds to ms 86400000, which the wrap below turns into the next day at ms 0.
    ms = std::llround(std::fabs(dt - whole) * double(kMsPerDay));
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        // A negative date moves one day further from zero, matching its absolute-fraction time.
        days += dt < 0 ? -1 : 1;
    }
}

// Calendar fields of a date-time; dow runs from 1 (Sunday) to 7 (Saturday).
struct DateParts {
    int year, month, day, hour, min, sec, msec, dow;
};
DateParts Parts(TDateTime dt) {
    int64_t days, ms;
    SplitDateTime(dt, days, ms);
    DateParts p{};
    // dt counts days from 1899-12-30; subtracting kDelta1970 undoes the addition in TryEncodeDate,
    // so CivilFromDays receives the same day count DaysFromCivil produces.
    CivilFromDays(days - kDelta1970, p.year, p.month, p.day);
    p.hour = int(ms / 3600000);
    p.min = int(ms / 60000 % 60);
    p.sec = int(ms / 1000 % 60);
    p.msec = int(ms % 1000);
    // Day 1 gives w 0, so dow is 1 (Sunday). Day 0 gives (-1) % 7 = -1, because C++ % keeps the
    // dividend's sign; the correction makes that 6, so dow is 7 (Saturday).
    int64_t w = (days - 1) % 7;  // 1899-12-31 was a Sunday
    if (w < 0) w += 7;
    p.dow = int(w) + 1;
    return p;
}

// Pads on the left only and never cuts: ZeroPadded(5, 2) is "05", while ZeroPadded(2024, 2) stays
// "2024".
std::string ZeroPadded(int v, int width) {
    std::string s = std::to_string(v);
    if (int(s.size()) < width) s.insert(0, size_t(width) - s.size(), '0');
    return s;
}

// Finds an AM/PM specifier in the rest of the pattern (quoted text skipped).
bool HasAmPm(std::string_view f, size_t from) {
    // The scan starts after the hour token, so only an AM/PM specifier later in the pattern
    // switches to a 12-hour clock. An unclosed quote ends the search with false.
    for (size_t i = from; i < f.size(); ++i) {
        char c = f[i];
        if (c == '"' || c == '\'') {
            size_t e = f.find(c, i + 1);
            if (e == std::string_view::npos) return false;
            i = e;
        } else if (c == 'a' || c == 'A') {
            if (StartsText("am/pm", f.substr(i)) || StartsText("a/p", f.substr(i)) ||
                StartsText("ampm", f.substr(i)))
                return true;
        }
    }
    return false;
}

// Walks the pattern once, appending to out; letters are compared case-insensitively, and count()
// consumes the rest of a run of the same letter. The composite tokens (c, ddddd, dddddd, t, tt)
// expand a format from the settings only while level < 2, so a settings format that names a
// composite again stops after two expansions.
void AppendFormat(std::string& out, std::string_view f, const DateParts& p, TDateTime dt,
                  const TFormatSettings& fs, int level) {
    char lastToken = ' ';
    size_t i = 0;
    while (i < f.size()) {
        char c = f[i];
        // Subtracting 32 upper-cases an ASCII lowercase letter; every other character passes
        // unchanged.
        char token = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
        size_t start = i;
        ++i;
        if (token >= 'A' && token <= 'Z') {
            // An "m" right after an hour token means minutes: "hh:mm" gives H, then N. lastToken
            // records letters only, so the ':' between them does not break the link.
            if (token == 'M' && lastToken == 'H') token = 'N';
            lastToken = token;
        }
        auto count = [&]() {
            size_t n = 1;
            // The comparison uses | 0x20, so it ignores case against the run's first character:
            // "Mmm" counts as 3.
            while (i < f.size() && (f[i] | 0x20) == (f[start] | 0x20)) { ++i; ++n; }
            return int(n);
        };
        switch (token) {
            case 'Y': {
                int n = count();
                // Example: year 2024 gives "24" for "y" or "yy" and "2024" for three or more y's.
                out += n <= 2 ? ZeroPadded(p.year % 100, 2) : ZeroPadded(p.year, 4);
                break;
            }
            case 'M': {
                int n = count();
                // Example: March gives "3" for "m", "03" for "mm", the short name for "mmm", and
                // the long name for four or more m's.
                if (n <= 2) out += ZeroPadded(p.month, n);
                else out += n == 3 ? fs.ShortMonthNames[p.month - 1] : fs.LongMonthNames[p.month - 1];
                break;
            }
            case 'D': {
                int n = count();
                // d and dd give the day number, ddd and dddd the weekday name, ddddd the short
                // date format, and six or more d's the long date format.
                if (n <= 2) out += ZeroPadded(p.day, n);
                else if (n == 3) out += fs.ShortDayNames[p.dow - 1];
                else if (n == 4) out += fs.LongDayNames[p.dow - 1];
                else if (level < 2) AppendFormat(out, n == 5 ? fs.ShortDateFormat : fs.LongDateFormat, p, dt, fs, level + 1);
                break;
            }
            case 'H': {
                int n = count();
                int h = p.hour;
                // Example: 13:05 with "h:nn am/pm" prints hour 1, and 0:00 prints 12.
                if (HasAmPm(f, i)) {
                    h %= 12;
                    if (h == 0) h = 12;
                }
                // The width is capped at two, so "hhh" pads like "hh".
                out += ZeroPadded(h, n > 2 ? 2 : n);
                break;
            }
            case 'N': {
                int n = count();
                out += ZeroPadded(p.min, n > 2 ? 2 : n);
                break;
            }
            case 'S': {
                int n = count();
                out += ZeroPadded(p.sec, n > 2 ? 2 : n);
                break;
            }
            case 'Z': {
                int n = count();
                // "z" prints the milliseconds unpadded ("7"); "zz" or longer pads to three digits
                // ("007").
                out += ZeroPadded(p.msec, n > 1 ? 3 : 1);
                break;
            }
            case 'T': {
                int n = count();
                // In a caller's pattern, "t" means ShortTimeFormat and "tt" or longer means
                // LongTimeFormat; only the settings' own formats had their t's turned into "ampm".
                if (level < 2) AppendFormat(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, dt, fs, level + 1);
                break;
            }
            // Prints the short date, and adds the long time only when hour, minute or second is
            // non-zero; milliseconds alone do not add the time.
            case 'C': {
                count();
                if (level < 2) {
                    AppendFormat(out, fs.ShortDateFormat, p, dt, fs, level + 1);
                    if (p.hour || p.min || p.sec) {
                        out += ' ';
                        AppendFormat(out, fs.LongTimeFormat, p, dt, fs, level + 1);
                    }
                }
                break;
            }
            case 'A': {
                // rest starts at the current character, so "am/pm" and "a/p" keep the pattern's
                // own case. Example: "AM/PM" at 15:00 copies rest.substr(3, 2), which is "PM".
                std::string_view rest = f.substr(start);
                bool pm = p.hour >= 12;
                if (StartsText("am/pm", rest)) {
                    std::string_view src = rest.substr(pm ? 3 : 0, 2);
                    out += src;
                    i = start + 5;
                } else if (StartsText("a/p", rest)) {
                    out += rest[pm ? 2 : 0];
                    i = start + 3;
                } else if (StartsText("ampm", rest)) {
                    out += pm ? fs.TimePMString : fs.TimeAMString;
                    i = start + 4;
                } else {
                    // Any other a/A is copied literally; i has already moved past it.
                    out += c;
                }
                break;
            }
            // '/' and ':' stand for the settings' separators: "dd/mm/yyyy" with DateSeparator "."
            // gives "31.12.2024".
            case '/':
                out += fs.DateSeparator;
                break;
            case ':':
                out += fs.TimeSeparator;
                break;
            case '"':
            case '\'': {
                // The quotes are dropped here and only the enclosed text is copied; an unclosed
                // quote copies the rest of the pattern.
                size_t e = f.find(c, i);
                if (e == std::string_view::npos) e = f.size();
                out += f.substr(i, e - i);
                i = e < f.size() ? e + 1 : e;
                break;
            }
            default:
                out += c;
                break;
        }
    }
}

// ---- numbers -------------------------------------------------------------------------------------

// v (not negative) with `places` decimals, rounded half away from zero as the framework does:
// the exact decimal expansion of the double is rounded, not a second binary rounding.
std::string RoundFixed(double v, int places) {
    // Forty extra decimals expose the exact binary value. Example: 2.675 is stored slightly below,
    // so with places 2 the deciding digit is 4, and the result is "2.67", not "2.68".
    int n = std::snprintf(nullptr, 0, "%.*f", places + 40, v);
    std::string s(size_t(n) + 1, '\0');
    std::snprintf(s.data(), s.size(), "%.*f", places + 40, v);
    s.resize(size_t(n));
    size_t dot = s.find('.');
    // Only the one digit after the kept places decides the rounding; the extra decimals guarantee
    // that digit exists.
    bool up = s[dot + 1 + size_t(places)] >= '5';
    // With places 0 the decimal point is dropped too.
    s.resize(places > 0 ? dot + 1 + size_t(places) : dot);
    // The carry moves left and skips the dot. Example: "9.99" rounding up becomes "0.00", and the
    // prepended '1' gives "10.00".
    if (up) {
        int i = int(s.size()) - 1;
        for (; i >= 0; --i) {
            if (s[size_t(i)] == '.') continue;
            if (s[size_t(i)] == '9') {
                s[size_t(i)] = '0';
            } else {
                ++s[size_t(i)];
                break;
            }
        }
        if (i < 0) s.insert(0, 1, '1');
    }
    return s;
}

// Splits plain digits (no sign) into groups of three from the right, the first group taking the
// remainder: "1234567" gives "1.234.567", "123456" gives "123.456".
std::string Group(const std::string& digits, const std::string& sep) {
    if (sep.empty() || digits.size() <= 3) return digits;
    std::string out;
    size_t first = digits.size() % 3;
    if (first == 0) first = 3;
    out = digits.substr(0, first);
    for (size_t i = first; i < digits.size(); i += 3) out += sep + digits.substr(i, 3);
    return out;
}

// The input cut for an error message (it may be anything).
std::string Quote(std::string_view s) {
    return "'" + Utf8Left(s, 100) + "'";
}

// An empty `what` never matches, so an empty separator never consumes input.
bool StartsWithAt(std::string_view s, size_t pos, std::string_view what) {
    return !what.empty() && s.size() - pos >= what.size() && s.substr(pos, what.size()) == what;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Rebuilds the input as plain ASCII ("-1234.5e3") for from_chars, translating the settings'
// separators. Example: with decimal "," and thousands ".", "1.234,5" becomes "1234.5". Blanks are
// allowed only at both ends, and out is left untouched on any failure.
bool ParseFloat(std::string_view s, const TFormatSettings& fs, double& out) {
    size_t i = 0, n = s.size();
    while (i < n && IsBlank(s[i])) ++i;
    while (n > i && IsBlank(s[n - 1])) --n;
    std::string ascii;
    // A '+' is consumed but not copied, because std::from_chars does not accept a leading plus
    // sign.
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        if (s[i] == '-') ascii += '-';
        ++i;
    }
    // Integer part: digits, with thousands separators between groups of exactly three.
    size_t groupLen = 0, digits = 0;
    bool grouped = false;
    while (i < n) {
        if (s[i] >= '0' && s[i] <= '9') {
            ascii += s[i];
            ++groupLen;
            ++digits;
            ++i;
        } else if (!fs.ThousandSeparator.empty() && StartsWithAt(s, i, fs.ThousandSeparator) &&
                   !StartsWithAt(s, i, fs.DecimalSeparator)) {
            // Rejects a separator with no digits before it, an inner group that is not exactly
            // three digits, or a first group longer than three: "1234.567" fails here.
            if (groupLen == 0 || (grouped && groupLen != 3) || (!grouped && groupLen > 3)) return false;
            grouped = true;
            groupLen = 0;
            i += fs.ThousandSeparator.size();
        } else {
            break;
        }
    }
    // The last group also needs exactly three digits, so "1.23" fails instead of being read as
    // 1.23.
    if (grouped && groupLen != 3) return false;
    // digits counts the fraction as well, so ",5" is accepted and passed on as ".5".
    if (StartsWithAt(s, i, fs.DecimalSeparator)) {
        i += fs.DecimalSeparator.size();
        ascii += '.';
        while (i < n && s[i] >= '0' && s[i] <= '9') {
            ascii += s[i++];
            ++digits;
        }
    }
    // A lone sign or separator has no digit and fails.
    if (digits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ascii += 'e';
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ascii += s[i++];
        size_t expDigits = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9') {
            ascii += s[i++];
            ++expDigits;
        }
        // "1e" and "1e+" fail instead of being read as 1.
        if (expDigits == 0) return false;
    }
    // The end was trimmed of blanks, so anything left over is an invalid character.
    if (i != n) return false;
    double v = 0;
    auto r = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
    // from_chars reports overflow and underflow alike. A '-' after the 'e' means underflow, which
    // yields 0 (as in "1e-400"); "1e400" fails.
    if (r.ec == std::errc::result_out_of_range) {
        // Too small underflows to zero; too large is an error.
        size_t e = ascii.find('e');
        if (e != std::string::npos && ascii.find('-', e) != std::string::npos) v = 0;
        else return false;
    } else if (r.ec != std::errc() || r.ptr != ascii.data() + ascii.size()) {
        return false;
    }
    if (!std::isfinite(v)) return false;
    out = v;
    return true;
}

// ---- date and time parsing ---------------------------------------------------------------------

struct Scanner {
    // A cursor shared by ScanDate and ScanTime. Text advances pos only on a match; Number can
    // leave pos past the digits it read even when it fails.
    std::string_view s;
    size_t pos = 0;
    void Blanks() {
        while (pos < s.size() && IsBlank(s[pos])) ++pos;
    }
    // Reads at most nine digits, so the int cannot overflow; a tenth digit fails the number. With
    // no digit it returns false and len is 0.
    bool Number(int& v, int& len) {
        size_t start = pos;
        int64_t n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 9) n = n * 10 + (s[pos++] - '0');
        if (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') return false;  // too many digits
        len = int(pos - start);
        v = int(n);
        return len > 0;
    }
    bool Text(std::string_view t) {
        if (!StartsWithAt(s, pos, t)) return false;
        pos += t.size();
        return true;
    }
    bool AtEnd() const { return pos >= s.size(); }
};

enum class DateOrder { MDY, DMY, YMD };
// Field order comes from the first d, m or y in the format, with quoted text skipped: "dd.MM.yyyy"
// is DMY and "yyyy-MM-dd" is YMD. If none is found, or a quote is unclosed, the order is MDY.
DateOrder OrderOf(const std::string& fmt) {
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = char(fmt[i] | 0x20);
        if (fmt[i] == '"' || fmt[i] == '\'') {
            size_t e = fmt.find(fmt[i], i + 1);
            if (e == std::string::npos) break;
            i = e;
            continue;
        }
        if (c == 'd') return DateOrder::DMY;
        if (c == 'm') return DateOrder::MDY;
        if (c == 'y') return DateOrder::YMD;
    }
    return DateOrder::MDY;
}

// Year of the local clock; ScanDate uses it for two-number dates and for placing two-digit years.
int CurrentYear() {
    int y, m, d;
    DecodeDate(Now(), y, m, d);
    return y;
}

// Needs two or three numbers joined by DateSeparator. Two numbers are day and month in the current
// year, read day-first only for DMY, so YMD formats read them month-first.
bool ScanDate(Scanner& sc, const TFormatSettings& fs, TDateTime& out) {
    sc.Blanks();
    int n1, n2, n3 = 0, l1, l2, l3 = 0;
    if (!sc.Number(n1, l1) || !sc.Text(fs.DateSeparator) || !sc.Number(n2, l2)) return false;
    bool three = false;
    size_t save = sc.pos;
    if (sc.Text(fs.DateSeparator)) {
        // A separator after the second number must be followed by a third number, so "1.2." fails.
        if (!sc.Number(n3, l3)) {
            sc.pos = save;
            return false;
        }
        three = true;
    }
    int y, m, d, yl;
    DateOrder order = OrderOf(fs.ShortDateFormat);
    if (!three) {
        y = CurrentYear();
        yl = 4;
        if (order == DateOrder::DMY) { d = n1; m = n2; }
        else { m = n1; d = n2; }
    } else if (order == DateOrder::MDY) {
        m = n1; d = n2; y = n3; yl = l3;
    } else if (order == DateOrder::DMY) {
        d = n1; m = n2; y = n3; yl = l3;
    } else {
        y = n1; yl = l1; m = n2; d = n3;
    }
    // Years of one or two digits are placed by TwoDigitYearCenturyWindow. Example: in 2024 with
    // window 50, century is 1974 with base 1900, so "30" becomes 1930, then 2030 because it is
    // below 1974, while "80" stays 1980. With window 0, "99" becomes 2099. A four-digit "0005"
    // stays year 5.
    if (yl <= 2) {
        int century = CurrentYear() - fs.TwoDigitYearCenturyWindow;
        y += century / 100 * 100;
        if (fs.TwoDigitYearCenturyWindow > 0 && y < century) y += 100;
    }
    // TryEncodeDate does the range checks, so "31.02.2024" fails here.
    return TryEncodeDate(y, m, d, out);
}

// Requires h:m, then accepts an optional :s and, after it, the decimal separator with one to three
// fraction digits.
bool ScanTime(Scanner& sc, const TFormatSettings& fs, TDateTime& out) {
    sc.Blanks();
    int h, m, s = 0, ms = 0, len;
    if (!sc.Number(h, len) || !sc.Text(fs.TimeSeparator) || !sc.Number(m, len)) return false;
    if (sc.Text(fs.TimeSeparator)) {
        if (!sc.Number(s, len)) return false;
        size_t save = sc.pos;
        if (sc.Text(fs.DecimalSeparator)) {
            if (!sc.Number(ms, len) || len > 3) {
                sc.pos = save;
                return false;
            }
            // The fraction is scaled to milliseconds: "5" gives 500, "05" gives 50, "123" gives
            // 123.
            for (; len < 3; ++len) ms *= 10;
        }
    }
    sc.Blanks();
    // An AM/PM designator: the settings' own, or AM / PM.
    int half = -1;
    // Only the first match counts, because half stays set. The settings' strings are tried before
    // the fixed "AM"/"PM", and only a prefix match is needed; the callers reject any trailing
    // text.
    auto tryDesignator = [&](const std::string& t, int which) {
        if (half < 0 && !t.empty() && StartsText(t, sc.s.substr(sc.pos))) {
            sc.pos += t.size();
            half = which;
        }
    };
    tryDesignator(fs.TimeAMString, 0);
    tryDesignator(fs.TimePMString, 1);
    tryDesignator("AM", 0);
    tryDesignator("PM", 1);
    if (half >= 0) {
        // With a designator the hour must be 1 to 12: "12 AM" gives 0, "12 PM" gives 12, and "1
        // PM" gives 13.
        if (h < 1 || h > 12) return false;
        h = h % 12 + (half == 1 ? 12 : 0);
    }
    // Without a designator, "24:00" fails the range check in TryEncodeTime.
    return TryEncodeTime(h, m, s, ms, out);
}

}  // namespace

// ---- settings ------------------------------------------------------------------------------------

std::shared_ptr<const TFormatSettings> RegionalSettings() {
    // Returns the cached snapshot while the prefix root is unchanged. Otherwise it loads with
    // onlyExisting, so a prefix without a registry gets defaults and none is created. Two threads
    // that miss together both load, and the later result stays cached.
    std::string root = CurrentRoot();
    {
        std::lock_guard<std::mutex> g(gLock);
        if (gSettings && root == gSettingsRoot) return gSettings;
    }
    // Read without holding the lock: the registry may format numbers itself.
    auto fresh = std::make_shared<const TFormatSettings>(LoadSettings(true, true));
    std::lock_guard<std::mutex> g(gLock);
    // Replacing the pointer leaves earlier snapshots alive for the callers that still hold them.
    gSettings = fresh;
    gSettingsRoot = root;
    return fresh;
}

// Loads again regardless of the cache, with the same rules as RegionalSettings, and installs the
// result for the current root.
void ReloadRegionalSettings() {
    std::string root = CurrentRoot();
    auto fresh = std::make_shared<const TFormatSettings>(LoadSettings(true, true));
    std::lock_guard<std::mutex> g(gLock);
    gSettings = std::move(fresh);
    gSettingsRoot = root;
}

// Creates the key and writes every missing value with its default; the loaded result is discarded
// and the cache is not touched.
void SeedRegionalSettings() { LoadSettings(true, false); }

// The prefix set-up seeds the settings in every new prefix.
static const bool gSeederRegistered = (RegisterPrefixSeeder(&SeedRegionalSettings), true);

// ---- date arithmetic -----------------------------------------------------------------------------

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Returns 0 for a month outside 1 to 12. February gains a day in leap years: 2000 has 29 days,
// 1900 has 28.
int DaysInMonth(int y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12) return 0;
    return days[m - 1] + (m == 2 && IsLeapYear(y) ? 1 : 0);
}

// Only years 1 to 9999 are accepted. The result is whole days since 1899-12-30, so 1970-01-01
// gives 25569.
bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    out = double(DaysFromCivil(year, unsigned(month), unsigned(day)) + kDelta1970);
    return true;
}

// Gives the fraction of a day: 12:00:00.000 is 43200000 / 86400000 = 0.5. The checked fields keep
// the int product below 86400000.
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out) {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
        return false;
    out = double(((hour * 60 + min) * 60 + sec) * 1000 + msec) / double(kMsPerDay);
    return true;
}

// Runs the same checks as TryEncodeDate but throws EConvertError instead of returning false.
TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Ungültiges Argument zum Codieren des Datums");
    return r;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime r;
    if (!TryEncodeTime(hour, min, sec, msec, r)) throw EConvertError("Ungültiges Argument zum Codieren der Uhrzeit");
    return r;
}

// Throws EConvertError through SplitDateTime for non-finite or out-of-range values; DecodeTime and
// DecodeDateTime behave the same.
void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
    DateParts p = Parts(dt);
    year = p.year;
    month = p.month;
    day = p.day;
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
    DateParts p = Parts(dt);
    hour = p.hour;
    min = p.min;
    sec = p.sec;
    msec = p.msec;
}

void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec) {
    DateParts p = Parts(dt);
    year = p.year, month = p.month, day = p.day, hour = p.hour, min = p.min, sec = p.sec, msec = p.msec;
}

// Returns 1 for Sunday through 7 for Saturday.
int DayOfWeek(TDateTime dt) { return Parts(dt).dow; }

// Local wall-clock time to the millisecond. A leap second (tm_sec 60) is held at 59, because
// EncodeTime rejects 60.
TDateTime Now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm lt;
    time_t t = tv.tv_sec;
    localtime_r(&t, &lt);
    return EncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday) +
           EncodeTime(lt.tm_hour, lt.tm_min, lt.tm_sec > 59 ? 59 : lt.tm_sec, int(tv.tv_usec / 1000));
}

// Keeps the whole days of Now; Time keeps the fraction. Example: 45000.75 gives Date 45000 and
// Time 0.75.
TDateTime Date() { return std::trunc(Now()); }

TDateTime Time() {
    TDateTime n = Now();
    return n - std::trunc(n);
}

// ---- formatting ----------------------------------------------------------------------------------

std::string FormatDateTime(std::string_view format, TDateTime dt, const TFormatSettings& fs) {
    // Parts runs first, so an invalid dt throws before any output; an empty format means "c".
    DateParts p = Parts(dt);
    std::string out;
    if (format.empty()) format = "c";
    AppendFormat(out, format, p, dt, fs, 0);
    return out;
}

std::string FormatDateTime(std::string_view format, TDateTime dt) {
    return FormatDateTime(format, dt, *RegionalSettings());
}

// "ddddd" is the short date, "tt" the long time, and "c" the short date plus the long time when it
// is not midnight.
std::string DateToStr(TDateTime dt) { return FormatDateTime("ddddd", dt); }
std::string TimeToStr(TDateTime dt) { return FormatDateTime("tt", dt); }
std::string DateTimeToStr(TDateTime dt) { return FormatDateTime("c", dt); }

// Prints up to 15 significant digits with trailing zeros removed and no grouping. Exponents from
// -4 to 14 print plainly, others in E form. Examples: 1234.5 gives "1234.5", 0.000123 gives
// "0.000123", 1e15 gives "1E15", 1.5e-5 gives "1.5E-5".
std::string FloatToStr(double v, const TFormatSettings& fs) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    if (v == 0) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", v);  // d.dddddddddddddde[+-]xx: 15 significant digits
    std::string s = buf;
    bool neg = s[0] == '-';
    if (neg) s.erase(0, 1);
    size_t e = s.find('e');
    int exp = std::atoi(s.c_str() + e + 1);
    // Drops the dot from the mantissa: "1.23450000000000" becomes "123450000000000", and the trim
    // below leaves "12345".
    std::string digits = s.substr(0, 1) + s.substr(2, e - 2);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out;
    if (exp >= 15 || exp < -4) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += fs.DecimalSeparator + digits.substr(1);
        out += "E" + std::to_string(exp);
    } else if (exp < 0) {
        out = "0" + fs.DecimalSeparator + std::string(size_t(-exp - 1), '0') + digits;
    } else {
        std::string ip = digits.substr(0, std::min(digits.size(), size_t(exp + 1)));
        // Adds zeros when the integer part is longer than the significant digits: 1.2e14 gives
        // digits "12" followed by 13 zeros.
        if (ip.size() < size_t(exp + 1)) ip.append(size_t(exp + 1) - ip.size(), '0');
        std::string fp = digits.size() > size_t(exp + 1) ? digits.substr(size_t(exp + 1)) : "";
        out = ip + (fp.empty() ? "" : fs.DecimalSeparator + fp);
    }
    return (neg ? "-" : "") + out;
}

std::string FloatToStr(double v) { return FloatToStr(v, *RegionalSettings()); }

// The format has up to three sections, "positive;negative;zero"; a fourth ';' and everything after
// it are ignored. The chosen section is split into a prefix literal, placeholders, an optional
// exponent and a suffix literal, then rendered with RoundFixed and the settings' separators.
std::string FormatFloat(std::string_view format, double v, const TFormatSettings& fs) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    // Sections, split at ";" outside quotes.
    std::vector<std::string> sections(1);
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c == '"' || c == '\'') {
            size_t e = format.find(c, i + 1);
            // Quotes are kept in the section text so the layout scan below still sees them as
            // literals.
            if (e == std::string_view::npos) e = format.size() - 1;
            sections.back() += format.substr(i, e - i + 1);
            i = e;
        } else if (c == ';') {
            if (sections.size() == 3) break;
            sections.emplace_back();
        } else {
            sections.back() += c;
        }
    }
    std::string sec = sections[0];
    bool minus = false;
    if (v < 0) {
        // Example: "#,##0.00;(#,##0.00)" with -1234.5 uses the second section with no minus sign,
        // giving "(1,234.50)" when thousands is "," and decimal is ".".
        if (sections.size() >= 2 && !sections[1].empty()) sec = sections[1];
        else minus = true;
        v = -v;
    } else if (v == 0 && sections.size() >= 3 && !sections[2].empty()) {
        sec = sections[2];
    }
    // An empty chosen section, as with format "", falls back to FloatToStr with the sign.
    if (sec.empty()) return (minus ? "-" : "") + FloatToStr(v, fs);

    // The layout of the section: literal text before and after the placeholders.
    std::string prefix, suffix;
    int intPlaces = 0, intZeros = 0, fracZeros = 0, fracPlaces = 0, expDigits = 0;
    bool decimal = false, thousands = false, seenDigit = false, expPlus = false, exponent = false;
    char expChar = 'E';
    for (size_t i = 0; i < sec.size(); ++i) {
        char c = sec[i];
        // Literal text goes to the prefix until the first placeholder or decimal point, then to
        // the suffix; once the suffix has text, later placeholders are literal too.
        std::string& lit = seenDigit ? suffix : prefix;
        if (c == '"' || c == '\'') {
            size_t e = sec.find(c, i + 1);
            if (e == std::string::npos) e = sec.size();
            lit += sec.substr(i + 1, e - i - 1);
            i = e;
        } else if ((c == '0' || c == '#') && !exponent && suffix.empty()) {
            seenDigit = true;
            if (decimal) {
                ++fracPlaces;
                if (c == '0') fracZeros = fracPlaces;
            } else {
                ++intPlaces;
                if (c == '0' || intZeros > 0) ++intZeros;
            }
        } else if (c == '.' && !decimal && !exponent && suffix.empty()) {
            decimal = true;
            seenDigit = true;
        } else if (c == ',' && !decimal && !exponent && suffix.empty()) {
            // A ',' anywhere in the integer part turns grouping on; its position does not matter.
            thousands = true;
        } else if ((c == 'E' || c == 'e') && seenDigit && !exponent && suffix.empty() && i + 1 < sec.size() &&
                   (sec[i + 1] == '+' || sec[i + 1] == '-')) {
            exponent = true;
            expChar = c;
            expPlus = sec[i + 1] == '+';
            ++i;
            while (i + 1 < sec.size() && sec[i + 1] == '0' && expDigits < 4) {
                ++expDigits;
                ++i;
            }
        } else {
            lit += c;
        }
    }
    // A section with no placeholder prints only its literal text, without the value.
    if (!seenDigit) return prefix + suffix;
    // More decimals than a double holds only add zeros; keep the work bounded.
    fracPlaces = std::min(fracPlaces, 30);
    fracZeros = std::min(fracZeros, 30);

    std::string number;
    if (exponent) {
        // The integer placeholders (1 to 18) set the mantissa's integer digits. Example: "00.0E+0"
        // with 1234 gives exp 3 - 1 = 2 and mant 12.34, so the result is "12.3E+2".
        int places = std::min(std::max(1, intPlaces), 18);
        int exp = 0;
        double mant = v;
        if (v != 0) {
            exp = int(std::floor(std::log10(v))) - (places - 1);
            mant = v / std::pow(10.0, exp);
        }
        std::string s = RoundFixed(mant, fracPlaces);
        // Rounding can carry into the next power. Example: 9.96 with "0.0E+0" rounds to "10.0", so
        // exp becomes 1 and 0.996 rounds to "1.0", giving "1.0E+1".
        if (v != 0 && std::strtod(s.c_str(), nullptr) >= std::pow(10.0, places)) {
            ++exp;
            s = RoundFixed(v / std::pow(10.0, exp), fracPlaces);
        }
        size_t dot = s.find('.');
        std::string ip = s.substr(0, dot), fp = dot == std::string::npos ? "" : s.substr(dot + 1);
        while (int(fp.size()) > fracZeros && !fp.empty() && fp.back() == '0') fp.pop_back();
        number = ip + (fp.empty() ? "" : fs.DecimalSeparator + fp);
        std::string ed = std::to_string(std::abs(exp));
        if (int(ed.size()) < expDigits) ed.insert(0, size_t(expDigits) - ed.size(), '0');
        number += std::string(1, expChar) + (exp < 0 ? "-" : (expPlus ? "+" : "")) + ed;
        return (minus && v != 0 ? "-" : "") + prefix + number + suffix;
    }
    // Values of 1e18 or more go through FloatToStr, still wrapped in the literals.
    if (std::fabs(v) >= 1e18) return (minus ? "-" : "") + prefix + FloatToStr(v, fs) + suffix;
    std::string s = RoundFixed(v, fracPlaces);
    size_t dot = s.find('.');
    std::string ip = s.substr(0, dot), fp = dot == std::string::npos ? "" : s.substr(dot + 1);
    while (int(fp.size()) > fracZeros && !fp.empty() && fp.back() == '0') fp.pop_back();
    // A zero integer part is cleared, so only '0' placeholders bring it back: "#.##" gives ".5"
    // for 0.5, and "0.##" gives "0.5".
    if (ip == "0") ip.clear();
    if (int(ip.size()) < intZeros) ip.insert(0, size_t(intZeros) - ip.size(), '0');
    if (thousands) ip = Group(ip, fs.ThousandSeparator);
    number = ip + (fp.empty() ? "" : fs.DecimalSeparator + fp);
    // When the output shows only zeros (for example, -0.001 with "0.00"), no minus sign is
    // printed.
    bool isZero = ip.find_first_not_of("0" + fs.ThousandSeparator) == std::string::npos &&
                  fp.find_first_not_of('0') == std::string::npos;
    return (minus && !isZero ? "-" : "") + prefix + number + suffix;
}

std::string FormatFloat(std::string_view format, double v) { return FormatFloat(format, v, *RegionalSettings()); }

// ---- parsing -------------------------------------------------------------------------------------

double StrToFloat(std::string_view s, const TFormatSettings& fs) {
    double v;
    // Throws EConvertError with the input in quotes, cut by Utf8Left to 100; the overloads without
    // settings use RegionalSettings, and StrToFloatDef returns def on failure.
    if (!ParseFloat(s, fs, v)) throw EConvertError(Quote(s) + " ist kein gültiger Gleitkommawert");
    return v;
}
double StrToFloat(std::string_view s) { return StrToFloat(s, *RegionalSettings()); }
bool TryStrToFloat(std::string_view s, double& out) { return ParseFloat(s, *RegionalSettings(), out); }
double StrToFloatDef(std::string_view s, double def) {
    double v;
    return ParseFloat(s, *RegionalSettings(), v) ? v : def;
}

namespace {
// The whole input must be one date, with blanks allowed around it.
bool TryDate(std::string_view s, const TFormatSettings& fs, TDateTime& out) {
    Scanner sc{s};
    TDateTime d;
    if (!ScanDate(sc, fs, d)) return false;
    sc.Blanks();
    if (!sc.AtEnd()) return false;
    out = d;
    return true;
}
bool TryTime(std::string_view s, const TFormatSettings& fs, TDateTime& out) {
    Scanner sc{s};
    TDateTime t;
    if (!ScanTime(sc, fs, t)) return false;
    sc.Blanks();
    if (!sc.AtEnd()) return false;
    out = t;
    return true;
}
// Accepts a date alone, a date then blanks then a time, or, when no date scans, a time alone. The
// blank after the date is required, so a time glued to the date fails.
bool TryDateTime(std::string_view s, const TFormatSettings& fs, TDateTime& out) {
    Scanner sc{s};
    TDateTime d;
    if (ScanDate(sc, fs, d)) {
        size_t afterDate = sc.pos;
        sc.Blanks();
        if (sc.AtEnd()) {
            out = d;
            return true;
        }
        TDateTime t;
        if (sc.pos > afterDate && ScanTime(sc, fs, t)) {
            sc.Blanks();
            if (sc.AtEnd()) {
                // Before 1899-12-30 the time of day counts away from zero.
                out = d >= 0 ? d + t : d - t;
                return true;
            }
        }
        return false;
    }
    return TryTime(s, fs, out);
}
}  // namespace

// Throws EConvertError when TryDate fails; StrToTime and StrToDateTime follow the same pattern.
TDateTime StrToDate(std::string_view s, const TFormatSettings& fs) {
    TDateTime d;
    if (!TryDate(s, fs, d)) throw EConvertError(Quote(s) + " ist kein gültiges Datum");
    return d;
}
TDateTime StrToDate(std::string_view s) { return StrToDate(s, *RegionalSettings()); }
bool TryStrToDate(std::string_view s, TDateTime& out) { return TryDate(s, *RegionalSettings(), out); }

TDateTime StrToTime(std::string_view s, const TFormatSettings& fs) {
    TDateTime t;
    if (!TryTime(s, fs, t)) throw EConvertError(Quote(s) + " ist keine gültige Zeit");
    return t;
}
TDateTime StrToTime(std::string_view s) { return StrToTime(s, *RegionalSettings()); }
bool TryStrToTime(std::string_view s, TDateTime& out) { return TryTime(s, *RegionalSettings(), out); }

TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs) {
    TDateTime t;
    if (!TryDateTime(s, fs, t)) throw EConvertError(Quote(s) + " ist kein gültiges Datum und Uhrzeit");
    return t;
}
TDateTime StrToDateTime(std::string_view s) { return StrToDateTime(s, *RegionalSettings()); }
bool TryStrToDateTime(std::string_view s, TDateTime& out) { return TryDateTime(s, *RegionalSettings(), out); }

}  // namespace platform
