// ExeAffix: named data blocks ("affixes") appended to any file, normally an executable, behind a
// 45-byte header found again by scanning the file; stored raw, as one zlib stream, or as zlib
// chunks of 64 KiB for data written piece by piece.
//
// File layout: [host file][header][record 1]...[record n][any trailing bytes], integers
// little-endian. Header: "QELEA", version 1, a 0 byte, a 30-character notice, record count and
// total record length (signed 32-bit each). Record: compressed byte, uncompressed size, stored
// size, name length (at most 4096), creation time (TDateTime double), flags (bit 0: chunked),
// name (Windows-1252 on disk, UTF-8 here), data. Chunked data: [4-byte length][zlib stream] per
// 65536 bytes of data.
//
// Choices made here:
// - The header search reads 32 KiB blocks that overlap by 44 bytes, so a header lying across two
//   blocks is found. The header's fixed bytes are never held as one piece in the program, so a
//   program scanning its own file does not find them in its code.
// - Affix names compare without regard to case (Latin-1 letters included), like Windows file names;
//   masks follow MixWithMask. A name must not hold "*" or "?" or be longer than 4096 characters
//   (false); a character that Windows-1252 lacks raises EExeAffixException.
// - Every record read is checked against the header's record area and the file: a damaged count,
//   size or name length raises EExeAffixException (16004 / 16005 / 16007) and never makes the
//   reader allocate more than the stored data can hold. A position is refused when fewer than 25
//   bytes follow it.
// - DeleteAffixByPos only accepts the start of a record (16004 otherwise); the host file (index
//   0 / the header position) cannot be deleted (false).
// - ReadAffix of index 0 / the header position gives the host file's bytes.
// - A piecewise creation that is not ended (CloseFile, another OpenFile, destruction) is undone:
//   the saved tail goes back to where it was and the file to its old length.
// - `eadReplace` deletes every existing affix of the name before the new one is added.
// - AddFile writes the file piece by piece (chunks when compressing), so its size does not matter;
//   the container file itself is read whole first, as it is when the addition begins.
// - Index 0's date is the host file's modification time (local time, TDateTime).
// - Read-only opens take a shared lock, write opens an exclusive one (advisory, between the
//   family's processes); a file locked the other way cannot be opened.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace qel {

// The unit's exception class.
class EExeAffixException : public platform::Exception { using platform::Exception::Exception; };

// What is known of one affix (or, for index 0, of the host file).
struct TAffixData {
    std::string Name;
    int32_t Size = 0;        // uncompressed size
    double Date = 0;         // creation time, days since 30 December 1899
    int64_t Pos = 0;         // file position of the record
    int32_t StoredSize = 0;  // data bytes behind the name
    bool Compressed = false;
    bool Chunked = false;    // flag bit 0: a sequence of zlib chunks
};

// State of an enumeration: the mask, the next record number and its position (0 = not known yet).
struct TEnumAffixData {
    std::string Mask;
    int32_t Index = 0;
    int64_t Pos = 0;
};

enum TEADuplicates { eadAllow, eadDeny, eadReplace };

// The zlib levels the component compresses with.
enum TCompressionLevel { clNone, clFastest, clDefault, clMax };

// Reading progress: bytes read so far, stored size, bytes decompressed so far, uncompressed size.
// Returning false aborts the read.
using TReadAffixEvent = std::function<bool(platform::TObject* Sender, int32_t ActRead, int32_t ComplSize,
                                           int32_t ActDecomp, int32_t ComplComprSize)>;

// Sizes of the format.
inline constexpr int ExeAffixHeaderSize = 45;
inline constexpr int ExeAffixRecordHeaderSize = 25;
inline constexpr int ExeAffixMaxNameLength = 4096;
inline constexpr int ExeAffixChunkSize = 65536;
inline constexpr int ExeAffixSearchBlock = 32768;

class TExeAffix : public platform::TComponent {
public:
    // Opens the running program's own file read-only.
    explicit TExeAffix(platform::TComponent* Owner);
    // Opens `FileName` (a Windows or host path).
    TExeAffix(platform::TComponent* Owner, const std::string& FileName, bool WriteAccess);
    ~TExeAffix() override;

