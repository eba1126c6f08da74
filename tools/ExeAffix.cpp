// ExeAffix: the affix container behind TExeAffix: header search, record reading with every size
// checked against the file, one-call and piecewise creation, deletion, and the extraction from the
// library's container file.
#include "tools/ExeAffix.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>

#include "platform/CmdLine.h"
#include "platform/FileSystem.h"
#include "platform/HostFiles.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "tools/MultiLang.h"
#include "tools/QELTools_Mask.h"

namespace qel {

namespace {

// The unit's numbered texts.
std::string Text(int n) { return ml().GetString(n); }

// Being [[noreturn]], it can end a path that would otherwise need a return value.
[[noreturn]] void Raise(int n) { throw EExeAffixException(Text(n)); }

// The header's fixed part (magic, version, 0 byte, notice) must not appear in one piece in the
// program's own file, or a program opening itself would take its code for a header. The magic
// and the notice are kept scrambled and put together at run time.
constexpr uint8_t kScramble = 0x5C;
// XORs each character with the key and drops the literal's terminating zero, so the five-byte
// array holds no plain text.
constexpr std::array<uint8_t, 5> Scrambled5(const char (&s)[6]) {
    std::array<uint8_t, 5> a{};
    for (size_t i = 0; i < 5; ++i) a[i] = uint8_t(s[i]) ^ kScramble;
    return a;
}
// The same scrambling as Scrambled5, for the 30-character notice.
constexpr std::array<uint8_t, 30> Scrambled30(const char (&s)[31]) {
    std::array<uint8_t, 30> a{};
    for (size_t i = 0; i < 30; ++i) a[i] = uint8_t(s[i]) ^ kScramble;
    return a;
}
constexpr auto kMagicScrambled = Scrambled5("QELEA");
constexpr auto kNoticeScrambled = Scrambled30("QEL Executable Affix Container");
// Stored in byte 5 of every header, after the five magic bytes.
constexpr uint8_t kVersion = 1;

// The key is read at run time, so the compiler cannot fold the plain header into the program.
volatile uint8_t gScrambleKey = kScramble;

// The 37 fixed bytes at the start of every header.
const std::array<uint8_t, 37>& FixedHeader() {
    // XORing once more with the key read from the volatile restores the plain bytes. Layout: magic
    // at 0–4, version at 5, a zero byte at 6, notice at 7–36. The array is built once, on the
    // first call.
    static const std::array<uint8_t, 37> fixed = [] {
        const uint8_t key = gScrambleKey;
        std::array<uint8_t, 37> a{};
        for (size_t i = 0; i < 5; ++i) a[i] = kMagicScrambled[i] ^ key;
        a[5] = kVersion;
        a[6] = 0;
        for (size_t i = 0; i < 30; ++i) a[7 + i] = kNoticeScrambled[i] ^ key;
        return a;
    }();
    return fixed;
}

// A header that starts in a block's last 44 bytes is cut off; the next block starts 44 bytes
// before that end, so it contains the header whole.
constexpr int kOverlap = ExeAffixHeaderSize - 1;  // blocks of the header search overlap by this

// Little-endian whatever the host's order; a negative value goes through uint32_t as its two's
// complement, and GetI32 turns it back.
void PutI32(uint8_t* p, int32_t v) {
    const uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(u >> (8 * i));
}
int32_t GetI32(const uint8_t* p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= uint32_t(p[i]) << (8 * i);
    return int32_t(u);
}
// Stores the double's IEEE-754 bit pattern, little-endian, so GetF64 returns exactly the same
// value.
void PutF64(uint8_t* p, double d) {
    const uint64_t u = std::bit_cast<uint64_t>(d);
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(u >> (8 * i));
}
double GetF64(const uint8_t* p) {
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= uint64_t(p[i]) << (8 * i);
    return std::bit_cast<double>(u);
}

// Any value outside the four levels falls back to the fastest level.
int ZLevel(TCompressionLevel level) {
    switch (level) {
    case clNone: return Z_NO_COMPRESSION;
    case clFastest: return Z_BEST_SPEED;
    case clDefault: return Z_DEFAULT_COMPRESSION;
    case clMax: return Z_BEST_COMPRESSION;
    }
    return Z_BEST_SPEED;
}

// With size 0 and no data, the pointer is replaced by a dummy byte so that zlib gets a real
// address; zlib still emits a short, valid stream for empty input. The buffer starts at
// compressBound's worst case and is cut down to the real length.
std::string Compress(const void* data, size_t size, TCompressionLevel level) {
    static const char none = 0;
    if (!data) data = &none;
    uLongf bound = compressBound(uLong(size));
    std::string out(bound, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &bound, static_cast<const Bytef*>(data),
                             uLong(size), ZLevel(level));
    if (rc != Z_OK) throw EExeAffixException("zlib: " + std::to_string(rc));
    out.resize(bound);
    return out;
}

// Inflates one zlib stream and appends it to `out`; false when the stream is damaged or would
// make `out` longer than `maxOut`. The output grows as it comes, never by what a header claims.
bool InflateAppend(const uint8_t* in, size_t inLen, std::string& out, size_t maxOut) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = uInt(inLen);
    std::array<uint8_t, 65536> buf;
    int rc = Z_OK;
    bool ok = true;
    do {
        zs.next_out = buf.data();
        zs.avail_out = uInt(buf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        // A truncated stream ends here: once the input runs out before the stream end, inflate
        // reports Z_BUF_ERROR, so the loop stops with false instead of spinning.
        if (rc != Z_OK && rc != Z_STREAM_END) {
            ok = false;
            break;
        }
        const size_t produced = buf.size() - zs.avail_out;
        // The limit is checked before each append, so `out` never grows past maxOut, whatever the
        // stream holds.
        if (out.size() + produced > maxOut) {
            ok = false;
            break;
        }
        out.append(reinterpret_cast<const char*>(buf.data()), produced);
    } while (rc != Z_STREAM_END);
    inflateEnd(&zs);
    return ok;
}

// zlib cannot expand data by more than about 1032 to 1; what a damaged size claims beyond that
// is never reserved.
size_t ReserveFor(int32_t size, int32_t stored) {
    // Example: a damaged record claiming 100000000 bytes from 10 stored bytes reserves only 10 ×
    // 1032 + 65536 = 75856 bytes.
    return size_t(std::min<int64_t>(size, int64_t(stored) * 1032 + 65536));
}

// Days from 30 December 1899 to the civil date.
int64_t DaysFromEpoch(int y, unsigned m, unsigned d) {
    using namespace std::chrono;
    // Example: 31 December 1899 gives 1, and 1 January 1900 gives 2.
    return (sys_days(year{y} / month{m} / day{d}) - sys_days(year{1899} / December / day{30})).count();
}

double LocalTmToDateTime(const std::tm& tm, double fractionSeconds) {
    const double days = double(DaysFromEpoch(tm.tm_year + 1900, unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday)));
    const double secs = tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + fractionSeconds;
    // The whole days plus the time as a fraction of a day; 12:00:00 adds 0.5. The time is local,
    // not UTC.
    return days + secs / 86400.0;
}

// The last component of a Windows or host path.
std::string LastComponent(const std::string& path) {
    // Either separator ends a component, so both Windows and host paths work; with no separator
    // the whole string is returned.
    const size_t p = path.find_last_of("\\/");
    return p == std::string::npos ? path : path.substr(p + 1);
}

}  // namespace

