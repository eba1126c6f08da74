// QELTools: file names and sizes as text: MakeValidFileName, FileSizeToStr, GetSpecialFileType,
// SwapStr, SetArray.
#include <cstring>
#include <vector>

#include "tools/QELTools_Folders.h"

namespace qel {

namespace {

// Length in bytes of the UTF-8 character starting at s[i]; a malformed byte counts as one.
size_t CharLen(const std::string& s, size_t i) {
    // Lead bytes C2–DF, E0–EF and F0–F4 announce 2, 3 or 4 bytes; any other byte counts as one.
    // For example, C3 A9 is one 2-byte character.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 1;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3;
    else if (c >= 0xF0 && c <= 0xF4) n = 4;
    // A sequence cut off by the end of the text, or one with a byte that is not a continuation
    // byte (10xxxxxx), counts as a single byte.
    if (i + n > s.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

}  // namespace

std::string MakeValidFileName(const std::string& name, TConvertType convertType) {
    std::string s = name;
    // Only the last character is checked, so "a." becomes "a," and "a.." becomes "a.,".
    if (!s.empty() && s.back() == '.') s.back() = ',';
    struct Row { const char* from; const char* to[4]; };
    // Columns: ctDefault, ctUnqiue, ctSimpleIgnore, ctMP3Default.
    static const Row rows[] = {
        {"/", {";", ")'", "", "!"}},
        {"\\", {";", "(,", "", "!"}},
        {":", {";", ";", "", "."}},
        {"*", {"+", "+", "", "."}},
        {"?", {"()", "()", "", ""}},
        {"\"", {"''", "''", "", "''"}},
        {"<", {"", "-(", "", "["}},
        {">", {"", ")-", "", "]"}},
        {"|", {";", ")(", "", "!"}},
    };
    const int col = static_cast<int>(convertType);
    // A value outside the four columns returns the name with only the trailing-dot change.
    if (col < 0 || col > 3) return s;
    // Each row replaces every occurrence, in row order. An empty entry deletes the character, so
    // ctSimpleIgnore drops all nine characters. With ctDefault, "a?b" becomes "a()b".
    for (const Row& r : rows) s = platform::StringReplaceAll(std::move(s), r.from, r.to[col]);
    if (convertType == ctMP3Default) {
        // These are the literal three-character texts "#13" and "#10", not control characters.
        s = platform::StringReplaceAll(std::move(s), "#13", "[RET]");
        s = platform::StringReplaceAll(std::move(s), "#10", "");
    }
    return s;
}

std::string FileSizeToStr(int64_t size, TSizeForm form, const void* canvas) {
    // For example, 1536 gives gb 0, mb 0, kb 1, b 512 and range 1, so sfNormal yields "1 KB" and
    // sfLong "1 KB 512 Byte".
    const int64_t gb = size / (int64_t(1) << 30);
    const int64_t mb = (size / (int64_t(1) << 20)) % 1024;
    const int64_t kb = (size / 1024) % 1024;
    const int64_t b = size % 1024;
    // 0: below 1 KB, 1: below 1 MB, 2: below 1 GB, 3: larger.
    const int range = size < 1024 ? 0 : size < (int64_t(1) << 20) ? 1 : size < (int64_t(1) << 30) ? 2 : 3;
    using platform::Format;
    switch (form) {
        case sfNormal:
            switch (range) {
                case 0: return Format("%d Byte", {b});
                case 1: return Format("%d KB", {kb});
                case 2: return Format("%d MB %d KB", {mb, kb});
                default: return Format("%d GB %d MB %d KB", {gb, mb, kb});
            }
        case sfShort:
            switch (range) {
                case 0: return Format("%d Byte", {b});
                case 1: return Format("%d KB", {kb});
                case 2: return Format("%d MB", {mb});
                default: return Format("%d GB %d MB", {gb, mb});
            }
        case sfLong:
            switch (range) {
                case 0: return Format("%d Byte", {b});
                case 1: return Format("%d KB %d Byte", {kb, b});
                case 2: return Format("%d MB %d KB %d Byte", {mb, kb, b});
                default: return Format("%d GB %d MB %d KB %d Byte", {gb, mb, kb, b});
            }
        case sfFixed:
            // The canvas is only tested for null. When it is set, the columns are written without
            // unit names.
            if (canvas) {
                switch (range) {
                    case 0: return Format("0  0  0  %3d", {b});
                    case 1: return Format("0  0  %3d%3d", {kb, b});
                    case 2: return Format("0  %3d%3d%3d", {mb, kb, b});
                    default: return Format("%3d%3d%3d%3d", {gb, mb, kb, b});
                }
            }
            switch (range) {
                case 0: return Format("0   GB 0   MB 0   KB %3d Byte", {b});
                case 1: return Format("0   GB 0   MB %3d KB %3d Byte", {kb, b});
                case 2: return Format("0   GB %3d MB %3d KB %3d Byte", {mb, kb, b});
                default: return Format("%3d GB %3d MB %3d KB %3d Byte", {gb, mb, kb, b});
            }
        // The format strings pick arguments by position: 4 is KB, 5 MB, 6 GB. The smallest range
        // is shown in KB too, so 512 gives "0.500 KB".
        case sfFloat: {
            const std::vector<platform::FormatArg> args = {
                gb, mb, kb, b, double(size) / 1024.0, double(size) / double(1 << 20),
                double(size) / double(1 << 30)};
            switch (range) {
                case 0: return Format("%4:.3f KB", args);
                case 1: return Format("%4:.2f KB", args);
                case 2: return Format("%5:.2f MB", args);
                default: return Format("%6:.2f GB", args);
            }
        }
    }
    // Reached only for a form value the switch does not list.
    return Format("%d Byte", {size});
}

// The 32-bit size is widened and formatted as sfNormal.
std::string SizeToStr(int32_t size) { return FileSizeToStr(size, sfNormal, nullptr); }

int GetSpecialFileType(const std::string& fileName) {
    std::string ext = platform::LowerCase(platform::ExtractFileExt(fileName));
    if (ext.empty()) return 0;
    // The extension is lower-cased and comes with its dot, which is removed here. So "Page.HTML"
    // yields "html", type 1.
    ext.erase(0, 1);
    static const char* const web[] = {"htm", "html", "ssi", "stm", "shtm", "shtml", "xml", "xhtml"};
    static const char* const script[] = {"cgi", "pl", "js", "php", "php3", "php4", "asp", "jsp"};
    static const char* const image[] = {"bmp", "gif", "jpg", "jpeg", "png", "pcx"};
    static const char* const media[] = {"avi", "mpg", "mpeg", "mov", "wav", "mp3", "mid", "rm"};
    // The result is 1 for web pages, 2 for scripts, 3 for images, 4 for media and 0 for any other
    // or missing extension.
    for (const char* e : web) if (ext == e) return 1;
    for (const char* e : script) if (ext == e) return 2;
    for (const char* e : image) if (ext == e) return 3;
    for (const char* e : media) if (ext == e) return 4;
    return 0;
}

// Whole UTF-8 characters are reversed, not bytes, so "aé" becomes "éa" with the é bytes kept in
// order.
std::string SwapStr(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    std::vector<std::pair<size_t, size_t>> chars;
    for (size_t i = 0; i < s.size();) {
        const size_t n = CharLen(s, i);
        chars.emplace_back(i, n);
        i += n;
    }
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) out.append(s, it->first, it->second);
    return out;
}

void SetArray(char* dest, size_t size, const std::string& s) {
    // A null destination writes nothing.
    if (!dest) return;
    size_t used = 0;
    while (used < s.size()) {
        const size_t n = CharLen(s, used);
        // Only complete characters that fit in size bytes are copied. The terminator then goes at
        // dest[used], so dest must hold size + 1 bytes.
        if (used + n > size) break;
        used += n;
    }
    std::memcpy(dest, s.data(), used);
    dest[used] = '\0';
}

}  // namespace qel
