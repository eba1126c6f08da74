// Shell links: the writer and reader of the Shell Link binary format (.lnk files) and MakeLink,
// which fills a link from its arguments and saves it.
#include "tools/ShellLink.h"


#include <atomic>
#include <cstdio>
#include <new>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/HostFiles.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "platform/Text.h"
#include "tools/MultiLang.h"

namespace qel {

namespace {

// Text number n of the text table.
std::string T(int n) { return ml().GetString(n); }

// The header's fixed parts.
constexpr uint32_t kHeaderSize = 0x4C;
// These 16 bytes are written after the header size, and DecodeShellLink compares them verbatim at
// offset 4.
const char kLinkCLSID[16] = {'\x01', '\x14', '\x02', '\x00', '\x00', '\x00', '\x00', '\x00',
                             '\xC0', '\x00', '\x00', '\x00', '\x00', '\x00', '\x00', '\x46'};
// LinkInfo flag bits: which of the volume part and the network part are present.
constexpr uint32_t kVolumeIDAndLocalBasePath = 0x1, kCommonNetworkRelativeLinkAndPathSuffix = 0x2;
// Flag in the CommonNetworkRelativeLink that makes its NetworkProviderType field meaningful.
constexpr uint32_t kValidNetType = 0x2;
// Provider type written when the data gives 0.
constexpr uint32_t kWnncNetLanman = 0x00020000;
// Signature of the only extra data block DecodeShellLink interprets (the source of ExpTarget).
constexpr uint32_t kEnvironmentVariableDataBlock = 0xA0000001;
// 16 << 20 = 16,777,216 bytes, the largest file ReadLink accepts.
constexpr size_t kMaxLinkFile = 16u << 20;
// FILETIME of the Unix epoch.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;

// ---- little-endian writing ---------------------------------------------------------------------

void Put16(std::string& out, uint32_t v) {
    // Little-endian: low byte first.
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out += char((v >> (8 * k)) & 0xFF);
}
void Put64(std::string& out, uint64_t v) {
    for (int k = 0; k < 8; ++k) out += char((v >> (8 * k)) & 0xFF);
}
// Overwrites four bytes that already exist; the caller must have reserved them (at + 4 <=
// out.size()).
void Set32(std::string& out, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + size_t(k)] = char((v >> (8 * k)) & 0xFF);
}

// The text in Windows-1252, each character Windows-1252 lacks as "?"; `lossless` tells whether
// none was replaced.
std::string ToAnsi(const std::string& utf8, bool& lossless) {
    std::string out;
    // Fast path: the whole text converts without loss.
    if (platform::TryUtf8ToCp1252(utf8, out)) {
        lossless = true;
        return out;
    }
    lossless = false;
    out.clear();
    // Slow path, one UTF-8 character at a time, so each character that cannot be converted becomes
    // exactly one "?".
    const size_t n = platform::Utf8Length(utf8);
    for (size_t k = 0; k < n; ++k) {
        std::string c;
        if (platform::TryUtf8ToCp1252(platform::Utf8Mid(utf8, k, 1), c)) out += c;
        else out += '?';
    }
    return out;
}

// One StringData field: count of UTF-16 units, then the units.
void PutStringData(std::string& out, const std::string& text) {
    // The count is 16 bits wide, so a text of more than 65,535 UTF-16 units (e.g. 70,000) is
    // rejected instead of being truncated.
    if (!platform::IsValidUtf8(text)) throw EShellLinkError(T(14042) + " " + text);
    std::string wide = platform::Utf8ToUtf16Le(text);
    if (wide.size() / 2 > 0xFFFF) throw EShellLinkError(T(14042) + " " + text);
    Put16(out, uint32_t(wide.size() / 2));
    out += wide;
}

// UTF-16LE followed by a two-byte zero terminator.
std::string Utf16z(const std::string& utf8) { return platform::Utf8ToUtf16Le(utf8) + std::string(2, '\0'); }

// The LinkInfo structure for the data's volume or network part; empty when it has neither.
std::string EncodeLinkInfo(const TShellLinkData& d) {
    // With an empty result, EncodeShellLink does not set slHasLinkInfo.
    if (!d.HasVolumeID && !d.HasNetworkLink) return {};
    // All strings are checked before any bytes are built, so invalid UTF-8 throws before anything
    // else.
    for (const std::string* s : {&d.LocalBasePath, &d.CommonPathSuffix, &d.NetName, &d.DeviceName, &d.VolumeLabel})
        if (!platform::IsValidUtf8(*s)) throw EShellLinkError(T(14042) + " " + *s);
    bool baseOk = true, suffixOk = true, netOk = true, labelOk = true;
    const std::string base = ToAnsi(d.LocalBasePath, baseOk);
    const std::string suffix = ToAnsi(d.CommonPathSuffix, suffixOk);
    const std::string net = ToAnsi(d.NetName, netOk);
    const std::string label = ToAnsi(d.VolumeLabel, labelOk);
    // Unicode copies are needed when the base path (only if a volume is present) or the suffix
    // lost characters; DeviceName is never written.
    const bool unicodeInfo = (d.HasVolumeID && !baseOk) || !suffixOk;
    const bool unicodeNet = d.HasNetworkLink && !netOk;
    // The 0x24 header adds the two Unicode offsets at 28 and 32; without them the header is 0x1C =
    // 28 bytes.
    const uint32_t headerSize = unicodeInfo || unicodeNet ? 0x24 : 0x1C;

    // Zero-filled, so the offset fields of absent parts stay 0.
    std::string info(headerSize, '\0');
    Set32(info, 4, headerSize);
    Set32(info, 8, (d.HasVolumeID ? kVolumeIDAndLocalBasePath : 0) |
                       (d.HasNetworkLink ? kCommonNetworkRelativeLinkAndPathSuffix : 0));
    if (d.HasVolumeID) {
        // The VolumeID follows the header directly, e.g. at 0x1C.
        Set32(info, 12, uint32_t(info.size()));
        const bool unicodeLabel = !labelOk;
        std::string vol;
        Put32(vol, 0);  // size, set below
        Put32(vol, d.DriveType);
        Put32(vol, d.DriveSerialNumber);
        if (unicodeLabel) {
            // LabelOffset 0x14 is the marker for a Unicode label; DecodeLinkInfo tests for this
            // same value before reading LabelOffsetUnicode.
            Put32(vol, 0x14);
            Put32(vol, 0x14);
            vol += Utf16z(d.VolumeLabel);
        } else {
            Put32(vol, 0x10);
            vol += label;
            vol += '\0';
        }
        // The size is patched in once the label has been appended.
        Set32(vol, 0, uint32_t(vol.size()));
        info += vol;
        // The ANSI base path follows the VolumeID.
        Set32(info, 16, uint32_t(info.size()));
        info += base;
        info += '\0';
    }
    if (d.HasNetworkLink) {
        Set32(info, 20, uint32_t(info.size()));
        std::string cnrl;
        // The Unicode form needs two more offset fields, so the ANSI name starts at 0x1C instead
        // of 0x14; DecodeLinkInfo tells the two apart by NetNameOffset > 0x14.
        const uint32_t cnrlHeader = unicodeNet ? 0x1C : 0x14;
        Put32(cnrl, 0);
        Put32(cnrl, kValidNetType);
        Put32(cnrl, cnrlHeader);  // NetNameOffset
        Put32(cnrl, 0);           // DeviceNameOffset (no device)
        // 0 in the data means the default provider type.
        Put32(cnrl, d.NetworkProviderType ? d.NetworkProviderType : kWnncNetLanman);
        if (unicodeNet) {
            Put32(cnrl, 0);  // NetNameOffsetUnicode, set below
            Put32(cnrl, 0);  // DeviceNameOffsetUnicode
        }
        cnrl += net;
        cnrl += '\0';
        if (unicodeNet) {
            // Offset 0x14 of the structure is the NetNameOffsetUnicode slot; the Unicode name goes
            // after the ANSI name.
            Set32(cnrl, 0x14, uint32_t(cnrl.size()));
            cnrl += Utf16z(d.NetName);
        }
        Set32(cnrl, 0, uint32_t(cnrl.size()));
        info += cnrl;
    }
    // The suffix is always written, even an empty one as a single NUL, because DecodeLinkInfo
    // reads it whenever either part is flagged.
    Set32(info, 24, uint32_t(info.size()));
    info += suffix;
    info += '\0';
    // The Unicode copies come after all ANSI data; the base path only when a volume exists.
    if (headerSize >= 0x24) {
        if (d.HasVolumeID) {
            Set32(info, 28, uint32_t(info.size()));
            info += Utf16z(d.LocalBasePath);
        }
        Set32(info, 32, uint32_t(info.size()));
        info += Utf16z(d.CommonPathSuffix);
    }
    // The total size goes in last, once everything has been appended.
    Set32(info, 0, uint32_t(info.size()));
    return info;
}

// ---- reading -----------------------------------------------------------------------------------

// Bounded little-endian reading of a byte range; every read past the end raises.
class Reader {
public:
    explicit Reader(std::string_view data) : FData(data) {}
    size_t Size() const { return FData.size(); }
    // at > size is tested first, so size - at cannot wrap; e.g. with size 10, at 8 and n 4, 4 > 2
    // throws.
    void Need(size_t at, size_t n, const char* what) const {
        if (at > FData.size() || n > FData.size() - at)
            throw EShellLinkError(std::string("Verknüpfung beschädigt: ") + what + " reicht über das Ende hinaus");
    }
    uint32_t U16(size_t at, const char* what) const {
        Need(at, 2, what);
        return uint8_t(FData[at]) | (uint32_t(uint8_t(FData[at + 1])) << 8);
    }
    uint32_t U32(size_t at, const char* what) const {
        Need(at, 4, what);
        uint32_t v = 0;
        // Bytes are taken from the highest address down, building a little-endian value.
        for (int k = 3; k >= 0; --k) v = (v << 8) | uint8_t(FData[at + size_t(k)]);
        return v;
    }
    uint64_t U64(size_t at, const char* what) const {
        // Two bounded reads: low word, then high word.
        return U32(at, what) | (uint64_t(U32(at + 4, what)) << 32);
    }
    std::string_view Bytes(size_t at, size_t n, const char* what) const {
        Need(at, n, what);
        return FData.substr(at, n);
    }
    // A NUL-terminated 8-bit text starting at `at`, which must end before `end`.
    std::string Ansi(size_t at, size_t end, const char* what) const {
        // end is clamped to the data; the search may run past end, but a NUL at or beyond it is
        // rejected.
        if (end > FData.size()) end = FData.size();
        if (at >= end) throw EShellLinkError(std::string("Verknüpfung beschädigt: ") + what);
        size_t z = FData.find('\0', at);
        if (z == std::string_view::npos || z >= end)
            throw EShellLinkError(std::string("Verknüpfung beschädigt: ") + what + " ohne Ende");
        return platform::Cp1252ToUtf8(FData.substr(at, z - at));
    }
    // A NUL-terminated UTF-16 text starting at `at`, which must end before `end`.
    std::string Wide(size_t at, size_t end, const char* what) const {
        if (end > FData.size()) end = FData.size();
        // Steps in byte pairs from at, so the terminator must be an aligned zero unit before end;
        // a lone last byte is never examined.
        for (size_t p = at; p + 1 < end; p += 2)
            if (FData[p] == 0 && FData[p + 1] == 0) return platform::Utf16LeToUtf8(FData.substr(at, p - at));
        throw EShellLinkError(std::string("Verknüpfung beschädigt: ") + what + " ohne Ende");
    }

private:
    std::string_view FData;
};

void DecodeLinkInfo(const Reader& r, size_t at, TShellLinkData& d) {
    const uint32_t size = r.U32(at, "LinkInfo");
    const uint32_t headerSize = r.U32(at + 4, "LinkInfo");
    // The header must be at least 0x1C and covered by size, and the whole structure must lie in
    // the data before any offset is used.
    if (headerSize < 0x1C || size < headerSize) throw EShellLinkError("Verknüpfung beschädigt: LinkInfo-Kopf");
    r.Need(at, size, "LinkInfo");
    const size_t end = at + size;
    const uint32_t flags = r.U32(at + 8, "LinkInfo");
    const uint32_t volumeOffset = r.U32(at + 12, "LinkInfo");
    const uint32_t baseOffset = r.U32(at + 16, "LinkInfo");
    const uint32_t netOffset = r.U32(at + 20, "LinkInfo");
    const uint32_t suffixOffset = r.U32(at + 24, "LinkInfo");
    uint32_t baseOffsetW = 0, suffixOffsetW = 0;
    // The Unicode offsets exist only in the larger header; otherwise they stay 0 and the ANSI
    // texts are read.
    if (headerSize >= 0x24) {
        baseOffsetW = r.U32(at + 28, "LinkInfo");
        suffixOffsetW = r.U32(at + 32, "LinkInfo");
    }
    // Offsets are relative to the LinkInfo start and must point past its size field and inside
    // size, which keeps every text read within the structure.
    auto inside = [&](uint32_t off) {
        if (off < 4 || off >= size) throw EShellLinkError("Verknüpfung beschädigt: LinkInfo-Verweis außerhalb");
        return at + off;
    };
    if (flags & kVolumeIDAndLocalBasePath) {
        d.HasVolumeID = true;
        const size_t v = inside(volumeOffset);
        const uint32_t vsize = r.U32(v, "VolumeID");
        // The VolumeID must fit in the LinkInfo; 0x10 bytes is its fixed part.
        if (vsize < 0x10 || vsize > end - v) throw EShellLinkError("Verknüpfung beschädigt: VolumeID");
        d.DriveType = r.U32(v + 4, "VolumeID");
        d.DriveSerialNumber = r.U32(v + 8, "VolumeID");
        const uint32_t labelOffset = r.U32(v + 12, "VolumeID");
        // 0x14 is the marker EncodeLinkInfo writes for a Unicode label, read through
        // LabelOffsetUnicode.
        if (labelOffset == 0x14) {
            const uint32_t labelOffsetW = r.U32(v + 16, "VolumeID");
            if (labelOffsetW < 0x14 || labelOffsetW >= vsize) throw EShellLinkError("Verknüpfung beschädigt: VolumeID");
            d.VolumeLabel = r.Wide(v + labelOffsetW, v + vsize, "Datenträgername");
        } else {
            if (labelOffset < 0x10 || labelOffset >= vsize) throw EShellLinkError("Verknüpfung beschädigt: VolumeID");
            d.VolumeLabel = r.Ansi(v + labelOffset, v + vsize, "Datenträgername");
        }
        // A non-zero Unicode offset takes precedence over the ANSI text.
        d.LocalBasePath = baseOffsetW ? r.Wide(inside(baseOffsetW), end, "LocalBasePath")
                                      : r.Ansi(inside(baseOffset), end, "LocalBasePath");
    }
    if (flags & kCommonNetworkRelativeLinkAndPathSuffix) {
        d.HasNetworkLink = true;
        const size_t c = inside(netOffset);
        const uint32_t csize = r.U32(c, "CommonNetworkRelativeLink");
        if (csize < 0x14 || csize > end - c) throw EShellLinkError("Verknüpfung beschädigt: CommonNetworkRelativeLink");
        const size_t cend = c + csize;
        const uint32_t cflags = r.U32(c + 4, "CommonNetworkRelativeLink");
        const uint32_t netNameOffset = r.U32(c + 8, "CommonNetworkRelativeLink");
        const uint32_t deviceOffset = r.U32(c + 12, "CommonNetworkRelativeLink");
        // The provider type counts only when its valid flag is set; otherwise 0, which
        // EncodeLinkInfo turns back into the default.
        d.NetworkProviderType = (cflags & kValidNetType) ? r.U32(c + 16, "CommonNetworkRelativeLink") : 0;
        auto within = [&](uint32_t off) {
            if (off < 0x14 || off >= csize) throw EShellLinkError("Verknüpfung beschädigt: CommonNetworkRelativeLink");
            return c + off;
        };
        // NetNameOffset above 0x14 means the two Unicode offset fields at 20 and 24 exist,
        // matching the 0x1C header the writer uses.
        if (netNameOffset > 0x14) {
            const uint32_t netW = r.U32(c + 20, "CommonNetworkRelativeLink");
            const uint32_t devW = r.U32(c + 24, "CommonNetworkRelativeLink");
            d.NetName = netW ? r.Wide(within(netW), cend, "NetName") : r.Ansi(within(netNameOffset), cend, "NetName");
            // Bit 0x1 of the flags gates any device name; the Unicode one takes precedence.
            if ((cflags & 0x1) && devW) d.DeviceName = r.Wide(within(devW), cend, "DeviceName");
            else if ((cflags & 0x1) && deviceOffset) d.DeviceName = r.Ansi(within(deviceOffset), cend, "DeviceName");
        } else {
            d.NetName = r.Ansi(within(netNameOffset), cend, "NetName");
            if ((cflags & 0x1) && deviceOffset) d.DeviceName = r.Ansi(within(deviceOffset), cend, "DeviceName");
        }
    }
    // Read whenever either part is flagged, matching the writer, which always emits a suffix.
    if (flags & (kVolumeIDAndLocalBasePath | kCommonNetworkRelativeLinkAndPathSuffix))
        d.CommonPathSuffix = suffixOffsetW ? r.Wide(inside(suffixOffsetW), end, "CommonPathSuffix")
                                           : r.Ansi(inside(suffixOffset), end, "CommonPathSuffix");
}

// What an item identifier list names: the drive of a volume item and the names of file-system
// items below it (their primary names). Empty when the list holds no drive.
std::string IDListPath(std::string_view list) {
    std::string path;
    size_t p = 0;
    while (p + 2 <= list.size()) {
        // Each item starts with its 16-bit size, which includes these two bytes; 0 is the
        // terminator.
        const uint32_t size = uint8_t(list[p]) | (uint32_t(uint8_t(list[p + 1])) << 8);
        if (size == 0) break;
        // A malformed item makes the whole result empty instead of a partial path.
        if (size < 3 || size > list.size() - p) return {};
        std::string_view item = list.substr(p + 2, size - 2);
        const uint8_t type = uint8_t(item[0]);
        // Bits 0x70 give the item class: 0x20 is a volume item, and it restarts the path.
        if ((type & 0x70) == 0x20 && item.size() > 1) {
            // Volume item: "C:\" in ASCII.
            std::string_view rest = item.substr(1);
            size_t z = rest.find('\0');
            // The drive text ends at its first NUL.
            path = platform::Cp1252ToUtf8(rest.substr(0, z));
        } else if ((type & 0x70) == 0x30 && !path.empty() && item.size() > 12) {
            // File-system item: type, 1 byte, size (4), DOS time (4), attributes (2), name.
            std::string_view rest = item.substr(12);
            std::string name;
            // Bit 0x04 marks a UTF-16 name.
            if (type & 0x04) {
                size_t q = 0;
                while (q + 1 < rest.size() && (rest[q] || rest[q + 1])) q += 2;
                name = platform::Utf16LeToUtf8(rest.substr(0, q));
            } else {
                name = platform::Cp1252ToUtf8(rest.substr(0, rest.find('\0')));
            }
            // An unnamed file-system item makes the whole path empty.
            if (name.empty()) return {};
            if (path.back() != '\\') path += '\\';
            path += name;
        }
        p += size;
    }
    return path;
}

// The link file's folder and the target as lists of path components below a common drive; the
// relative way from the first to the second, or empty when they are on different drives.
std::string RelativeWay(const std::string& linkFolder, const std::string& target) {
    const std::string d1 = platform::ExtractFileDrive(linkFolder), d2 = platform::ExtractFileDrive(target);
    // A missing drive or different drives give no relative way.
    if (d1.empty() || !platform::AnsiSameText(d1, d2)) return {};
    auto split = [](std::string_view s) {
        std::vector<std::string> parts;
        std::string cur;
        for (char c : s) {
            if (c == '\\') {
                if (!cur.empty()) parts.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        if (!cur.empty()) parts.push_back(cur);
        return parts;
    };
    // Components are split on "\" below the drive; empty components from doubled separators are
    // dropped.
    std::vector<std::string> a = split(std::string_view(linkFolder).substr(d1.size()));
    std::vector<std::string> b = split(std::string_view(target).substr(d2.size()));
    if (b.empty()) return {};
    size_t common = 0;
    while (common < a.size() && common + 1 < b.size() && platform::AnsiSameText(a[common], b[common])) ++common;
    std::string way;
    // When the link folder contains the target, e.g. C:\Tools and C:\Tools\x.exe, the way is
    // ".\x.exe".
    if (common == a.size()) way = ".\\";
    for (size_t k = common; k < a.size(); ++k) way += "..\\";
    for (size_t k = common; k < b.size(); ++k) {
        way += b[k];
        if (k + 1 < b.size()) way += '\\';
    }
    return way;
}

uint64_t UnixToFileTime(int64_t sec, int32_t nsec) {
    // 11644473600 s is kUnixEpochFileTime / 10^7; earlier times become 0.
    if (sec < -11644473600LL) return 0;
    // 10^7 ticks of 100 ns per second; e.g. sec = 1, nsec = 500 gives kUnixEpochFileTime +
    // 10,000,005.
    return kUnixEpochFileTime + uint64_t(sec) * 10000000ull + uint64_t(nsec / 100);
}

// The header's facts about the target: attributes, times, size (zero when it is not there).
void FillTargetFacts(const std::string& target, TShellLinkData& d) {
    try {
        const int32_t attr = platform::FileGetAttr(target);
        // A missing target leaves every fact at zero.
        if (attr == platform::faInvalid) return;
        d.FileAttributes = uint32_t(attr);
        const platform::THostFileInfo st = platform::HostFileInfo(platform::ToHostPath(target));
        if (!st.Exists) return;
        d.WriteTime = UnixToFileTime(st.ModifiedSec, st.ModifiedNsec);
        // The creation time takes the modification time.
        d.CreationTime = d.WriteTime;
        d.AccessTime = UnixToFileTime(st.AccessedSec, st.AccessedNsec);
        // Only the low 32 bits fit the header field; folders keep size 0.
        if (!st.Folder) d.FileSize = uint32_t(uint64_t(st.Size) & 0xFFFFFFFFu);
    } catch (const std::exception&) {
        // A target that cannot be looked at leaves the facts at zero.
    }
}

// Writes the bytes under a temporary name beside the link and renames it into place.
bool SaveLinkFile(const std::string& linkName, const std::string& bytes) {
    std::string host;
    try {
        host = platform::ToHostPath(linkName);
    } catch (const std::exception&) {
        return false;
    }
    static std::atomic<unsigned> counter{0};
    // E.g. "x.lnk.~1234-0.tmp"; the process id and the counter keep concurrent saves from sharing
    // a temporary file.
    const std::string tmp = host + ".~" + std::to_string(platform::CurrentProcessId()) + "-" + std::to_string(counter++) + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // A failed flush or close counts as a failed write, so a partly written file is never renamed
    // into place.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    // The final name is replaced only after the temporary file has been written in full, so a
    // failed save never touches an existing link.
    if (ok) {
        // A folder of that name is not replaced.
        if (platform::HostFileInfo(host).Folder) ok = false;
        else ok = std::rename(tmp.c_str(), host.c_str()) == 0;
    }
    // On any failure the temporary file is removed.
    if (!ok) std::remove(tmp.c_str());
    return ok;
}

// The common part of both overloads: the optional fields under their conditions, then the save.
void SaveWithFields(TShellLinkData& d, std::string linkName, const std::string& workingDir,
                    const std::string& arguments, const std::string& iconFile, int32_t iconIndex, int32_t showCmd,
                    uint16_t hotKey, const std::string& description) {
    try {
        // The properties, each only under its condition, in the order the link object takes them.
        if (!arguments.empty()) d.Arguments = arguments;
        // The icon index is taken only together with an icon file.
        if (!iconFile.empty()) {
            d.IconLocation = iconFile;
            d.IconIndex = iconIndex;
        }
        if (!workingDir.empty()) d.WorkingDir = workingDir;
        // -1 means keep the ShowCmd already in d.
        if (showCmd != -1) d.ShowCmd = showCmd;
        if (hotKey != 0) d.HotKey = hotKey;
        if (!description.empty()) d.Name = description;

        // The name as the save takes it: "/" doubled, at most 511 UTF-16 units.
        linkName = platform::StringReplaceAll(linkName, "/", "//");
        // After the doubling, a name of more than 511 UTF-16 units is refused before anything is
        // written.
        if (!platform::IsValidUtf8(linkName) || platform::Utf8ToUtf16Le(linkName).size() / 2 > 511)
            throw platform::Exception(T(14042) + " " + linkName);

        // The way from the link's folder to a path target.
        if (d.HasVolumeID || d.HasNetworkLink) {
            std::string folder;
            try {
                folder = platform::ExtractFileDir(platform::ExpandFileName(linkName));
            } catch (const std::exception&) {
            }
            // RelativePath is set only when a way was found; otherwise the flag stays off.
            std::string way = folder.empty() ? std::string() : RelativeWay(folder, d.Target());
            if (!way.empty()) d.RelativePath = way;
        }

        std::string bytes;
        try {
            bytes = EncodeShellLink(d);
        } catch (const std::bad_alloc&) {
            // Running out of memory while encoding is reported as text 14040.
            throw platform::Exception(T(14040));
        }
        if (!SaveLinkFile(linkName, bytes)) throw platform::Exception(T(14042) + " " + linkName);
    } catch (const std::bad_alloc&) {
        // The outer handlers put text 14043 and the link name in front of every failure message.
        throw platform::Exception(T(14043) + " " + linkName + ": \r\n" + T(14040));
    } catch (const std::exception& e) {
        throw platform::Exception(T(14043) + " " + linkName + ": \r\n" + e.what());
    }
}

}  // namespace

// ---- the data --------------------------------------------------------------------------------------

std::string TShellLinkData::Target() const {
    if (HasVolumeID) {
        // E.g. LocalBasePath "C:\Tools" with suffix "x.exe" gives "C:\Tools\x.exe"; no separator
        // is doubled.
        if (CommonPathSuffix.empty()) return LocalBasePath;
        std::string t = LocalBasePath;
        if (!t.empty() && t.back() != '\\') t += '\\';
        return t + CommonPathSuffix;
    }
    // E.g. NetName "\\srv\share" with suffix "d\a.txt" gives "\\srv\share\d\a.txt".
    if (HasNetworkLink) return CommonPathSuffix.empty() ? NetName : NetName + "\\" + CommonPathSuffix;
    // The item list is used only when neither LinkInfo part is present, and only if it names a
    // drive.
    if (!IDList.empty()) {
        std::string p = IDListPath(IDList);
        if (!p.empty()) return p;
    }
    // The last resort is ExpTarget, which may be empty.
    return ExpTarget;
}

bool IsValidIDList(std::string_view bytes) {
    size_t p = 0;
    while (p + 2 <= bytes.size()) {
        const uint32_t size = uint8_t(bytes[p]) | (uint32_t(uint8_t(bytes[p + 1])) << 8);
        // The terminator must be exactly the last two bytes: one item of size 5 followed by 00 00
        // makes 7 bytes, valid.
        if (size == 0) return p + 2 == bytes.size();
        // An item smaller than its own size field, or reaching past the end, is invalid.
        if (size < 2 || size > bytes.size() - p) return false;
        p += size;
    }
    return false;
}

std::string EncodeShellLink(const TShellLinkData& d) {
    std::string linkInfo = EncodeLinkInfo(d);
    // Always Unicode, so PutStringData's UTF-16 strings agree with the flag.
    uint32_t flags = slIsUnicode;
    if (!d.IDList.empty()) {
        // The list's length field is 16 bits, so more than 0xFFFF bytes cannot be stored.
        if (!IsValidIDList(d.IDList) || d.IDList.size() > 0xFFFF)
            throw EShellLinkError("Ungültige Liste der Elementkennungen");
        flags |= slHasLinkTargetIDList;
    }
    if (!linkInfo.empty()) flags |= slHasLinkInfo;
    if (!d.Name.empty()) flags |= slHasName;
    if (!d.RelativePath.empty()) flags |= slHasRelativePath;
    if (!d.WorkingDir.empty()) flags |= slHasWorkingDir;
    if (!d.Arguments.empty()) flags |= slHasArguments;
    if (!d.IconLocation.empty()) flags |= slHasIconLocation;

    std::string out;
    // 4 + 16 + 4 + 4 + 3 * 8 + 4 + 4 + 4 + 2 + 2 + 4 + 4 = 76 = 0x4C bytes of header.
    Put32(out, kHeaderSize);
    out.append(kLinkCLSID, 16);
    Put32(out, flags);
    Put32(out, d.FileAttributes);
    Put64(out, d.CreationTime);
    Put64(out, d.AccessTime);
    Put64(out, d.WriteTime);
    Put32(out, d.FileSize);
    Put32(out, uint32_t(d.IconIndex));
    Put32(out, uint32_t(d.ShowCmd));
    Put16(out, d.HotKey);
    // The three reserved fields are written as zero.
    Put16(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    if (flags & slHasLinkTargetIDList) {
        // The size field holds only the list, not itself.
        Put16(out, uint32_t(d.IDList.size()));
        out += d.IDList;
    }
    out += linkInfo;
    // The strings follow in a fixed order; DecodeShellLink reads them in the same order.
    if (flags & slHasName) PutStringData(out, d.Name);
    if (flags & slHasRelativePath) PutStringData(out, d.RelativePath);
    if (flags & slHasWorkingDir) PutStringData(out, d.WorkingDir);
    if (flags & slHasArguments) PutStringData(out, d.Arguments);
    if (flags & slHasIconLocation) PutStringData(out, d.IconLocation);
    // Terminal block: a zero size, which ends DecodeShellLink's extra-data loop.
    Put32(out, 0);  // terminal block
    return out;
}

TShellLinkData DecodeShellLink(std::string_view bytes) {
    Reader r(bytes);
    // The size check comes first, so the header reads that follow cannot fail.
    if (bytes.size() < kHeaderSize || r.U32(0, "Kopf") != kHeaderSize ||
        bytes.substr(4, 16) != std::string_view(kLinkCLSID, 16))
        throw EShellLinkError("Keine Verknüpfungsdatei (Kopf oder Klassenkennung falsch)");
    TShellLinkData d;
    // The flags from the file decide which sections are read next.
    d.LinkFlags = r.U32(20, "Kopf");
    d.FileAttributes = r.U32(24, "Kopf");
    d.CreationTime = r.U64(28, "Kopf");
    d.AccessTime = r.U64(36, "Kopf");
    d.WriteTime = r.U64(44, "Kopf");
    d.FileSize = r.U32(52, "Kopf");
    d.IconIndex = int32_t(r.U32(56, "Kopf"));
    d.ShowCmd = int32_t(r.U32(60, "Kopf"));
    d.HotKey = uint16_t(r.U16(64, "Kopf"));

    size_t p = kHeaderSize;
    if (d.LinkFlags & slHasLinkTargetIDList) {
        const uint32_t size = r.U16(p, "IDList");
        d.IDList = std::string(r.Bytes(p + 2, size, "IDList"));
        if (!IsValidIDList(d.IDList)) throw EShellLinkError("Verknüpfung beschädigt: IDList");
        // Past the two size bytes and the list.
        p += 2 + size;
    }
    // With ForceNoLinkInfo the structure is not parsed, but its bytes are still skipped.
    if ((d.LinkFlags & slHasLinkInfo) && !(d.LinkFlags & slForceNoLinkInfo)) {
        DecodeLinkInfo(r, p, d);
        p += r.U32(p, "LinkInfo");
    } else if (d.LinkFlags & slHasLinkInfo) {
        p += r.U32(p, "LinkInfo");
        // Only checks that the skipped size stays within the data.
        r.Need(0, p, "LinkInfo");
    }
    const bool unicode = (d.LinkFlags & slIsUnicode) != 0;
    auto readString = [&](std::string& field) {
        const uint32_t count = r.U16(p, "StringData");
        // The count is in UTF-16 units when the Unicode flag is set, otherwise in bytes.
        const size_t n = unicode ? size_t(count) * 2 : size_t(count);
        std::string_view raw = r.Bytes(p + 2, n, "StringData");
        field = unicode ? platform::Utf16LeToUtf8(raw) : platform::Cp1252ToUtf8(raw);
        p += 2 + n;
    };
    if (d.LinkFlags & slHasName) readString(d.Name);
    if (d.LinkFlags & slHasRelativePath) readString(d.RelativePath);
    if (d.LinkFlags & slHasWorkingDir) readString(d.WorkingDir);
    if (d.LinkFlags & slHasArguments) readString(d.Arguments);
    if (d.LinkFlags & slHasIconLocation) readString(d.IconLocation);

    // Extra data blocks up to the terminal block (a missing terminal block is tolerated).
    while (p + 4 <= bytes.size()) {
        const uint32_t size = r.U32(p, "ExtraData");
        // A size below 4, including the terminal block's 0, ends the loop.
        if (size < 4) break;
        r.Need(p, size, "ExtraData");
        // 0x314 = 788 = 8 bytes of size and signature + 260 + 520.
        if (size >= 8 && r.U32(p + 4, "ExtraData") == kEnvironmentVariableDataBlock && size >= 0x314) {
            // TargetAnsi (260 bytes), then TargetUnicode (520 bytes).
            std::string_view wide = r.Bytes(p + 8 + 260, 520, "ExtraData");
            size_t q = 0;
            while (q + 1 < wide.size() && (wide[q] || wide[q + 1])) q += 2;
            d.ExpTarget = platform::Utf16LeToUtf8(wide.substr(0, q));
            // The ANSI copy is used only when the Unicode copy is empty.
            if (d.ExpTarget.empty()) {
                std::string_view ansi = r.Bytes(p + 8, 260, "ExtraData");
                d.ExpTarget = platform::Cp1252ToUtf8(ansi.substr(0, ansi.find('\0')));
            }
        }
        p += size;
    }
    return d;
}

TShellLinkData ReadLink(const std::string& fileName) {
    // Only an ordinary file, and not larger than a link file can be (a device or a pipe would be
    // read without end).
    std::string bytes;
    try {
        // Every read error is reported as a file that is too large.
        bytes = platform::ReadRegularFileBytes(fileName, int64_t(kMaxLinkFile));
    } catch (const platform::EReadError&) {
        throw EShellLinkError("Verknüpfungsdatei zu groß: " + fileName);
    }
    return DecodeShellLink(bytes);
}

// ---- MakeLink ------------------------------------------------------------------------------------

void MakeLink(const std::string& Target, const std::string& LinkName, const std::string& WorkingDir,
              const std::string& Arguments, const std::string& IconFile, int32_t IconIndex, int32_t ShowCmd,
              uint16_t HotKey, const std::string& Description) {
    TShellLinkData d;
    try {
        std::string target = Target;
        try {
            // A target that cannot be expanded is kept as given.
            target = platform::ExpandFileName(Target);
        } catch (const std::exception&) {
        }
        std::string drive = platform::ExtractFileDrive(target);
        // A drive letter with a colon, such as "C:", makes a volume link.
        if (drive.size() == 2 && drive[1] == ':') {
            d.HasVolumeID = true;
            d.DriveType = platform::GetDriveType(drive + "\\");
            d.LocalBasePath = target;
        } else if (drive.size() > 2 && drive.compare(0, 2, "\\\\") == 0) {
            d.HasNetworkLink = true;
            d.NetName = drive;
            // What follows the drive part and one separator; e.g. with drive "\\srv\share",
            // "\\srv\share\d\a.txt" gives "d\a.txt".
            d.CommonPathSuffix = target.size() > drive.size() + 1 ? target.substr(drive.size() + 1) : "";
        } else {
            // A target that could not be made absolute is stored as given.
            d.HasVolumeID = true;
            d.LocalBasePath = target;
        }
        // The facts are taken from the expanded target.
        FillTargetFacts(target, d);
    } catch (const std::exception& e) {
        // The name appears with "/" doubled, as in SaveWithFields' messages.
        throw platform::Exception(T(14043) + " " + platform::StringReplaceAll(LinkName, "/", "//") + ": \r\n" +
                                  e.what());
    }
    SaveWithFields(d, LinkName, WorkingDir, Arguments, IconFile, IconIndex, ShowCmd, HotKey, Description);
}

void MakeLink(const TItemIDList& TargetIDList, const std::string& LinkName, const std::string& WorkingDir,
              const std::string& Arguments, const std::string& IconFile, int32_t IconIndex, int32_t ShowCmd,
              uint16_t HotKey, const std::string& Description) {
    TShellLinkData d;
    d.IDList = TargetIDList.Bytes;
    // The list is checked before any field is set or anything is written.
    if (!IsValidIDList(d.IDList))
        throw platform::Exception(T(14043) + " " + platform::StringReplaceAll(LinkName, "/", "//") + ": \r\n" +
                                  "Ungültige Liste der Elementkennungen");
    SaveWithFields(d, LinkName, WorkingDir, Arguments, IconFile, IconIndex, ShowCmd, HotKey, Description);
}

}  // namespace qel