    // --- properties
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& Value);  // reopens with the current write access
    bool WriteAccess() const { return FWriteAccess; }
    void SetWriteAccess(bool Value);             // reopens when it changes
    TCompressionLevel Compression = clFastest;
    TEADuplicates Duplicates = eadDeny;
    TReadAffixEvent OnReadAffix;

    // State of the open file.
    bool IsOpen() const { return FStream != nullptr; }
    int64_t HeaderPos() const { return FHeaderPos; }
    int32_t AffixCount() const { return FCount; }
    int32_t TotalLength() const { return FTotal; }
    bool Creating() const { return FCreating; }

    // Closes the previous file and opens this one. Read-only: no header raises 16001. With write
    // access the file is created when missing, and a file without header gets an empty one at
    // its end.
    void OpenFile(const std::string& FileName, bool WriteAccess);
    void CloseFile();

    // --- enumeration and look-up
    void StartEnumAffixes(const std::string& Mask, TEnumAffixData& Enum);
    bool EnumAffix(TEnumAffixData& Enum, TAffixData& Data);
    bool AffixExists(const std::string& Name);
    // Position of the first record of that name; missing: -1, or 16002 with the name.
    int64_t GetAffixDataPos(const std::string& Name, bool RaiseIfMissing);
    // Position of record `Index` (0: the header position). With StartPos (the start of record
    // Index - 1) the position after that record.
    int64_t GetAffixDataPos(int32_t Index, int64_t StartPos);
    TAffixData GetAffixData(const std::string& Name);
    TAffixData GetAffixData(int32_t Index, int64_t StartPos);
    TAffixData GetAffixDataByPos(int64_t Pos);

    // --- reading: the data, decompressed; false when the record header is unusable or
    // OnReadAffix aborts.
    bool ReadAffix(const std::string& Name, std::string& Buffer);
    bool ReadAffix(int32_t Index, int64_t StartPos, std::string& Buffer);
    bool ReadAffixByPos(int64_t Pos, std::string& Buffer);

    // --- writing (false without write access, for an unusable name, or a duplicate under eadDeny)
    bool CreateAffix(const std::string& Name, const void* Data, int32_t Size, bool Compress);
    bool CreateAffix(const std::string& Name, std::string_view Data, bool Compress) {
        return CreateAffix(Name, Data.data(), CheckedSize(Data.size()), Compress);
    }
    // Piecewise: CreateAffix(Name, Compress), ContinueCreateAffix ..., EndCreateAffix.
    bool CreateAffix(const std::string& Name, bool Compress);
    void ContinueCreateAffix(const void* Data, int32_t Count);
    bool EndCreateAffix();

    // DeleteAffix(Name) raises 16002 when there is no such affix.
    bool DeleteAffix(const std::string& Name);
    bool DeleteAffix(int32_t Index, int64_t StartPos);
    bool DeleteAffixByPos(int64_t Pos);

    // Stores a whole file (Windows or host path); the affix is named after the file when
    // AffixName is empty. Failure: EExeAffixException "Fehler beim Hinzufügen von " + file.
    void AddFile(const std::string& FileName, bool Compress, const std::string& AffixName = {});

private:
    struct RecordHeader {
        uint8_t Compressed = 0;
        int32_t Size = 0;
        int32_t StoredSize = 0;
        int32_t NameLength = 0;
        double Date = 0;
        int32_t Flags = 0;
    };
    static int32_t CheckedSize(size_t n);
    void Open(const std::string& FileName, bool WriteAccess);
    int64_t FindHeader();
    void WriteHeader();
    int64_t RecordsStart() const { return FHeaderPos + ExeAffixHeaderSize; }
    int64_t RecordsEnd() const { return FHeaderPos + ExeAffixHeaderSize + FTotal; }
    void RequireOpen() const;
    // Reads and checks the record header at Pos (and its name); the record must lie inside the
    // record area.
    RecordHeader ReadRecordHeader(int64_t Pos, std::string* Name);
    int64_t RecordLength(const RecordHeader& h) const;
    int64_t NextRecordPos(int64_t Pos);
    int64_t CountedRecordPos(int64_t Pos) const;
    bool NameUsable(const std::string& Name, std::string& Cp1252Name);
    bool PrepareCreation(const std::string& Name, std::string& Cp1252Name);
    void WriteRecordHeader(int64_t Pos, const RecordHeader& h);
    void AppendRecordCounts(int64_t RecordLength);
    void FlushChunk();
    void AbandonCreation();
    std::string ReadTail();
    void ReadAt(int64_t Pos, void* Buffer, int64_t Count);
    void WriteAt(int64_t Pos, const void* Buffer, int64_t Count);
    [[noreturn]] void Damaged() const;

    std::string FFileName;
    bool FWriteAccess = false;
    std::unique_ptr<platform::TFileStream> FStream;
    int64_t FHeaderPos = -1;
    int32_t FCount = 0;
    int32_t FTotal = 0;

    // The creation in progress.
    bool FCreating = false;
    bool FCreateCompress = false;
    std::string FCreateBuffer;   // up to 65536 bytes not yet compressed
    std::string FSavedTail;      // bytes that followed the records
    int64_t FCreatePos = 0;      // position of the record being written
    int64_t FCreateWritePos = 0; // where the next data bytes go
    int64_t FOldFileSize = 0;
    RecordHeader FCreateHeader;
    int64_t FCreateStored = 0;
    int64_t FCreateSize = 0;
};

// Writes affix `AffixName` of the container `ContainerFile` to `DestFile`. A read that fails
// raises Exception with text 15052; a missing affix raises 16002; a container that cannot be
// opened raises what opening raised.
void SaveAffix(const std::string& ContainerFile, const std::string& AffixName, const std::string& DestFile);

// The current local time as TDateTime, and a TDateTime as "YYYY-MM-DD HH:MM:SS".
double NowAsDateTime();
std::string DateTimeToText(double DateTime);

}  // namespace qel
