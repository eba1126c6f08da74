// The package index file ("Packages.info") that a web or FTP server publishes beside its package
// files: the reading rules of its values (TForm8::ReadPackageInfoFile reads the file) and the
// writer that makes one for the packages in a folder (`qel index`).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "manager/ManagerTypes.h"

namespace platform {
class TMemIniFile;
}

namespace qel {

// The index file's value rules (the platform's profile-file reading):
// - an integer is decimal within the signed 32-bit range, or hexadecimal after "$" or "0x" (at
//   most 32 bits, taken as their bit pattern); anything else gives the default;
// - a 64-bit integer likewise, within the signed 64-bit range;
// - a floating-point number is written with the regional decimal separator, with an optional
//   exponent; anything else gives the default.
int32_t IndexInt32(std::string_view text, int32_t def);
int64_t IndexInt64(std::string_view text, int64_t def);
double IndexFloat(std::string_view text, double def);
// A rate written so that every reader reads it, whatever its decimal separator: the decimal digits
// of the shortest exact form without a separator and, when needed, an exponent ("455E-1" for 45.5,
// "45" for 45).
std::string IndexFloatText(float v);

// The reading of an index file, step by step (TForm8::ReadPackageInfoFile runs them and hands
// each record on):
// - the file's bytes with a first line "<script>...</script>" cut (a web server may put one before
//   the file) and every line ended with CR LF;
std::string WithoutScriptLine(std::string_view bytes);
// - the section names, as far as a 65,535-byte buffer of names holds them;
std::vector<std::string> PackageIndexSections(const platform::TMemIniFile& ini);
// - the record of one section: what the file says of the package (the place it was found and the
//   log-in are the caller's).
TAvailPackage PackageIndexRecord(const platform::TMemIniFile& ini, const std::string& section);

// Writes the index of the package files in `folder` (a Windows path) and its subfolders to
// `indexFile`, Windows-1252: one section per package file that reads completely (checksum and
// data); the rest are listed in `skipped` ("path: reason"). FileName is the package's path
// relative to the index file's folder, with "/". Raises platform::Exception when the file cannot
// be written or a text does not fit Windows-1252 (nothing is written then). Returns the number of
// sections.
int WritePackageIndex(const std::string& folder, const std::string& indexFile, std::vector<std::string>& skipped);

}  // namespace qel