// ---- time helpers ----------------------------------------------------------------------------

double NowAsDateTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    // The nanoseconds become the fraction of the second, so creation dates keep sub-second
    // precision.
    return LocalTmToDateTime(tm, ts.tv_nsec / 1e9);
}

std::string DateTimeToText(double DateTime) {
    // A damaged record can hold any double; anything outside the years 100 to 9999 shows as zero.
    if (!std::isfinite(DateTime) || DateTime < -657434.0 || DateTime > 2958466.0) return "0000-00-00 00:00:00";
    double whole = std::floor(DateTime);
    int64_t secs = std::llround((DateTime - whole) * 86400.0);
    // Rounding can reach a whole day: a fraction of 0.9999999 rounds to 86400 s, which is carried
    // into the next day so 24:00:00 never shows.
    if (secs >= 86400) {
        whole += 1;
        secs -= 86400;
    }
    using namespace std::chrono;
    // For negative values floor moves down and the fraction stays positive: -0.25 gives whole = -1
    // and 64800 s, which is 29 Dec 1899 18:00:00.
    const year_month_day ymd{sys_days(year{1899} / December / day{30}) + days{int64_t(whole)}};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(secs / 3600), int(secs / 60 % 60), int(secs % 60));
    return buf;
}

// ---- TExeAffix ------------------------------------------------------------------------------

TExeAffix::TExeAffix(platform::TComponent* Owner) : platform::TComponent(Owner) {
    // The program's own path as the program was started (ParamStr(0)), else the executable's.
    std::string own = platform::ParamStr(0);
    // Without argument 0 the executable's own path is used; if that is unknown too, construction
    // fails.
    if (own.empty()) {
        own = platform::OwnExecutablePath();
        if (own.empty()) throw EExeAffixException(platform::Format(Text(16002), {"/proc/self/exe"}));
    }
    OpenFile(own, false);
}

TExeAffix::TExeAffix(platform::TComponent* Owner, const std::string& FileName, bool WriteAccess)
    : platform::TComponent(Owner) {
    OpenFile(FileName, WriteAccess);
}

TExeAffix::~TExeAffix() {
    try {
        CloseFile();
    } catch (...) {
        // Nothing may escape a destructor; the file is closed by the stream's own destructor.
    }
}

// Every size in the format is a signed 32-bit field, so anything larger is refused here rather
// than stored wrapped.
int32_t TExeAffix::CheckedSize(size_t n) {
    if (n > size_t(INT32_MAX)) throw EExeAffixException(Text(16005));
    return int32_t(n);
}

// An empty name closes the file; any other name reopens with the current write access. FFileName
// is set either way.
void TExeAffix::SetFileName(const std::string& Value) {
    FFileName = Value;
    if (Value.empty()) CloseFile();
    else OpenFile(Value, FWriteAccess);
}

// Nothing is reopened when only the flag changes and no file is named yet.
void TExeAffix::SetWriteAccess(bool Value) {
    if (Value == FWriteAccess) return;
    FWriteAccess = Value;
    if (!FFileName.empty()) OpenFile(FFileName, Value);
}

void TExeAffix::OpenFile(const std::string& FileName, bool WriteAccess) {
    // Closing first also abandons any piecewise creation still open on the old file, restoring
    // that file's length.
    CloseFile();
    FFileName = FileName;
    FWriteAccess = WriteAccess;
    Open(FileName, WriteAccess);
}

