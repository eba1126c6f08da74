// Version resources: finds the VS_VERSIONINFO block of a PE file (Windows programs and libraries,
// 32- and 64-bit, resource type 16, name 1, first language) or of our own ELF files (32/64-bit,
// little-endian, section ".qelver"), and queries entries of the block as VerQueryValue does.
//
// Choices made here:
// - Only regular files are read; a folder counts as missing, any other special file (a pipe, a
//   device) as a file without version information, so nothing can block on it.
// - A file whose PE or ELF structure is damaged before the block is located has no version
//   information (like a size of 0 from the platform); a block located but lying outside the file
//   cannot be read.
// - At most 65535 bytes are read (a block's length field is 16 bits); a block shorter than its
//   length field is read as far as it goes, and every node is cut at its parent's end.
// - Keys compare without regard to ASCII case; a text value is read up to its NUL (or its node's
//   end), so the two habits of resource compilers (wValueLength in characters or in bytes) both
//   read correctly.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// What the search for a version block found.
enum TVersionInfoStatus {
    visNoFile,   // no such file (or a folder, or a name that cannot be mapped)
    visNone,     // no version information (not PE/ELF, no resource or section, damaged headers)
    visBroken,   // the block was located but cannot be read
    visOk,       // `block` holds the version block
};

// Random access to the bytes of a file or buffer.
class TByteSource {
public:
    virtual ~TByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads exactly n bytes at pos; false when they are not all there.
    virtual bool ReadAt(uint64_t pos, void* buf, size_t n) const = 0;
};

class TMemoryByteSource : public TByteSource {
public:
    explicit TMemoryByteSource(std::string_view data) : FData(data) {}
    uint64_t Size() const override { return FData.size(); }
    bool ReadAt(uint64_t pos, void* buf, size_t n) const override;

private:
    std::string_view FData;
};

// Locates and reads the version block of a PE or ELF image.
TVersionInfoStatus ReadVersionBlock(const TByteSource& image, std::string& block);
// The same for a file (Windows or host path).
TVersionInfoStatus ReadFileVersionInfo(std::string_view fileName, std::string& block);

// Queries an entry of a version block by its path: "\" the fixed information (VS_FIXEDFILEINFO),
// "\VarFileInfo\Translation", "\StringFileInfo\040704E4\FileVersion". `value` receives the raw
// bytes of the entry's value. False when the path names no entry.
bool VerQueryValue(std::string_view block, std::string_view subBlock, std::string& value);
// The same for a text entry: `text` receives the entry's text in UTF-8, up to its NUL.
bool VerQueryString(std::string_view block, std::string_view subBlock, std::string& text);
// The key of the first string table below "StringFileInfo" (such as "040704E4"); empty when the
// block has none.
std::string VerFirstStringTableKey(std::string_view block);

}  // namespace platform
