// QELTools: file versions: the version record, its text form and comparison, the version text of
// a file's version resource and the version of the installed shared library.
//
// Choices made here:
// - CompareFileVersions gives -1, 0 or 1 (the sign of the first differing field), so Build fields
//   that differ by 2^31 or more still compare the right way round.
// - StrToFileVer: an ASCII letter that begins a part (right after a "." or at the start) does not
//   end an empty part; it is the part's first character. So "1.0.0.A", the text FileVerToStr gives
//   for 1.0.0.65, reads back as 1.0.0.65, and "2.5b" still reads as 2.5.98.0.
// - A part of decimal digits too long for 32 bits keeps the low bits of its value, like any other
//   number (the low 16 bits for Major, Minor, Minor2, the low 32 bits for Build).
// - GetFileVersion returns the entry's text in UTF-8; it never raises.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qel {

// A file version; letters in text versions (1.2b) are kept as their ASCII codes.
struct TFileVersion {
    uint16_t Major = 0;
    uint16_t Minor = 0;
    uint16_t Minor2 = 0;
    uint32_t Build = 0;
    friend bool operator==(const TFileVersion&, const TFileVersion&) = default;
};
static_assert(sizeof(TFileVersion) == 12 && offsetof(TFileVersion, Build) == 8,
              "natural alignment: three 16-bit fields, two bytes of padding, the 32-bit field");

TFileVersion ZeroFileVersion();
bool FileVersionIsZero(const TFileVersion& v);
// 0 when equal, 1 when A is newer, -1 when A is older; fields compare in the order Major, Minor,
// Minor2, Build.
int32_t CompareFileVersions(const TFileVersion& a, const TFileVersion& b);

// "1.2", "1.0.0.5", "2.5.b"; trailing zero fields are left out, the zero version gives "".
std::string FileVerToStr(const TFileVersion& v);
std::string IntToFileVersion(const TFileVersion& v);

// Reads a version text ("1.2.3.4", "Version 2.5b"). With `raiseOnError` an invalid character or a
// part that is neither a number nor a single letter raises platform::Exception (texts 14037,
// 14036); without it the fields read so far are returned.
TFileVersion StrToFileVer(const std::string& s, bool raiseOnError = false);
TFileVersion FileVersionToInt(const std::string& s, bool raiseOnError = false);

// The FileVersion text of the file's version resource, or ":FNF" (no such file), "0.0.0.0" (no
// version information), ":VIB" (version information unreadable or without FileVersion).
std::string GetFileVersion(const std::string& fileName);

// The version of the installed shared library "CommonQELTools.bpl"; the zero version when it is
// not found or carries no version.
TFileVersion GetQELVersion();

}  // namespace qel
