// Version resources of PE and ELF files: locating the VS_VERSIONINFO block and querying it.
#include "platform/VersionInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/SysCalls.h"

namespace platform {

// Fails without copying when the range passes the end. The test is written as n > size - pos so
// that pos + n cannot overflow. Example: size 10, pos 8, n 3 gives 3 > 2, so it returns false.
bool TMemoryByteSource::ReadAt(uint64_t pos, void* buf, size_t n) const {
    if (pos > FData.size() || n > FData.size() - pos) return false;
    if (n) std::memcpy(buf, FData.data() + pos, n);
    return true;
}

namespace {

// The largest block a 16-bit length field can describe.
constexpr size_t MaxBlockSize = 0xFFFF;

// Reads a file through a descriptor at absolute offsets with pread, so the descriptor's own
// position is never moved. It neither owns nor closes the descriptor; ReadFileVersionInfo closes
// it after use.
class TFileByteSource : public TByteSource {
public:
    TFileByteSource(int fd, uint64_t size) : FFd(fd), FSize(size) {}
    uint64_t Size() const override { return FSize; }
    // The bound check uses the size given at construction, not the file's current size. The loop
    // is needed because pread may return fewer bytes than asked. EINTR retries, while an error or
    // a zero read (the file is now shorter than FSize) fails the whole read.
    bool ReadAt(uint64_t pos, void* buf, size_t n) const override {
        if (pos > FSize || n > FSize - pos) return false;
        auto* p = static_cast<char*>(buf);
        while (n > 0) {
            ssize_t r = SysCalls().pread(FFd, p, n, off_t(pos));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            p += r;
            pos += uint64_t(r);
            n -= size_t(r);
        }
        return true;
    }

private:
    int FFd;
    uint64_t FSize;
};

// Little-endian decoders that work the same on any host byte order; p must have at least 2, 4 or 8
// readable bytes.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
uint64_t U64(const uint8_t* p) { return uint64_t(U32(p)) | (uint64_t(U32(p + 4)) << 32); }

// v is left unchanged when the read fails.
bool ReadU16(const TByteSource& s, uint64_t pos, uint16_t& v) {
    uint8_t b[2];
    if (!s.ReadAt(pos, b, 2)) return false;
    v = U16(b);
    return true;
}

bool ReadU32(const TByteSource& s, uint64_t pos, uint32_t& v) {
    uint8_t b[4];
    if (!s.ReadAt(pos, b, 4)) return false;
    v = U32(b);
    return true;
}

// Where a block lies in the image.
struct TBlockPlace {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// ---- PE ------------------------------------------------------------------------------------------

struct TPeSection {
    // The fields taken from a 40-byte section header, at offsets 8, 12, 16 and 20.
    uint32_t virtualSize, virtualAddress, rawSize, rawPointer;
};

// Keeps a reference to the source, which must outlive it. Open must succeed before Map, ReadRva,
// FindEntry or Locate are used, because they search the section table that Open fills.
class TPeImage {
public:
    explicit TPeImage(const TByteSource& s) : FSrc(s) {}

    // Reads the headers; false when this is no usable PE image.
    bool Open(uint32_t& resourceRva) {
        uint32_t lfanew;
        // Offset 0x3C of the DOS header holds the file offset of the PE signature.
        if (!ReadU32(FSrc, 0x3C, lfanew)) return false;
        uint8_t sig[4];
        if (!FSrc.ReadAt(lfanew, sig, 4) || std::memcmp(sig, "PE\0\0", 4) != 0) return false;
        uint64_t coff = uint64_t(lfanew) + 4;
        uint16_t sectionCount, optSize, magic;
        // The COFF header follows the 4-byte signature, with the section count at +2 and the
        // optional header size at +16. The optional header starts 20 bytes after the COFF header
        // begins.
        if (!ReadU16(FSrc, coff + 2, sectionCount) || !ReadU16(FSrc, coff + 16, optSize)) return false;
        uint64_t opt = coff + 20;
        if (!ReadU16(FSrc, opt, magic)) return false;
        uint64_t countOffset, dirOffset;
        // 0x10B is PE32 and 0x20B is PE32+. In PE32+ the directory count and the directory table
        // lie 16 bytes further in.
        if (magic == 0x10B) {
            countOffset = 92;
            dirOffset = 96;
        } else if (magic == 0x20B) {
            countOffset = 108;
            dirOffset = 112;
        } else {
            return false;
        }
        // The resource table is data directory 2.
        uint32_t dirCount;
        // Each data directory entry is 8 bytes (address, size). The optional header must be long
        // enough for the first three entries and declare at least three, so entry 2 at dirOffset +
        // 16 lies inside it.
        if (optSize < dirOffset + 3 * 8 || !ReadU32(FSrc, opt + countOffset, dirCount) || dirCount < 3)
            return false;
        uint32_t resourceSize;
        if (!ReadU32(FSrc, opt + dirOffset + 16, resourceRva) ||
            !ReadU32(FSrc, opt + dirOffset + 20, resourceSize) || resourceRva == 0 || resourceSize == 0)
            return false;
        // The section table follows the optional header at opt + optSize, 40 bytes per section.
        // With sectionCount 0 the table is empty and every later Map fails.
        std::vector<uint8_t> table(size_t(sectionCount) * 40);
        if (!FSrc.ReadAt(opt + optSize, table.data(), table.size())) return false;
        for (size_t i = 0; i < sectionCount; ++i) {
            const uint8_t* p = table.data() + i * 40;
            FSections.push_back({U32(p + 8), U32(p + 12), U32(p + 16), U32(p + 20)});
        }
        return true;
    }

