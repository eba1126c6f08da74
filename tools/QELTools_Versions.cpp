// QELTools: file versions: parsing, printing and comparing TFileVersion, reading the FileVersion
// entry of a file's version resource, and the installed shared library's version.
#include "tools/QELTools_Versions.h"

#include <iterator>

#include "platform/SysUtils.h"
#include "platform/VersionInfo.h"
#include "tools/MultiLang.h"
#include "tools/QELTools_Folders.h"
#include "tools/QELTools_Locate.h"

namespace qel {

using platform::Exception;

TFileVersion ZeroFileVersion() { return TFileVersion{}; }

bool FileVersionIsZero(const TFileVersion& v) {
    return v.Major == 0 && v.Minor == 0 && v.Minor2 == 0 && v.Build == 0;
}

int32_t CompareFileVersions(const TFileVersion& a, const TFileVersion& b) {
    // Only called with x != y, so the result is -1 or 1; comparing instead of subtracting keeps a
    // large Build difference from overflowing the int32_t result.
    auto sign = [](uint32_t x, uint32_t y) { return x < y ? -1 : 1; };
    if (a.Major != b.Major) return sign(a.Major, b.Major);
    if (a.Minor != b.Minor) return sign(a.Minor, b.Minor);
    if (a.Minor2 != b.Minor2) return sign(a.Minor2, b.Minor2);
    if (a.Build != b.Build) return sign(a.Build, b.Build);
    return 0;
}

namespace {

// Takes unsigned so that FieldToStr can test a whole 32-bit field; any value above 'z' is simply
// not a letter.
bool IsAsciiLetter(unsigned c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string FieldToStr(uint32_t v) {
    // A field holding a letter code prints as that letter, e.g. Minor2 = 98 gives "b", so
    // {2,5,98,0} prints "2.5.b".
    if (IsAsciiLetter(v)) return std::string(1, char(v));
    return std::to_string(v);
}

// The whole UTF-8 character starting at byte i (for messages).
std::string CharAt(const std::string& s, size_t i) {
    // n grows over UTF-8 continuation bytes (10xxxxxx), giving at most four bytes, so a message
    // never cuts a character in half.
    size_t n = 1;
    while (i + n < s.size() && (uint8_t(s[i + n]) & 0xC0) == 0x80 && n < 4) ++n;
    return s.substr(i, n);
}

// One part of a version text: a decimal number (its low 32 bits), or the code of its first
// character.
uint32_t ConvertPart(const std::string& s, const std::string& rawPart, bool raiseOnError) {
    std::string part = platform::Trim(rawPart);
    // A blank part such as the middle of "1..2" counts as 0.
    if (part.empty()) return 0;
    bool number = true;
    uint32_t value = 0;
    for (char c : part) {
        if (!IsDigit(c)) {
            number = false;
            break;
        }
        // For example, "70000" for Major yields 70000 here, and Store then keeps its low 16 bits,
        // 4464.
        value = value * 10 + uint32_t(c - '0');  // wraps: keeps the low 32 bits
    }
    if (number) return value;
    // Only a multi-character non-number is an error; without raiseOnError, "beta" reads as the
    // code of its first byte, 98.
    if (part.size() > 1 && raiseOnError)
        throw Exception(platform::Format(ml().GetString(14036), {s, part}));
    // A single character such as "b" gives its code, 98.
    return uint8_t(part[0]);
}

void Store(TFileVersion& v, int index, uint32_t value) {
    switch (index) {
        case 0: v.Major = uint16_t(value); break;
        case 1: v.Minor = uint16_t(value); break;
        case 2: v.Minor2 = uint16_t(value); break;
        default: v.Build = value; break;
    }
}

}  // namespace

std::string FileVerToStr(const TFileVersion& v) {
    std::string out;
    if (v.Major || v.Minor || v.Minor2 || v.Build) out += FieldToStr(v.Major);
    if (v.Minor || v.Minor2 || v.Build) out += "." + FieldToStr(v.Minor);
    if (v.Minor2 || v.Build) out += "." + FieldToStr(v.Minor2);
    if (v.Build) out += "." + FieldToStr(v.Build);
    return out;
}

std::string IntToFileVersion(const TFileVersion& v) { return FileVerToStr(v); }

TFileVersion StrToFileVer(const std::string& s, bool raiseOnError) {
    TFileVersion result;
    std::string text = platform::Trim(s);
    size_t first = 0;
    while (first < text.size() && !IsDigit(text[first])) ++first;
    text.erase(0, first);
    if (text.empty()) return result;

    size_t start = 0;
    int stored = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (IsDigit(c)) continue;
        bool letter = IsAsciiLetter(uint8_t(c));
        if (c == '.' || letter) {
            // For "2.5b": at '.' the part "2" is stored and start becomes 2; at 'b' the part "5"
            // is stored and start stays on 'b'; the final part "b" stores 98, giving 2.5.98.0.
            if (letter && i == start) continue;  // the letter begins this part
            Store(result, stored++, ConvertPart(s, text.substr(start, i - start), raiseOnError));
            // Once four fields are filled, the rest of the text is ignored.
            if (stored == 4) return result;
            start = letter ? i : i + 1;
            continue;
        }
        // Any other character ends parsing: it raises text 14037 with the offending character, or
        // keeps the fields stored so far.
        if (raiseOnError) throw Exception(ml().GetString(14037) + s + ":" + CharAt(text, i));
        return result;
    }
    // The trailing part is stored only if fewer than four fields are filled.
    if (stored < 4) Store(result, stored, ConvertPart(s, text.substr(start), raiseOnError));
    return result;
}

TFileVersion FileVersionToInt(const std::string& s, bool raiseOnError) {
    return StrToFileVer(s, raiseOnError);
}

namespace {

// Languages tried with code page 1252 when the first string table has no FileVersion: primary
// language and its sublanguages, in this order.
struct TLangRow {
    uint16_t primary;
    uint8_t subs[8];
    uint8_t count;
};
constexpr TLangRow kFallbackLanguages[] = {
    {0x00, {0, 1, 2}, 3}, {0x36, {0}, 1}, {0x1C, {0}, 1}, {0x01, {1, 2, 3, 4, 5, 6, 7, 8}, 8},
    {0x2D, {0}, 1}, {0x23, {0}, 1}, {0x02, {0}, 1}, {0x03, {0}, 1}, {0x04, {1, 2, 3, 4}, 4},
    {0x1A, {0}, 1}, {0x05, {0}, 1}, {0x06, {0}, 1}, {0x13, {1, 2}, 2},
    {0x09, {1, 2, 3, 4, 5, 6, 7, 8}, 8}, {0x25, {0}, 1}, {0x38, {0}, 1}, {0x29, {0}, 1},
    {0x0B, {0}, 1}, {0x0C, {1, 2, 3, 4, 5}, 5}, {0x07, {1, 2, 3, 4, 5}, 5}, {0x08, {0}, 1},
    {0x0D, {0}, 1}, {0x0E, {0}, 1}, {0x0F, {0}, 1}, {0x21, {0}, 1}, {0x10, {1, 2}, 2},
    {0x11, {0}, 1}, {0x12, {1, 2}, 2}, {0x26, {0}, 1}, {0x27, {0}, 1}, {0x14, {1, 2}, 2},
    {0x15, {0}, 1}, {0x16, {2, 1}, 2}, {0x18, {0}, 1}, {0x19, {0}, 1}, {0x1A, {2, 3}, 2},
    {0x1B, {0}, 1}, {0x24, {0}, 1}, {0x0A, {1, 2, 3, 4, 5, 6, 7, 8}, 8}, {0x1D, {1, 2}, 2},
    {0x1E, {0}, 1}, {0x1F, {0}, 1}, {0x22, {0}, 1}, {0x2A, {0}, 1},
};
// Keeps the row count fixed, so an edit to the table that adds or drops a row fails to compile.
static_assert(std::size(kFallbackLanguages) == 44);

}  // namespace

std::string GetFileVersion(const std::string& fileName) {
    std::string block;
    // Each non-Ok status maps to its marker text; the resource is searched only when it is
    // readable.
    switch (platform::ReadFileVersionInfo(fileName, block)) {
        case platform::visNoFile: return ":FNF";
        case platform::visNone: return "0.0.0.0";
        case platform::visBroken: return ":VIB";
        case platform::visOk: break;
    }
    std::string text;
    std::string key = platform::VerFirstStringTableKey(block);
    // The block's own first string table is tried before the fallback languages.
    if (!key.empty() && platform::VerQueryString(block, "\\StringFileInfo\\" + key + "\\FileVersion", text))
        return text;
    for (const TLangRow& row : kFallbackLanguages) {
        for (uint8_t k = 0; k < row.count; ++k) {
            // sub * 1024 shifts the sublanguage above the ten language bits; e.g. primary 0x13
            // with subs 1 and 2 gives 0x0413 and then 0x0813, as in
            // "\StringFileInfo\041304E4\FileVersion".
            unsigned lang = row.primary + row.subs[k] * 1024u;
            std::string path = "\\StringFileInfo\\" + platform::IntToHex(lang, 4) + "04E4\\FileVersion";
            if (platform::VerQueryString(block, path, text)) return text;
        }
    }
    // No table holds a FileVersion entry.
    return ":VIB";
}

TFileVersion GetQELVersion() {
    try {
        // Any failure, such as the library not being found, yields the zero version; parsing is
        // called without raising, so a bad text keeps only the fields it could read.
        return StrToFileVer(GetFileVersion(GetLibraryLocation("CommonQELTools.bpl")), false);
    } catch (...) {
        return ZeroFileVersion();
    }
}

}  // namespace qel