void TExeAffix::Open(const std::string& FileName, bool WriteAccess) {
    std::string host;
    try {
        host = platform::ToHostPath(FileName);
    } catch (const platform::Exception& e) {
        throw EExeAffixException(e.Message);
    }
    const platform::THostFileInfo st = platform::HostFileInfo(host);
    const bool exists = st.Exists;
    // A missing file is allowed only with write access, where it is created; anything that exists
    // but is not a regular file is refused.
    if (!exists && !WriteAccess) throw EExeAffixException(platform::Format(Text(16002), {FileName}));
    if (exists && !st.Regular) throw EExeAffixException(platform::Format(Text(16002), {FileName}));
    try {
        if (WriteAccess)
            FStream = std::make_unique<platform::TFileStream>(
                host, exists ? (platform::fmOpenReadWrite | platform::fmShareExclusive) : platform::fmCreate);
        else
            FStream = std::make_unique<platform::TFileStream>(host, platform::fmOpenRead | platform::fmShareDenyWrite);
    } catch (const platform::Exception& e) {
        throw EExeAffixException(e.Message);
    }
    // Read-only: others may read, not write; with write access nobody else may open it.
    if (!platform::TryLockOpenFile(FStream->Handle(), WriteAccess)) {
        // errno is read before the stream is reset, since closing could change it.
        const std::string reason = std::strerror(errno);
        FStream.reset();
        throw EExeAffixException("Kann Datei " + FileName + " nicht öffnen. " + reason);
    }
    try {
        FHeaderPos = FindHeader();
        // Without a header, write access turns the file into a container: an empty header is
        // appended at the file's end. Read-only access fails instead.
        if (FHeaderPos < 0) {
            if (!WriteAccess) Raise(16001);
            FHeaderPos = FStream->Size();
            FCount = 0;
            FTotal = 0;
            WriteHeader();
            return;
        }
        // A header whose count or total cannot be true is refused before anything trusts it.
        const int64_t fileSize = FStream->Size();
        // Every record has at least its header, so FCount record headers must fit in FTotal, and
        // the record area must end inside the file.
        if (FCount < 0 || FTotal < 0 || RecordsEnd() > fileSize ||
            int64_t(FCount) * ExeAffixRecordHeaderSize > int64_t(FTotal))
            Raise(16005);
    } catch (...) {
        // Any failure leaves the object closed with its fields reset, so later calls fail in
        // RequireOpen instead of using a half-opened stream.
        FStream.reset();
        FHeaderPos = -1;
        FCount = FTotal = 0;
        throw;
    }
}

void TExeAffix::CloseFile() {
    // A creation in progress is undone first. If that throws, the state is still reset before the
    // exception goes on; the destructor swallows it.
    if (FCreating) {
        try {
            AbandonCreation();
        } catch (...) {
            FCreating = false;
            FStream.reset();
            FHeaderPos = -1;
            FCount = FTotal = 0;
            throw;
        }
    }
    FStream.reset();
    FHeaderPos = -1;
    FCount = FTotal = 0;
}

void TExeAffix::RequireOpen() const {
    if (!FStream) Raise(16001);
}

void TExeAffix::ReadAt(int64_t Pos, void* Buffer, int64_t Count) {
    try {
        // Stream errors become EExeAffixException, so callers of this unit deal with one exception
        // type.
        FStream->Seek(Pos, platform::soBeginning);
        FStream->ReadBuffer(Buffer, Count);
    } catch (const platform::EStreamError& e) {
        throw EExeAffixException(e.Message);
    }
}

void TExeAffix::WriteAt(int64_t Pos, const void* Buffer, int64_t Count) {
    try {
        FStream->Seek(Pos, platform::soBeginning);
        FStream->WriteBuffer(Buffer, Count);
    } catch (const platform::EStreamError& e) {
        throw EExeAffixException(e.Message);
    }
}

void TExeAffix::Damaged() const { Raise(16005); }

// The first match from the start of the file wins, and it sets FCount and FTotal from the bytes at
// offsets 37 and 41. Example with 32768-byte blocks: blocks start at 0, 32724, 65448 and so on; a
// header at 32750 is cut by the first block's end, but lies whole at offset 26 of the second.
int64_t TExeAffix::FindHeader() {
    const auto& fixed = FixedHeader();
    const int64_t size = FStream->Size();
    std::string block(ExeAffixSearchBlock, '\0');
    // Blocks of 32 KiB from the start, each overlapping the one before by 44 bytes, so a header
    // that a block boundary cuts lies whole inside the next block.
    for (int64_t start = 0; start < size; start += ExeAffixSearchBlock - kOverlap) {
        const int64_t len = std::min<int64_t>(ExeAffixSearchBlock, size - start);
        ReadAt(start, block.data(), len);
        const auto* b = reinterpret_cast<const uint8_t*>(block.data());
        for (int64_t i = 0; i + ExeAffixHeaderSize <= len; ++i) {
            // The cheap first-byte test skips most positions before the full 37-byte compare.
            if (b[i] != fixed[0] || std::memcmp(b + i, fixed.data(), fixed.size()) != 0) continue;
            FCount = GetI32(b + i + 37);
            FTotal = GetI32(b + i + 41);
            return start + i;
        }
        // Stops once a block has reached the end of the file, so the last overlap is not searched
        // again.
        if (start + len >= size) break;
    }
    return -1;
}