    // File offset of an address of the loaded image, and how many bytes of its section follow it
    // in the file.
    bool Map(uint64_t rva, uint64_t& offset, uint64_t& avail) const {
        // A section covers the larger of its virtual and raw size, counted from its address, and
        // the first section that covers rva wins. Example: virtualAddress 0x2000, rawPointer
        // 0x600, rawSize 0x200 and rva 0x2080 give delta 0x80, offset 0x680 and avail 0x180.
        for (const TPeSection& s : FSections) {
            uint64_t span = std::max(s.virtualSize, s.rawSize);
            if (rva >= s.virtualAddress && rva - s.virtualAddress < span) {
                uint64_t delta = rva - s.virtualAddress;
                if (delta >= s.rawSize) return false;  // in the zero-filled tail, not in the file
                offset = uint64_t(s.rawPointer) + delta;
                avail = s.rawSize - delta;
                return true;
            }
        }
        return false;
    }

    // Reads stay inside one section's file bytes. A read running past the end of that section's
    // raw data fails even if the next section follows in the file.
    bool ReadRva(uint64_t rva, void* buf, size_t n) const {
        uint64_t offset, avail;
        return Map(rva, offset, avail) && avail >= n && FSrc.ReadAt(offset, buf, n);
    }

    // Finds the entry `id` (or with id < 0 the first entry) of the resource directory at `dirRva`.
    // `wantDir` asks for a subdirectory, else for a data entry. The result is an address.
    bool FindEntry(uint64_t rootRva, uint64_t dirRva, long id, bool wantDir, uint64_t& result) const {
        // A directory has a 16-byte header, with the named-entry count at +12 and the id-entry
        // count at +14, followed by 8-byte entries. The high bit of a target marks a subdirectory,
        // and the low 31 bits are an offset from the resource root. Named entries, whose name has
        // the high bit set, never match a numeric id.
        uint8_t head[16];
        if (!ReadRva(dirRva, head, 16)) return false;
        size_t named = U16(head + 12), ids = U16(head + 14);
        size_t total = named + ids;
        std::vector<uint8_t> entries(total * 8);
        if (!ReadRva(dirRva + 16, entries.data(), entries.size())) return false;
        for (size_t i = 0; i < total; ++i) {
            const uint8_t* e = entries.data() + i * 8;
            uint32_t name = U32(e), target = U32(e + 4);
            bool isDir = (target & 0x80000000u) != 0;
            if (isDir != wantDir) continue;
            if (id >= 0 && ((name & 0x80000000u) != 0 || name != uint32_t(id))) continue;
            result = rootRva + (target & 0x7FFFFFFFu);
            return true;
        }
        return false;
    }

