// The byte layout of an install package's payload, its reader (shared by the install run and the
// package information reader) and its writer (used by `qel pack`).
//
// Layout, integers little-endian, offsets absolute in the package file:
//   [stub: any program, not read]
//   package position + 0    mask size       signed 32-bit
//   package position + 4    mask checksum   CRC-32 of the mask bytes
//   package position + 8    compression rate  32-bit IEEE float (100 x compressed / uncompressed)
//   package position + 12   the mask (INI text, Windows-1252), mask-size bytes
//   then                    one zlib stream: the files of [FilesToCopy] concatenated in list order
//   file size - 4           package position  signed 32-bit
//
// Choices made here:
// - A package is refused (EPackageError) when its trailing position points before the start or so
//   far on that the header would overlap the trailing position, when the mask size is negative or
//   reaches past the trailing position, and when the mask is larger than MaxMaskSize (16 MiB: a
//   mask of that size describes well over a hundred thousand files; the cap keeps a damaged size
//   from making a reader allocate gigabytes).
// - A mask is text when it holds no NUL byte and at most one in MaskControlShare of its bytes is
//   a control character other than TAB, LF, VT, FF, CR and the DOS end-of-file mark (26). A
//   stray control character in a value is no reason to refuse a mask (a name it makes is refused
//   where the path is mapped); a binary file has NUL bytes, and about one byte in ten of it is a
//   control character. Anything else is refused before it is written anywhere.
// - Temporary mask files are created exclusively: the run's stamp has a resolution of two
//   seconds, so two readers started together would otherwise share (and delete) one file. When
//   the name is taken, "_1", "_2", ... is added to the stamp.
// - The writer writes to a temporary name beside the output and renames it into place at the
//   end; on any failure the temporary file is removed, so no half-written package is left.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "family/Decompress.h"
#include "platform/Classes.h"
#include "platform/IniFiles.h"

namespace qel {

// A file that is not a readable package (positions, sizes, a mask that is not text).
class EPackageError : public platform::Exception {
    using platform::Exception::Exception;
};

constexpr int32_t PackageHeaderSize = 12;   // mask size, mask checksum, compression rate
constexpr int32_t PackageTrailerSize = 4;   // the package position at the end of the file
constexpr int32_t MaxMaskSize = 16 * 1024 * 1024;

struct TPackageHeader {
    int64_t FileSize = 0;
    int32_t Position = 0;   // offset of the header
    int32_t MaskSize = 0;
    uint32_t MaskCRC = 0;
    float ComprRate = 0;
    // Where the compressed file data starts, and how many bytes it may take (up to the trailer).
    int64_t DataStart() const { return int64_t(Position) + PackageHeaderSize + MaskSize; }
    int64_t DataAvailable() const { return FileSize - PackageTrailerSize - DataStart(); }
};

// Reads the trailing package position and the header; the stream is left at the mask's first
// byte. Raises EPackageError for positions and sizes that do not fit the file, and the stream's
// own errors when it cannot be read.
TPackageHeader ReadPackageHeader(platform::TStream& f);
// Reads the mask's bytes (as stored, Windows-1252); the stream is left behind the mask, at the
// start of the compressed data.
std::string ReadPackageMask(platform::TStream& f, const TPackageHeader& h);
// Whether the mask's bytes are text (see above); CheckMaskIsText raises EPackageError otherwise.
// The package information reader does not ask: it describes every package it can read.
constexpr size_t MaskControlShare = 20;
bool MaskIsText(std::string_view bytes);
void CheckMaskIsText(std::string_view bytes);

// The decimal DOS file time of the current moment (date in the high 16 bits): the stamp that
// names a run's temporary items.
std::string CurrentStampText();
// Writes `bytes` to a new file tempDir + stamp + suffix, created exclusively (stamp + "_1",
// "_2", ... when the name is taken), and returns its name. Raises platform::EFCreateError when no
// file can be made or written.
std::string CreateStampedTempFile(const std::string& tempDir, const std::string& stamp, const std::string& suffix,
                                  std::string_view bytes);

// The decompression stream over the file data of an open package file positioned behind its mask
// (as the install run leaves it): the compressed bytes up to the trailing package position.
std::unique_ptr<TDecompressionStream> OpenPackageData(platform::TStream& packageFile);

// Decompresses the file data behind the mask and checks that it holds `total` bytes: raises
// EZDecompressionError when the stream is corrupt or ends before. The stream `f` is positioned
// by this function.
void CheckPackageData(platform::TStream& f, const TPackageHeader& h, int64_t total);

// The sum over i = 0 .. count-1 of the integer key prefix + i of the section (missing or
// unreadable: 0; of equal keys the first counts). Only the keys that exist are looked at, so a huge
// count costs nothing.
int64_t SumNumbered(const platform::TMemIniFile& ini, std::string_view section, std::string_view prefix, int32_t count);

// ---- writing ---------------------------------------------------------------------------------

// One file of the package: where its data is read from, its size (checked while packing), and
// how errors name it (e.g. "[FilesToCopy] Source3").
struct TPackFile {
    std::string FileName;
    int64_t Size = 0;
    std::string Entry;
};

struct TPackResult {
    int64_t PackageSize = 0;
    int64_t StubSize = 0;
    int64_t Uncompressed = 0;
    int64_t Compressed = 0;  // bytes of the zlib stream
    float ComprRate = 0;
    uint32_t MaskCRC = 0;
};

// The stub put in front when no other is given: a POSIX shell script that starts QELInstaller with
// the package's own absolute path and its arguments. The installer is the program QEL_INSTALLER
// names, else the prefix's C:\Windows\QELInstaller.exe (QEL_ROOT, default ~/.qel), else
// QELInstaller on PATH; with none of them it says on one line what it looked for and exits with
// 127. Every way ends in exec or exit, so the shell never reads the payload behind it.
std::string DefaultPackageStub();

// Writes a package: the stub (the file `stubFile`, or DefaultPackageStub() when empty), the header,
// `mask` (the stored bytes, Windows-1252) and the files through one zlib stream at `level` (0-9),
// then the trailing position. The file is written under a temporary name beside `outFile` and
// renamed into place (replacing an existing file) at the end, and made executable. Raises
// EPackageError for a package over the 2 GiB limit or a source that does not have its size, and
// the stream errors; nothing is left behind then.
TPackResult WritePackage(const std::string& outFile, const std::string& stubFile, std::string_view mask,
                         const std::vector<TPackFile>& files, int level);

}  // namespace qel