void TExeAffix::WriteHeader() {
    // The 45-byte header: the 37 fixed bytes, then the count at 37 and the total at 41. It is
    // rewritten whole each time.
    std::array<uint8_t, ExeAffixHeaderSize> h{};
    const auto& fixed = FixedHeader();
    std::memcpy(h.data(), fixed.data(), fixed.size());
    PutI32(h.data() + 37, FCount);
    PutI32(h.data() + 41, FTotal);
    WriteAt(FHeaderPos, h.data(), h.size());
}

TExeAffix::RecordHeader TExeAffix::ReadRecordHeader(int64_t Pos, std::string* Name) {
    RequireOpen();
    const int64_t fileSize = FStream->Size();
    // A position outside the file is the caller's error and is reported with the position; one
    // inside the file but beyond the record area counts as damage.
    if (Pos < RecordsStart() || Pos > fileSize - ExeAffixRecordHeaderSize)
        throw EExeAffixException(Text(16004) + std::to_string(Pos));
    if (Pos + ExeAffixRecordHeaderSize > RecordsEnd()) Damaged();
    std::array<uint8_t, ExeAffixRecordHeaderSize> b{};
    ReadAt(Pos, b.data(), b.size());
    RecordHeader h;
    // Fields at offsets 0, 1, 5, 9, 13 and 21, all little-endian; bit 1 of Flags marks chunked
    // data.
    h.Compressed = b[0];
    h.Size = GetI32(b.data() + 1);
    h.StoredSize = GetI32(b.data() + 5);
    h.NameLength = GetI32(b.data() + 9);
    h.Date = GetF64(b.data() + 13);
    h.Flags = GetI32(b.data() + 21);
    // Negative lengths are refused before RecordLength adds them up; otherwise a negative value
    // could make a record look as if it fits.
    if (h.Size < 0 || h.StoredSize < 0 || h.NameLength < 0 || h.NameLength > ExeAffixMaxNameLength) Damaged();
    // Header, name and data together must lie inside the area the container header claims.
    if (Pos + RecordLength(h) > RecordsEnd()) Damaged();
    // Raw data is stored as it is: both sizes must agree.
    if ((h.Flags & 1) == 0 && h.Compressed == 0 && h.Size != h.StoredSize) Damaged();
    if (Name) {
        std::string raw(size_t(h.NameLength), '\0');
        // The name is stored in code page 1252 and handed out as UTF-8.
        if (h.NameLength > 0) ReadAt(Pos + ExeAffixRecordHeaderSize, raw.data(), h.NameLength);
        *Name = platform::Cp1252ToUtf8(raw);
    }
    return h;
}

int64_t TExeAffix::RecordLength(const RecordHeader& h) const {
    return int64_t(ExeAffixRecordHeaderSize) + h.NameLength + h.StoredSize;
}

// Reading the header checks the record before the step, so a walk never jumps by an unchecked
// length.
int64_t TExeAffix::NextRecordPos(int64_t Pos) { return Pos + RecordLength(ReadRecordHeader(Pos, nullptr)); }

int64_t TExeAffix::CountedRecordPos(int64_t Pos) const {
    // The header counts a record here: it must lie in the record area, or the count is wrong.
    if (Pos < RecordsStart() || Pos + ExeAffixRecordHeaderSize > RecordsEnd()) Damaged();
    return Pos;
}

// ---- look-up ---------------------------------------------------------------------------------

void TExeAffix::StartEnumAffixes(const std::string& Mask, TEnumAffixData& Enum) {
    // Index is 1-based; Pos 0 means "not located yet", so the first EnumAffix looks the record up
    // by its index.
    Enum.Mask = Mask;
    Enum.Index = 1;
    Enum.Pos = 0;
}

bool TExeAffix::EnumAffix(TEnumAffixData& Enum, TAffixData& Data) {
    RequireOpen();
    // An index below 1 restarts the enumeration from the first record.
    if (Enum.Index < 1) {
        Enum.Index = 1;
        Enum.Pos = 0;
    }
    while (Enum.Index <= FCount) {
        if (Enum.Pos == 0) Enum.Pos = GetAffixDataPos(Enum.Index, 0);
        CountedRecordPos(Enum.Pos);
        std::string name;
        const RecordHeader h = ReadRecordHeader(Enum.Pos, &name);
        const int64_t pos = Enum.Pos;
        // Index and Pos move on before the mask test, so records that do not match are skipped
        // without a second walk.
        Enum.Pos += RecordLength(h);
        ++Enum.Index;
        if (MatchesMask(name, Enum.Mask)) {
            Data.Name = std::move(name);
            Data.Size = h.Size;
            Data.Date = h.Date;
            Data.Pos = pos;
            Data.StoredSize = h.StoredSize;
            // Data reports chunked records as compressed too, since both need inflating.
            Data.Compressed = h.Compressed != 0 || (h.Flags & 1) != 0;
            Data.Chunked = (h.Flags & 1) != 0;
            return true;
        }
    }
    // Once the enumeration is exhausted, Index is parked at INT32_MAX, so further calls return
    // false at once.
    Enum.Index = INT32_MAX;
    return false;
}

bool TExeAffix::AffixExists(const std::string& Name) { return GetAffixDataPos(Name, false) >= 0; }