    // The version resource: type 16 (RT_VERSION), name 1, the first language.
    bool Locate(uint32_t resourceRva, TBlockPlace& place, bool& broken) const {
        // Descends the type, name and first-language levels; a miss at any level means no version
        // resource. When the data address cannot be mapped, place is left unset and true is
        // returned with broken set.
        uint64_t typeDir, nameDir, dataEntry;
        if (!FindEntry(resourceRva, resourceRva, 16, true, typeDir)) return false;
        if (!FindEntry(resourceRva, typeDir, 1, true, nameDir)) return false;
        if (!FindEntry(resourceRva, nameDir, -1, false, dataEntry)) return false;
        uint8_t d[8];
        if (!ReadRva(dataEntry, d, 8)) return false;
        uint32_t dataRva = U32(d), size = U32(d + 4);
        if (size == 0) return false;
        uint64_t offset, avail;
        if (!Map(dataRva, offset, avail)) {
            broken = true;  // the entry exists but its data is not in the file
            return true;
        }
        place.offset = offset;
        // A declared size larger than the section's file bytes is cut to them, which gives a
        // shorter block instead of a failure.
        place.size = std::min<uint64_t>(size, avail);
        return true;
    }

private:
    const TByteSource& FSrc;
    std::vector<TPeSection> FSections;
};

// Returns false when there are no usable PE headers or no version resource.
bool LocatePe(const TByteSource& src, TBlockPlace& place, bool& broken) {
    TPeImage pe(src);
    uint32_t resourceRva;
    if (!pe.Open(resourceRva)) return false;
    return pe.Locate(resourceRva, place, broken);
}

// ---- ELF -----------------------------------------------------------------------------------------

bool LocateElf(const TByteSource& src, TBlockPlace& place) {
    // Reads the 52-byte ELF32 header first, and the 64-byte one when byte 4 (the class) says
    // 64-bit. Byte 5 is the data encoding.
    uint8_t h[64];
    if (!src.ReadAt(0, h, 52)) return false;
    bool is64 = h[4] == 2;
    if ((h[4] != 1 && h[4] != 2) || h[5] != 1) return false;  // 32/64-bit, little-endian only
    if (is64 && !src.ReadAt(0, h, 64)) return false;
    // These are e_shoff, e_shentsize, e_shnum and e_shstrndx at their ELF32 or ELF64 offsets.
    uint64_t shoff = is64 ? U64(h + 0x28) : U32(h + 0x20);
    uint16_t entSize = U16(h + (is64 ? 0x3A : 0x2E));
    uint64_t count = U16(h + (is64 ? 0x3C : 0x30));
    uint32_t strIndex = U16(h + (is64 ? 0x3E : 0x32));
    size_t minEnt = is64 ? 64 : 40;
    // An entry size below the standard header size would make the fixed-offset field reads run
    // past ent. Larger sizes are accepted, and only their leading bytes are used.
    if (shoff == 0 || entSize < minEnt) return false;
    uint64_t fileSize = src.Size();
    if (shoff >= fileSize) return false;

    std::vector<uint8_t> ent(entSize);
    auto readHeader = [&](uint64_t i) { return src.ReadAt(shoff + i * entSize, ent.data(), entSize); };
    // Extended numbering: the real count and string-table index live in section 0.
    if (count == 0 || strIndex == 0xFFFF) {
        if (!readHeader(0)) return false;
        // Section 0 supplies the real values: its sh_size replaces a zero count, and its sh_link
        // replaces an index of 0xFFFF.
        if (count == 0) count = is64 ? U64(ent.data() + 32) : U32(ent.data() + 20);
        if (strIndex == 0xFFFF) strIndex = U32(ent.data() + (is64 ? 40 : 24));
    }
    // Never more headers than the file can hold, nor more than a million (each is one read).
    count = std::min<uint64_t>({count, (fileSize - shoff) / entSize, uint64_t(1) << 20});
    // The string-table index must lie among the headers that will be read. When no whole header
    // fits in the file, count is 0 and this check fails for every index.
    if (strIndex >= count) return false;

    // Only the name offset, type, file offset and size of a section header are used.
    struct Sh {
        uint32_t name, type;
        uint64_t offset, size;
    };
    auto header = [&](uint64_t i, Sh& s) {
        if (!readHeader(i)) return false;
        const uint8_t* p = ent.data();
        s.name = U32(p);
        s.type = U32(p + 4);
        s.offset = is64 ? U64(p + 24) : U32(p + 16);
        s.size = is64 ? U64(p + 32) : U32(p + 20);
        return true;
    };
    Sh strtab;
    // A type 8 section occupies no bytes in the file, so such a string table has nothing to read.
    if (!header(strIndex, strtab) || strtab.type == 8 /* SHT_NOBITS */) return false;
    if (strtab.offset >= fileSize) return false;
    // Section names are short; a string table larger than this is read only this far.
    uint64_t strSize = std::min<uint64_t>({strtab.size, fileSize - strtab.offset, uint64_t(1) << 20});
    std::string names(size_t(strSize), '\0');
    if (!src.ReadAt(strtab.offset, names.data(), names.size())) return false;

    // sizeof Wanted includes the NUL, so the section name must end exactly there. A longer name
    // with the same prefix does not match.
    static constexpr char Wanted[] = ".qelver";  // with its NUL
    for (uint64_t i = 0; i < count; ++i) {
        Sh s;
        if (!header(i, s)) return false;
        // A name offset past the part of the string table that was read, or too close to its end
        // to hold the whole name, is skipped instead of being read out of bounds.
        if (s.name >= names.size() || names.size() - s.name < sizeof Wanted) continue;
        if (std::memcmp(names.data() + s.name, Wanted, sizeof Wanted) != 0) continue;
        // The first section with the name decides the result; an empty or type 8 one ends the
        // search without a result. Its offset is checked against the file size later, in
        // ReadVersionBlock.
        if (s.type == 8 || s.size == 0) return false;
        place.offset = s.offset;
        place.size = s.size;
        return true;
    }
    return false;
}

// ---- block nodes ---------------------------------------------------------------------------------

size_t Align4(size_t v) { return (v + 3) & ~size_t(3); }

// Byte offsets into the block, each clamped to end, so start ≤ valueStart ≤ valueEnd ≤ childStart
// ≤ end holds.
struct TNode {
    size_t start = 0, end = 0;        // the node, cut at its parent's end
    std::u16string key;
    uint16_t valueLength = 0, type = 0;
    size_t valueStart = 0, valueEnd = 0;
    size_t childStart = 0;
};

// Parses the node at `pos`, which must end by `limit`.
bool ParseNode(std::string_view b, size_t pos, size_t limit, TNode& n) {
    // A node is a 16-bit total length, a 16-bit value length and a 16-bit type, then a
    // NUL-terminated UTF-16 key, padding to 4 bytes, the value, padding again, and then its
    // children.
    limit = std::min(limit, b.size());
    if (pos > limit || limit - pos < 6) return false;
    auto p = reinterpret_cast<const uint8_t*>(b.data());
    size_t length = U16(p + pos);
    if (length < 6) return false;
    n.start = pos;
    // A length that runs past the limit is cut at the limit instead of failing.
    n.end = std::min(pos + length, limit);
    n.valueLength = U16(p + pos + 2);
    n.type = U16(p + pos + 4);
    n.key.clear();
    size_t k = pos + 6;
    for (;;) {
        if (n.end - k < 2) return false;  // key without its NUL
        char16_t c = char16_t(U16(p + k));
        k += 2;
        if (c == 0) break;
        n.key += c;
    }
    // For type 1 the value length counts 16-bit units, otherwise bytes. Example: a node at 0 with
    // key "A" ends its key at k 10. With type 1 and valueLength 3 this gives valueStart 12,
    // valueEnd 18 and childStart 20, each clamped to end.
    size_t valueBytes = n.type == 1 ? size_t(n.valueLength) * 2 : n.valueLength;
    n.valueStart = std::min(Align4(k), n.end);
    n.valueEnd = std::min(n.valueStart + valueBytes, n.end);
    n.childStart = std::min(Align4(n.valueStart + valueBytes), n.end);
    return true;
}

// Each byte of name is compared as one character, and only a to z are folded to upper case on both
// sides.
bool KeyEquals(const std::u16string& key, std::string_view name) {
    if (key.size() != name.size()) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        char16_t a = key[i];
        char16_t b = char16_t(uint8_t(name[i]));
        if (a >= 'a' && a <= 'z') a = char16_t(a - 32);
        if (b >= 'a' && b <= 'z') b = char16_t(b - 32);
        if (a != b) return false;
    }
    return true;
}

// The child of `parent` with the given key.
bool FindChild(std::string_view b, const TNode& parent, std::string_view key, TNode& child) {
    // Children are scanned in order, each one starting at the next 4-byte boundary after the
    // previous. The first child with the key wins, and a child that fails to parse ends the
    // search.
    size_t pos = parent.childStart;
    while (pos < parent.end && ParseNode(b, pos, parent.end, child)) {
        if (KeyEquals(child.key, key)) return true;
        pos = Align4(child.end);  // a node is at least 6 bytes long: always moves on
    }
    return false;
}

// Parses the root node, then descends one backslash-separated part at a time. Empty parts are
// skipped, so an empty path or a lone backslash yields the root itself. Example:
// "\StringFileInfo\X" looks up StringFileInfo under the root and then X under it.
bool FindPath(std::string_view block, std::string_view path, TNode& node) {
    if (!ParseNode(block, 0, block.size(), node)) return false;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('\\', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        i = j + 1;
        if (part.empty()) continue;
        TNode child;
        if (!FindChild(block, node, part, child)) return false;
        node = child;
    }
    return true;
}

// Lays the 16-bit characters out as UTF-16LE bytes so that Utf16LeToUtf8 can convert them.
std::string KeyToUtf8(const std::u16string& key) {
    std::string bytes;
    for (char16_t c : key) {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    return Utf16LeToUtf8(bytes);
}

}  // namespace

// Chooses the format from the first bytes: MZ means PE and 0x7F ELF means ELF. Anything else, or
// fewer than 4 bytes, gives visNone.
TVersionInfoStatus ReadVersionBlock(const TByteSource& image, std::string& block) {
    uint8_t magic[4];
    if (!image.ReadAt(0, magic, 4)) return visNone;
    TBlockPlace place;
    bool broken = false;
    bool found = false;
    if (magic[0] == 'M' && magic[1] == 'Z') found = LocatePe(image, place, broken);
    else if (std::memcmp(magic, "\x7f" "ELF", 4) == 0) found = LocateElf(image, place);
    if (!found) return visNone;
    if (broken) return visBroken;
    uint64_t size = image.Size();
    // A place outside the file counts as broken, not as missing. Neither the PE nor the ELF path
    // checks its offset against the file size.
    if (place.offset >= size || place.size > size - place.offset) return visBroken;
    // A block longer than MaxBlockSize is cut to it.
    block.assign(size_t(std::min<uint64_t>(place.size, MaxBlockSize)), '\0');
    if (!image.ReadAt(place.offset, block.data(), block.size())) return visBroken;
    return visOk;
}

// visNoFile covers a name that cannot be turned into a host path, a file that stat cannot find,
// and a directory. Other non-regular files, and files that fail to open, give visNone.
TVersionInfoStatus ReadFileVersionInfo(std::string_view fileName, std::string& block) {
    std::string host;
    try {
        host = ToHostPath(fileName);
    } catch (const std::exception&) {
        return visNoFile;
    }
    struct stat st;
    if (host.empty() || SysCalls().stat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return visNoFile;
    if (!S_ISREG(st.st_mode)) return visNone;
    int fd = SysCalls().open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) return visNone;
    struct stat fst;
    TVersionInfoStatus result = visNone;
    // fstat checks the opened descriptor itself, which may differ from what stat saw if the path
    // changed in between. Its size bounds every later read.
    if (SysCalls().fstat(fd, &fst) == 0 && S_ISREG(fst.st_mode)) {
        TFileByteSource src(fd, uint64_t(fst.st_size));
        result = ReadVersionBlock(src, block);
    }
    SysCalls().close(fd);
    return result;
}

// Copies the node's raw value bytes without converting them. An empty value still returns true.
bool VerQueryValue(std::string_view block, std::string_view subBlock, std::string& value) {
    TNode node;
    if (!FindPath(block, subBlock, node)) return false;
    value.assign(block.data() + node.valueStart, node.valueEnd - node.valueStart);
    return true;
}

// Reads 16-bit units from valueStart up to the first NUL unit or the node's end, and converts them
// from UTF-16LE. A valueLength of zero returns true with an empty text.
bool VerQueryString(std::string_view block, std::string_view subBlock, std::string& text) {
    TNode node;
    if (!FindPath(block, subBlock, node)) return false;
    text.clear();
    if (node.valueLength == 0) return true;
    std::string bytes;
    for (size_t k = node.valueStart; node.end - k >= 2; k += 2) {
        if (block[k] == 0 && block[k + 1] == 0) break;
        bytes += block[k];
        bytes += block[k + 1];
    }
    text = Utf16LeToUtf8(bytes);
    return true;
}

// Gives the key of the first child under StringFileInfo, in UTF-8. Returns an empty string when
// StringFileInfo is absent or its first child does not parse.
std::string VerFirstStringTableKey(std::string_view block) {
    TNode sfi, table;
    if (!FindPath(block, "\\StringFileInfo", sfi)) return {};
    if (!ParseNode(block, sfi.childStart, sfi.end, table)) return {};
    return KeyToUtf8(table.key);
}

}  // namespace platform
