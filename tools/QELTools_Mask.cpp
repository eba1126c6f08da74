// QELTools: Mask. Rename-mask mixing of file names and the wildcard match built on it.
#include "tools/QELTools_Mask.h"

#include <vector>

#include "platform/Text.h"

namespace qel {

namespace {

// The characters of a UTF-8 text, one entry each; a malformed byte stands for itself.
std::vector<std::string_view> Chars(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = 1;
        if (c >= 0xC2 && c <= 0xDF) n = 2;
        else if (c >= 0xE0 && c <= 0xEF) n = 3;
        else if (c >= 0xF0 && c <= 0xF4) n = 4;
        if (i + n > s.size()) n = 1;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                n = 1;
                break;
            }
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

// Mixes one part (base name or extension) of a name with the same part of a mask.
std::string MixPart(std::string_view namePart, std::string_view maskPart) {
    const auto name = Chars(namePart);
    const auto mask = Chars(maskPart);
    const size_t n = name.size();
    std::string out;
    size_t i = 0;
    auto takeRange = [&](size_t from, size_t to) {
        for (size_t j = from; j < to; ++j) out += name[j];
    };
    for (size_t k = 0; k < mask.size(); ++k) {
        const std::string_view c = mask[k];
        if (c == "?") {
            if (i < n) out += name[i++];
        } else if (c == "*") {
            const bool literalFollows = k + 1 < mask.size() && mask[k + 1] != "?" && mask[k + 1] != "*";
            if (!literalFollows) {
                takeRange(i, n);
                i = n;
                continue;
            }
            // Up to and including the last occurrence of the following character.
            size_t found = n;
            for (size_t j = n; j > i; --j)
                if (platform::AnsiSameText(name[j - 1], mask[k + 1])) {
                    found = j - 1;
                    break;
                }
            if (found == n) {
                takeRange(i, n);
                i = n;  // the following character is then appended as a plain one
            } else {
                takeRange(i, found + 1);
                i = found + 1;
                ++k;
            }
        } else {
            out += c;
            if (i < n) ++i;
        }
    }
    return out;
}

void SplitExt(std::string_view s, std::string_view& base, std::string_view& ext, bool& hasDot) {
    const size_t dot = s.rfind('.');
    hasDot = dot != std::string_view::npos;
    base = hasDot ? s.substr(0, dot) : s;
    ext = hasDot ? s.substr(dot + 1) : std::string_view{};
}

}  // namespace

std::string MixWithMask(std::string_view Name, std::string_view Mask) {
    std::string_view nameBase, nameExt, maskBase, maskExt;
    bool nameDot = false, maskDot = false;
    SplitExt(Name, nameBase, nameExt, nameDot);
    SplitExt(Mask, maskBase, maskExt, maskDot);
    bool maskHasExt = maskDot;
    if (!maskDot && !Mask.empty() && Mask.back() == '*') {
        maskExt = "*";
        maskHasExt = true;
    }
    std::string result = MixPart(nameBase, maskBase);
    const std::string ext = maskHasExt ? MixPart(nameExt, maskExt) : std::string();
    if (!ext.empty() || (nameDot && maskHasExt)) result += "." + ext;
    return result;
}

bool MatchesMask(std::string_view Name, std::string_view Mask) {
    if (Mask.empty()) return true;
    return platform::AnsiSameText(MixWithMask(Name, Mask), Name);
}

}  // namespace qel