// A linear walk over the counted records. Names compare without regard to case, and the first
// match in file order is returned.
int64_t TExeAffix::GetAffixDataPos(const std::string& Name, bool RaiseIfMissing) {
    RequireOpen();
    int64_t pos = RecordsStart();
    for (int32_t i = 1; i <= FCount; ++i) {
        std::string name;
        const RecordHeader h = ReadRecordHeader(CountedRecordPos(pos), &name);
        if (platform::AnsiSameText(name, Name)) return pos;
        pos += RecordLength(h);
    }
    if (RaiseIfMissing) throw EExeAffixException(platform::Format(Text(16002), {Name}));
    return -1;
}

int64_t TExeAffix::GetAffixDataPos(int32_t Index, int64_t StartPos) {
    RequireOpen();
    if (Index < 0 || Index > FCount) throw EExeAffixException(platform::Format(Text(16003), {Index}));
    // Index 0 stands for the host file itself, identified by the header position.
    if (Index == 0) return FHeaderPos;
    // With a known StartPos, the next record is taken from there and Index only has to be in
    // range.
    if (StartPos != 0) return NextRecordPos(StartPos);
    int64_t pos = RecordsStart();
    // Example: index 3 walks over records 1 and 2 and checks that a third one is counted.
    for (int32_t i = 1; i < Index; ++i) pos = NextRecordPos(CountedRecordPos(pos));
    return CountedRecordPos(pos);
}

TAffixData TExeAffix::GetAffixData(const std::string& Name) {
    return GetAffixDataByPos(GetAffixDataPos(Name, true));
}

TAffixData TExeAffix::GetAffixData(int32_t Index, int64_t StartPos) {
    return GetAffixDataByPos(GetAffixDataPos(Index, StartPos));
}

TAffixData TExeAffix::GetAffixDataByPos(int64_t Pos) {
    RequireOpen();
    TAffixData d;
    if (Pos == FHeaderPos) {
        // The host file itself.
        d.Name = FFileName;
        const int64_t size = FStream->Size();
        // The host file's size is clamped to INT32_MAX, since the field is 32-bit.
        d.Size = d.StoredSize = int32_t(std::min<int64_t>(size, INT32_MAX));
        d.Pos = FHeaderPos;
        d.Compressed = false;
        const platform::THostFileInfo st = platform::OpenFileInfo(FStream->Handle());
        if (st.Exists) {
            std::tm tm{};
            const std::time_t when = std::time_t(st.ModifiedSec);
            localtime_r(&when, &tm);
            // The date comes from the open file's modification time, converted like NowAsDateTime.
            d.Date = LocalTmToDateTime(tm, st.ModifiedNsec / 1e9);
        }
        return d;
    }
    const RecordHeader h = ReadRecordHeader(Pos, &d.Name);
    d.Size = h.Size;
    d.Date = h.Date;
    d.Pos = Pos;
    d.StoredSize = h.StoredSize;
    d.Compressed = h.Compressed != 0 || (h.Flags & 1) != 0;
    d.Chunked = (h.Flags & 1) != 0;
    return d;
}

// ---- reading ---------------------------------------------------------------------------------

bool TExeAffix::ReadAffix(const std::string& Name, std::string& Buffer) {
    return ReadAffixByPos(GetAffixDataPos(Name, true), Buffer);
}

bool TExeAffix::ReadAffix(int32_t Index, int64_t StartPos, std::string& Buffer) {
    return ReadAffixByPos(GetAffixDataPos(Index, StartPos), Buffer);
}

bool TExeAffix::ReadAffixByPos(int64_t Pos, std::string& Buffer) {
    RequireOpen();
    Buffer.clear();
    if (Pos == FHeaderPos) {
        // The host file is everything before the header. If that is more than a 32-bit size can
        // hold, the call returns false.
        if (FHeaderPos > INT32_MAX) return false;
        Buffer.resize(size_t(FHeaderPos));
        if (FHeaderPos > 0) ReadAt(0, Buffer.data(), FHeaderPos);
        return true;
    }
    RecordHeader h;
    try {
        // The two kinds of header failure are told apart: a position outside the records is thrown
        // again, while damage inside them returns false.
        h = ReadRecordHeader(Pos, nullptr);
    } catch (const EExeAffixException&) {
        // A position outside the records is the caller's mistake; an unusable record is false.
        const int64_t fileSize = FStream->Size();
        if (Pos < RecordsStart() || Pos > fileSize - ExeAffixRecordHeaderSize) throw;
        return false;
    }
    const int64_t dataPos = Pos + ExeAffixRecordHeaderSize + h.NameLength;
    std::string out;
    if ((h.Flags & 1) != 0) {
        // A sequence of [length][zlib stream] chunks of at most 65536 bytes each.
        out.reserve(ReserveFor(h.Size, h.StoredSize));
        std::string chunk;
        int64_t done = 0;
        while (done < h.StoredSize) {
            if (h.StoredSize - done < 4) Damaged();
            uint8_t lenBytes[4];
            ReadAt(dataPos + done, lenBytes, 4);
            const int32_t len = GetI32(lenBytes);
            done += 4;
            if (len < 0 || len > h.StoredSize - done) Damaged();
            chunk.resize(size_t(len));
            if (len > 0) ReadAt(dataPos + done, chunk.data(), len);
            done += len;
            // No chunk holds more than 65536 bytes, and none may go past the record's size.
            const size_t limit = std::min(size_t(h.Size), out.size() + size_t(ExeAffixChunkSize));
            if (!InflateAppend(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), out, limit))
                Raise(16007);
            // The callback gets stored bytes consumed and bytes produced; returning false cancels
            // the read, which returns false with an empty Buffer.
            if (OnReadAffix && !OnReadAffix(this, int32_t(done), h.StoredSize, int32_t(out.size()), h.Size)) {
                Buffer.clear();
                return false;
            }
        }
        // The chunks together must produce exactly the recorded size, neither less nor more.
        if (int64_t(out.size()) != h.Size) Raise(16007);
    } else if (h.Compressed != 0) {
        std::string stored(size_t(h.StoredSize), '\0');
        if (h.StoredSize > 0) ReadAt(dataPos, stored.data(), h.StoredSize);
        out.reserve(ReserveFor(h.Size, h.StoredSize));
        // A single zlib stream for the whole data, limited to the recorded size and required to
        // reach it exactly.
        if (!InflateAppend(reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), out, size_t(h.Size)) ||
            int64_t(out.size()) != h.Size)
            Raise(16007);
    } else {
        out.resize(size_t(h.StoredSize));
        if (h.StoredSize > 0) ReadAt(dataPos, out.data(), h.StoredSize);
    }
    Buffer = std::move(out);
    return true;
}

