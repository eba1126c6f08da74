// Writer of VS_VERSIONINFO blocks in the resource layout of Windows (UTF-16 keys and texts, 32-bit
// aligned nodes). Header-only: used by the build-time generator mkqelver and by the tests.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qelver {

// One node of a version block: key, value (text or bytes) and child nodes.
struct Node {
    std::string key;        // UTF-8
    bool text = false;      // wType 1: the value is a NUL-terminated UTF-16 text
    std::string value;      // UTF-8 text, or raw bytes for a binary value
    std::vector<Node> children;
};

inline void AppendU16(std::string& out, uint32_t v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}

inline void AppendU32(std::string& out, uint32_t v) {
    AppendU16(out, v & 0xFFFF);
    AppendU16(out, v >> 16);
}

// UTF-8 -> UTF-16LE (invalid bytes become U+FFFD), with a terminating NUL.
inline std::string Utf16z(const std::string& s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        uint8_t c = uint8_t(s[i]);
        uint32_t cp = 0xFFFD;
        size_t n = 1;
        if (c < 0x80) cp = c;
        else if ((c >> 5) == 6) { cp = c & 0x1F; n = 2; }
        else if ((c >> 4) == 14) { cp = c & 0x0F; n = 3; }
        else if ((c >> 3) == 30) { cp = c & 0x07; n = 4; }
        else n = 0;
        if (n == 0 || i + n > s.size()) {
            cp = 0xFFFD;
            n = 1;
        } else {
            for (size_t k = 1; k < n; ++k) {
                uint8_t d = uint8_t(s[i + k]);
                if ((d >> 6) != 2) { cp = 0xFFFD; n = 1; break; }
                cp = (cp << 6) | (d & 0x3F);
            }
        }
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            AppendU16(out, 0xD800 + (cp >> 10));
            AppendU16(out, 0xDC00 + (cp & 0x3FF));
        } else {
            AppendU16(out, cp);
        }
    }
    AppendU16(out, 0);
    return out;
}

inline void Pad4(std::string& out) {
    while (out.size() % 4) out += '\0';
}

// Serialises a node: wLength, wValueLength (characters for a text, bytes otherwise), wType, key,
// padding, value, padding, children. wLength covers the node without its trailing padding.
inline std::string Serialize(const Node& n) {
    std::string out(6, '\0');
    out += Utf16z(n.key);
    Pad4(out);
    uint16_t valueLength = 0;
    if (n.value.empty() && !n.children.empty()) {
        // a container (StringFileInfo, a string table, VarFileInfo) carries no value
    } else if (n.text) {
        std::string v = Utf16z(n.value);
        valueLength = uint16_t(v.size() / 2);
        out += v;
    } else {
        valueLength = uint16_t(n.value.size());
        out += n.value;
    }
    for (const Node& c : n.children) {
        Pad4(out);
        out += Serialize(c);
    }
    uint16_t len = uint16_t(out.size());
    out[0] = char(len & 0xFF);
    out[1] = char(len >> 8);
    out[2] = char(valueLength & 0xFF);
    out[3] = char(valueLength >> 8);
    out[4] = char(n.text ? 1 : 0);
    out[5] = 0;
    return out;
}

// VS_FIXEDFILEINFO for a version a.b.c.d (each field's low 16 bits).
inline std::string FixedFileInfo(const uint32_t v[4], bool library) {
    std::string f;
    uint32_t ms = ((v[0] & 0xFFFF) << 16) | (v[1] & 0xFFFF);
    uint32_t ls = ((v[2] & 0xFFFF) << 16) | (v[3] & 0xFFFF);
    AppendU32(f, 0xFEEF04BD);  // signature
    AppendU32(f, 0x00010000);  // structure version
    AppendU32(f, ms);          // file version
    AppendU32(f, ls);
    AppendU32(f, ms);          // product version
    AppendU32(f, ls);
    AppendU32(f, 0x3F);        // flags mask
    AppendU32(f, 0);           // flags
    AppendU32(f, 0x00040004);  // VOS_NT_WINDOWS32
    AppendU32(f, library ? 2 : 1);  // VFT_DLL / VFT_APP
    AppendU32(f, 0);           // subtype
    AppendU32(f, 0);           // date
    AppendU32(f, 0);
    return f;
}

// A complete block: fixed information, one string table per entry of `tables` (key such as
// "040704E4" and its name/text pairs) and the translation list (language, code page).
struct StringTable {
    std::string key;
    std::vector<std::pair<std::string, std::string>> strings;
};

inline std::string BuildBlock(const uint32_t version[4], bool library,
                              const std::vector<StringTable>& tables,
                              const std::vector<std::pair<uint16_t, uint16_t>>& translations) {
    Node root{"VS_VERSION_INFO", false, FixedFileInfo(version, library), {}};
    Node sfi{"StringFileInfo", true, "", {}};
    for (const StringTable& t : tables) {
        Node table{t.key, true, "", {}};
        for (const auto& [name, text] : t.strings) table.children.push_back(Node{name, true, text, {}});
        sfi.children.push_back(table);
    }
    Node vfi{"VarFileInfo", true, "", {}};
    std::string trans;
    for (auto [lang, cp] : translations) {
        AppendU16(trans, lang);
        AppendU16(trans, cp);
    }
    vfi.children.push_back(Node{"Translation", false, trans, {}});
    root.children.push_back(sfi);
    root.children.push_back(vfi);
    return Serialize(root);
}

}  // namespace qelver