// ---- writing ---------------------------------------------------------------------------------

bool TExeAffix::NameUsable(const std::string& Name, std::string& Cp1252Name) {
    // Wildcard characters are refused because enumeration matches names against masks. A name that
    // cannot be converted to code page 1252 throws; the length limit applies to the converted
    // bytes.
    if (Name.find_first_of("*?") != std::string::npos) return false;
    try {
        Cp1252Name = platform::Utf8ToCp1252(Name, "Affix-Name");
    } catch (const platform::Exception& e) {
        throw EExeAffixException(e.Message);
    }
    return Cp1252Name.size() <= size_t(ExeAffixMaxNameLength);
}

// Refuses when the file is closed or read-only, or while another creation runs. Under eadDeny an
// existing name refuses; under eadReplace every record with that name is deleted; any other
// setting keeps the old record, and lookups by name then find the first one in file order.
bool TExeAffix::PrepareCreation(const std::string& Name, std::string& Cp1252Name) {
    if (!FStream || !FWriteAccess || FCreating) return false;
    if (!NameUsable(Name, Cp1252Name)) return false;
    if (AffixExists(Name)) {
        if (Duplicates == eadDeny) return false;
        if (Duplicates == eadReplace)
            for (int64_t pos = GetAffixDataPos(Name, false); pos >= 0; pos = GetAffixDataPos(Name, false))
                DeleteAffixByPos(pos);
    }
    return true;
}

std::string TExeAffix::ReadTail() {
    const int64_t end = RecordsEnd();
    const int64_t size = FStream->Size();
    // The bytes after the record area are held in memory, because a new record is written over
    // them and they must follow it afterwards.
    std::string tail(size_t(std::max<int64_t>(0, size - end)), '\0');
    if (!tail.empty()) ReadAt(end, tail.data(), int64_t(tail.size()));
    return tail;
}

void TExeAffix::WriteRecordHeader(int64_t Pos, const RecordHeader& h) {
    std::array<uint8_t, ExeAffixRecordHeaderSize> b{};
    b[0] = h.Compressed;
    PutI32(b.data() + 1, h.Size);
    PutI32(b.data() + 5, h.StoredSize);
    PutI32(b.data() + 9, h.NameLength);
    PutF64(b.data() + 13, h.Date);
    PutI32(b.data() + 21, h.Flags);
    WriteAt(Pos, b.data(), b.size());
}

// The header is rewritten only after record and tail are in place, so a failure before this point
// leaves the old count and total in the file.
void TExeAffix::AppendRecordCounts(int64_t RecordLength) {
    FCount += 1;
    FTotal = int32_t(FTotal + RecordLength);
    WriteHeader();
}

bool TExeAffix::CreateAffix(const std::string& Name, const void* Data, int32_t Size, bool Compress) {
    std::string name;
    // Size 0 with null data is allowed and makes an empty record.
    if (Size < 0 || (Size > 0 && !Data)) return false;
    if (!PrepareCreation(Name, name)) return false;
    std::string packed;
    const void* stored = Data;
    int64_t storedSize = Size;
    if (Compress) {
        packed = ::qel::Compress(Data, size_t(Size), Compression);
        stored = packed.data();
        storedSize = int64_t(packed.size());
    }
    const int64_t length = ExeAffixRecordHeaderSize + int64_t(name.size()) + storedSize;
    // The limits are checked before anything is written, so a refusal leaves the file unchanged.
    if (storedSize > INT32_MAX || int64_t(FTotal) + length > INT32_MAX) return false;
    const std::string tail = ReadTail();
    RecordHeader h;
    h.Compressed = Compress ? 1 : 0;
    h.Size = Size;
    h.StoredSize = int32_t(storedSize);
    h.NameLength = int32_t(name.size());
    h.Date = NowAsDateTime();
    h.Flags = 0;
    // Record, name and data, then the bytes that followed the records.
    const int64_t pos = RecordsEnd();
    WriteRecordHeader(pos, h);
    WriteAt(pos + ExeAffixRecordHeaderSize, name.data(), int64_t(name.size()));
    if (storedSize > 0) WriteAt(pos + ExeAffixRecordHeaderSize + int64_t(name.size()), stored, storedSize);
    // The saved tail moves back by exactly the new record's length.
    if (!tail.empty()) WriteAt(pos + length, tail.data(), int64_t(tail.size()));
    AppendRecordCounts(length);
    return true;
}

bool TExeAffix::CreateAffix(const std::string& Name, bool Compress) {
    std::string name;
    if (!PrepareCreation(Name, name)) return false;
    // The tail and the old length are saved so that AbandonCreation can put the file back as it
    // was.
    FSavedTail = ReadTail();
    FOldFileSize = FStream->Size();
    FCreatePos = RecordsEnd();
    FCreateCompress = Compress;
    FCreateHeader = RecordHeader{};
    FCreateHeader.Compressed = Compress ? 1 : 0;
    // Compressed piecewise data is always chunked, so the reader can inflate it chunk by chunk.
    FCreateHeader.Flags = Compress ? 1 : 0;
    FCreateHeader.NameLength = int32_t(name.size());
    FCreateHeader.Date = NowAsDateTime();
    FCreateBuffer.clear();
    FCreateBuffer.reserve(ExeAffixChunkSize);
    FCreateSize = FCreateStored = 0;
    FCreating = true;
    try {
        // The header goes out with zero sizes now and is rewritten with the real ones in
        // EndCreateAffix.
        WriteRecordHeader(FCreatePos, FCreateHeader);
        WriteAt(FCreatePos + ExeAffixRecordHeaderSize, name.data(), int64_t(name.size()));
    } catch (...) {
        AbandonCreation();
        throw;
    }
    FCreateWritePos = FCreatePos + ExeAffixRecordHeaderSize + int64_t(name.size());
    return true;
}

void TExeAffix::FlushChunk() {
    const std::string packed = ::qel::Compress(FCreateBuffer.data(), FCreateBuffer.size(), Compression);
    uint8_t len[4];
    // Each chunk is a 4-byte length followed by its zlib stream; both count towards StoredSize.
    PutI32(len, int32_t(packed.size()));
    WriteAt(FCreateWritePos, len, 4);
    WriteAt(FCreateWritePos + 4, packed.data(), int64_t(packed.size()));
    FCreateWritePos += 4 + int64_t(packed.size());
    FCreateStored += 4 + int64_t(packed.size());
    FCreateBuffer.clear();
}

void TExeAffix::ContinueCreateAffix(const void* Data, int32_t Count) {
    if (!FCreating) throw EExeAffixException("Es wird kein Affix erstellt.");
    if (Count <= 0) return;
    try {
        FCreateSize += Count;
        if (FCreateSize > INT32_MAX) Damaged();
        const auto* p = static_cast<const char*>(Data);
        if (!FCreateCompress) {
            // Uncompressed data goes straight to the file over the old tail, which is held in
            // FSavedTail.
            WriteAt(FCreateWritePos, p, Count);
            FCreateWritePos += Count;
            FCreateStored += Count;
            return;
        }
        int32_t left = Count;
        while (left > 0) {
            // Example: 100000 bytes into an empty buffer: 65536 are taken and flushed at once, and
            // the remaining 34464 wait in the buffer.
            const int32_t take = std::min<int32_t>(left, ExeAffixChunkSize - int32_t(FCreateBuffer.size()));
            FCreateBuffer.append(p, size_t(take));
            p += take;
            left -= take;
            if (FCreateBuffer.size() == size_t(ExeAffixChunkSize)) FlushChunk();
        }
    } catch (...) {
        // Any failure ends the whole creation and restores the file, so no half-written record
        // stays.
        AbandonCreation();
        throw;
    }
}

bool TExeAffix::EndCreateAffix() {
    if (!FCreating) return false;
    try {
        // The last, partial chunk is compressed only now.
        if (FCreateCompress && !FCreateBuffer.empty()) FlushChunk();
        const int64_t length = ExeAffixRecordHeaderSize + FCreateHeader.NameLength + FCreateStored;
        // An oversized record is dropped and the file restored; the call returns false instead of
        // throwing.
        if (FCreateStored > INT32_MAX || int64_t(FTotal) + length > INT32_MAX) {
            AbandonCreation();
            return false;
        }
        // The saved tail goes directly after the new data, where it belongs.
        if (!FSavedTail.empty()) WriteAt(FCreateWritePos, FSavedTail.data(), int64_t(FSavedTail.size()));
        FCreateHeader.Size = int32_t(FCreateSize);
        FCreateHeader.StoredSize = int32_t(FCreateStored);
        WriteRecordHeader(FCreatePos, FCreateHeader);
        FCreating = false;
        FSavedTail.clear();
        FCreateBuffer.clear();
        AppendRecordCounts(length);
    } catch (...) {
        // After FCreating is cleared the record is complete, so a later failure in writing the
        // counts does not abandon it.
        if (FCreating) AbandonCreation();
        throw;
    }
    return true;
}

void TExeAffix::AbandonCreation() {
    // The file goes back to what it was: the tail where it was, the old length.
    FCreating = false;
    FCreateBuffer.clear();
    std::string tail;
    tail.swap(FSavedTail);
    // The record started where the tail began, so writing the tail back at FCreatePos returns it
    // to its place.
    if (!tail.empty()) WriteAt(FCreatePos, tail.data(), int64_t(tail.size()));
    try {
        FStream->SetSize(FOldFileSize);
    } catch (const platform::Exception&) {
        Raise(16006);
    }
}

// ---- deleting --------------------------------------------------------------------------------

bool TExeAffix::DeleteAffix(const std::string& Name) {
    RequireOpen();
    if (!FWriteAccess || FCreating) return false;
    // A name that is missing throws rather than returning false.
    return DeleteAffixByPos(GetAffixDataPos(Name, true));
}

bool TExeAffix::DeleteAffix(int32_t Index, int64_t StartPos) {
    RequireOpen();
    if (!FWriteAccess || FCreating) return false;
    const int64_t pos = GetAffixDataPos(Index, StartPos);
    // Index 0 is the host file, which cannot be deleted.
    if (pos == FHeaderPos) return false;
    return DeleteAffixByPos(pos);
}

bool TExeAffix::DeleteAffixByPos(int64_t Pos) {
    RequireOpen();
    if (!FWriteAccess || FCreating || Pos == FHeaderPos) return false;
    // Only the start of a record may be cut out; anything else would tear records apart.
    int64_t pos = RecordsStart();
    bool found = false;
    // Walks record starts from the first record; the loop stops once it has passed Pos.
    for (int32_t i = 1; i <= FCount && pos <= Pos; ++i) {
        if (pos == Pos) {
            found = true;
            break;
        }
        pos = NextRecordPos(CountedRecordPos(pos));
    }
    if (!found) throw EExeAffixException(Text(16004) + std::to_string(Pos));
    const int64_t length = RecordLength(ReadRecordHeader(Pos, nullptr));
    const int64_t size = FStream->Size();
    // Everything behind the record (later records and trailing bytes) moves down over it.
    std::string buf(1 << 16, '\0');
    // The data is copied front to back in 64 KiB pieces; the target always lies below the source,
    // so no byte is overwritten before it has been read.
    for (int64_t from = Pos + length; from < size;) {
        const int64_t n = std::min<int64_t>(int64_t(buf.size()), size - from);
        ReadAt(from, buf.data(), n);
        WriteAt(from - length, buf.data(), n);
        from += n;
    }
    try {
        FStream->SetSize(size - length);
    } catch (const platform::Exception&) {
        Raise(16006);
    }
    // Count and total shrink by the removed record, and the header records them.
    FCount -= 1;
    FTotal = int32_t(FTotal - length);
    WriteHeader();
    return true;
}

// ---- whole files -----------------------------------------------------------------------------

void TExeAffix::AddFile(const std::string& FileName, bool Compress, const std::string& AffixName) {
    const std::string failure = "Fehler beim Hinzufügen von " + FileName;
    // Without an affix name, the file's last path component is used.
    const std::string name = AffixName.empty() ? LastComponent(FileName) : AffixName;
    std::unique_ptr<platform::TFileStream> src;
    int64_t size = 0;
    std::string whole;  // the source read at once when it is this very file
    bool inMemory = false;
    try {
        src = std::make_unique<platform::TFileStream>(FileName, platform::fmOpenRead | platform::fmShareDenyNone);
        size = src->Size();
        // When the source is the container itself, appending the affix would change it while it is
        // read, so it is read whole into memory first.
        inMemory = FStream && platform::SameOpenFile(src->Handle(), FStream->Handle());
        if (inMemory && size <= INT32_MAX) {
            // Writing the affix changes this file while it is read: take it as it is now.
            whole.resize(size_t(size));
            src->Seek(0, platform::soBeginning);
            src->ReadBuffer(whole.data(), size);
        }
    } catch (const platform::Exception& e) {
        throw EExeAffixException(failure + ": " + e.Message);
    }
    if (size > INT32_MAX) throw EExeAffixException(failure);
    if (!CreateAffix(name, Compress)) throw EExeAffixException(failure);
    try {
        std::string buf(inMemory ? 0 : ExeAffixChunkSize, '\0');
        int64_t done = 0;
        while (done < size) {
            // The data is fed in pieces of at most ExeAffixChunkSize bytes, so a disk file is
            // never held whole in memory.
            const int64_t want = std::min<int64_t>(ExeAffixChunkSize, size - done);
            if (inMemory) {
                ContinueCreateAffix(whole.data() + done, int32_t(want));
            } else {
                src->Seek(done, platform::soBeginning);
                src->ReadBuffer(buf.data(), want);
                ContinueCreateAffix(buf.data(), int32_t(want));
            }
            done += want;
        }
    } catch (const platform::Exception& e) {
        // A failed read ends the creation and restores the container before the error is reported.
        if (FCreating) AbandonCreation();
        throw EExeAffixException(failure + ": " + e.Message);
    }
    if (!EndCreateAffix()) throw EExeAffixException(failure);
}

// ---- the library's container ------------------------------------------------------------------

void SaveAffix(const std::string& ContainerFile, const std::string& AffixName, const std::string& DestFile) {
    // The container is opened read-only; it closes when `affix` goes out of scope.
    TExeAffix affix(nullptr, ContainerFile, false);
    const int64_t pos = affix.GetAffixDataPos(AffixName, true);
    std::string data;
    bool ok = false;
    try {
        ok = affix.ReadAffixByPos(pos, data);
    } catch (const platform::Exception& e) {
        throw platform::Exception(Text(15052) + " (" + e.Message + ")");
    }
    if (ok) {
        try {
            platform::WriteFileBytes(DestFile, data);
        } catch (const platform::Exception& e) {
            // A half-written file would be taken for the real one next time.
            platform::DeleteFile(DestFile);
            throw platform::Exception(Text(15052) + " (" + e.Message + ")");
        }
    }
    // An unusable record, read as false, gives the message without details, and no destination
    // file is written.
    if (!ok) throw platform::Exception(Text(15052));
}

}  // namespace qel
