// The install package payload: reading the header and mask, temporary mask files, checking the
// file data, and writing packages (see PackageFormat.h).
#include "family/PackageFormat.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <charconv>
#include <ctime>

#include "family/Decompress.h"
#include "platform/FileSystem.h"
#include "platform/HostFiles.h"
#include "platform/Paths.h"
#include "tools/QELTools_Crc.h"

namespace qel {

namespace {

// Assembles four bytes lowest first, the package's byte order: the bytes 10 00 00 00 give 16.
uint32_t GetLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The inverse of GetLE32: writes the lowest byte first, so GetLE32 on the result gives v back.
void PutLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// memcpy reinterprets the four bytes as a float without breaking aliasing rules; the static_assert
// stops the build where float is not 4 bytes wide.
float FloatFromBits(uint32_t bits) {
    float f;
    static_assert(sizeof f == 4);
    std::memcpy(&f, &bits, 4);
    return f;
}

// Gives the raw IEEE bits of the compression rate so PutLE32 can store it like any other header
// field.
uint32_t BitsFromFloat(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

std::string Num(int64_t v) { return std::to_string(v); }


}  // namespace

// ---- reading -----------------------------------------------------------------------------------

TPackageHeader ReadPackageHeader(platform::TStream& f) {
    TPackageHeader h;
    // The file must hold at least the 12-byte header and the 4-byte trailer (16 bytes); a shorter
    // file is refused before anything is read.
    h.FileSize = f.Size();
    if (h.FileSize < PackageHeaderSize + PackageTrailerSize)
        throw EPackageError("Die Datei ist mit " + Num(h.FileSize) + " Bytes zu kurz für ein Package.");
    uint8_t b[PackageHeaderSize];
    f.Seek(h.FileSize - PackageTrailerSize, platform::soBeginning);
    f.ReadBuffer(b, PackageTrailerSize);
    // The trailer is read into the header buffer (12 bytes, enough for 4) and taken as signed, so
    // a stored value of 2^31 or more turns negative and is refused below.
    h.Position = int32_t(GetLE32(b));
    // The header must end at or before the trailer. With 100 bytes the trailer starts at 96:
    // position 84 ends the header at 96 and passes, position 85 ends it at 97 and is refused.
    if (h.Position < 0 || int64_t(h.Position) + PackageHeaderSize > h.FileSize - PackageTrailerSize)
        throw EPackageError("Die Package-Position " + Num(h.Position) + " liegt außerhalb der Datei (" +
                            Num(h.FileSize) + " Bytes).");
    f.Seek(h.Position, platform::soBeginning);
    f.ReadBuffer(b, PackageHeaderSize);
    h.MaskSize = int32_t(GetLE32(b));
    h.MaskCRC = GetLE32(b + 4);
    h.ComprRate = FloatFromBits(GetLE32(b + 8));
    // MaskSize is tested for a negative value first, so DataStart() is only compared for a size
    // that makes sense; a mask of 0 bytes is allowed.
    if (h.MaskSize < 0 || h.DataStart() > h.FileSize - PackageTrailerSize)
        throw EPackageError("Die Größe der Maske (" + Num(h.MaskSize) + " Bytes) passt nicht in die Datei (" +
                            Num(h.FileSize) + " Bytes).");
    // This runs after the fit test, so a huge size in a small file is reported as not fitting the
    // file rather than as too large.
    if (h.MaskSize > MaxMaskSize)
        throw EPackageError("Die Maske ist mit " + Num(h.MaskSize) + " Bytes größer als erlaubt (" +
                            Num(MaxMaskSize) + " Bytes).");
    // The stream is left behind the 12 header bytes, at the mask's first byte.
    return h;
}

std::string ReadPackageMask(platform::TStream& f, const TPackageHeader& h) {
    std::string mask(size_t(h.MaskSize), '\0');
    // Seeks itself instead of trusting where the stream was left, so it works after other reads.
    f.Seek(int64_t(h.Position) + PackageHeaderSize, platform::soBeginning);
    // An empty mask skips the read; the stream is still left at the start of the compressed data
    // by the seek.
    if (h.MaskSize > 0) f.ReadBuffer(mask.data(), h.MaskSize);
    return mask;
}

bool MaskIsText(std::string_view bytes) {
    size_t controls = 0;
    for (unsigned char c : bytes) {
        // One NUL byte anywhere refuses the mask at once, whatever the rest holds.
        if (c == 0) return false;
        // Only bytes below 0x20 count; DEL and bytes of 0x80 and above are ordinary text in
        // Windows-1252.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != 26) ++controls;
    }
    // Compared by multiplying, with no division: 100 bytes with 5 controls give 100 <= 100 and
    // pass, with 6 give 120 > 100 and fail. An empty mask gives 0 <= 0 and counts as text.
    return controls * MaskControlShare <= bytes.size();
}

void CheckMaskIsText(std::string_view bytes) {
    if (!MaskIsText(bytes)) throw EPackageError("Die Maske des Packages ist kein Text.");
}

std::string CurrentStampText() {
    // The DOS time is printed as an unsigned 32-bit decimal, so the stamp is never shown as a
    // negative number.
    return std::to_string(uint32_t(platform::UnixTimeToFileDate(std::time(nullptr))));
}

std::string CreateStampedTempFile(const std::string& tempDir, const std::string& stamp, const std::string& suffix,
                                  std::string_view bytes) {
    for (int n = 0; n < 10000; ++n) {
        // The first try uses the bare stamp and later tries add "_n": for stamp "S" and suffix
        // ".ini" the names are S.ini, S_1.ini, S_2.ini and so on.
        std::string name = tempDir + stamp + (n ? "_" + std::to_string(n) : std::string()) + suffix;
        std::string host = platform::ToHostPath(name);
        bool taken = false;
        std::string reason;
        const int fd = platform::CreateNewHostFile(host, taken, reason);
        if (fd < 0) {
            // Only a name that already exists moves on to the next try; any other failure to
            // create stops the loop with the reason.
            if (taken) continue;
            throw platform::EFCreateError("Kann Datei " + name + " nicht erstellen. " + reason);
        }
        bool ok = platform::WriteOpenFile(fd, bytes, &reason);
        // The file is closed even after a failed write; the close's reason is only asked for when
        // the write worked, so the write's reason is kept.
        if (!platform::CloseOpenFile(fd, ok ? &reason : nullptr)) ok = false;
        if (!ok) {
            // The failed file is removed, so no empty or partial temporary file is left under the
            // name.
            platform::DeleteHostFile(host);
            throw platform::EFCreateError("Kann Datei " + name + " nicht schreiben. " + reason);
        }
        return name;
    }
    // Reached only when all 10000 names were taken.
    throw platform::EFCreateError("Kann keine Datei " + tempDir + stamp + "_*" + suffix + " erstellen.");
}

std::unique_ptr<TDecompressionStream> OpenPackageData(platform::TStream& packageFile) {
    const int64_t at = packageFile.Position();
    // The compressed bytes run from the current position up to the trailer, which is not part of
    // them.
    const int64_t available = packageFile.Size() - PackageTrailerSize - at;
    // Puts the stream back at the position read before Size(), so the inflate starts at that byte.
    packageFile.Seek(at, platform::soBeginning);
    if (at < 0 || available < 0) throw EPackageError("Die komprimierten Daten liegen außerhalb der Datei.");
    return std::make_unique<TDecompressionStream>(packageFile, available);
}

void CheckPackageData(platform::TStream& f, const TPackageHeader& h, int64_t total) {
    f.Seek(h.DataStart(), platform::soBeginning);
    TDecompressionStream d(f, h.DataAvailable());
    // A forward seek by total inflates and discards that many bytes, so a corrupt stream or one
    // that holds fewer bytes raises here.
    d.Seek(total, platform::soCurrent);
}

// ---- sums over the mask's numbered keys -------------------------------------------------------------

int64_t SumNumbered(const platform::TMemIniFile& ini, std::string_view section, std::string_view prefix, int32_t count) {
    // A count of zero or less sums nothing and skips the walk over the keys.
    if (count <= 0) return 0;
    int64_t sum = 0;
    ini.ForEachKey(
        section,
        [&](std::string_view name, std::string_view value) {
            // The name must be longer than the prefix, so the bare prefix has no index; the prefix
            // is compared by SameText.
            if (name.size() <= prefix.size() || !platform::SameText(name.substr(0, prefix.size()), prefix)) return;
            const std::string_view digits = name.substr(prefix.size());
            // Only the index's own decimal form names the key (prefix + "7", not prefix + "07").
            if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return;
            // Names such as prefix + "3a" are not numbered keys and are skipped.
            if (digits.find_first_not_of("0123456789") != std::string_view::npos) return;
            int64_t i = 0;
            // At most ten digits always fit an int64_t, so from_chars cannot overflow here.
            std::from_chars(digits.data(), digits.data() + digits.size(), i);
            // Only indexes below count add: with count 3, prefix + "0" to prefix + "2" count and
            // prefix + "3" is skipped.
            if (i >= count) return;
            // An integer as the INI object reads it: 2^31 .. 2^32-1 modulo 2^32, else 0.
            int64_t v;
            if (!platform::IniTextToInt(value, v) || v > int64_t(UINT32_MAX) || v < int64_t(INT32_MIN)) return;
            // Folds into int32: "4294967295" adds -1, "-5" adds -5, "7" adds 7.
            sum += int32_t(uint32_t(v));
        },
        true);
    return sum;
}

// ---- writing -----------------------------------------------------------------------------------

std::string DefaultPackageStub() {
    // The shell reads a script a line at a time; every way through ends in exec or exit before
    // the payload, so the payload is never read as commands.
    return "#!/bin/sh\n"
           "# QEL install package: starts the installer with this file. The package data follows.\n"
           "# The installer: QEL_INSTALLER, else the prefix's C:\\Windows\\QELInstaller.exe, else PATH.\n"
           "p=$0\n"
           "case $p in /*) ;; *) p=$(pwd)/$p ;; esac\n"
           "r=${QEL_ROOT:-${HOME:-}/.qel}\n"
           "if [ -n \"${QEL_INSTALLER:-}\" ]; then\n"
           "  i=$QEL_INSTALLER\n"
           "  if [ ! -x \"$i\" ]; then\n"
           "    echo \"QEL-Installer nicht gefunden: QEL_INSTALLER nennt $i, das ist kein ausführbares "
           "Programm.\" >&2\n"
           "    exit 127\n"
           "  fi\n"
           "elif [ -x \"$r/drive_c/Windows/QELInstaller.exe\" ]; then\n"
           "  i=$r/drive_c/Windows/QELInstaller.exe\n"
           "elif i=$(command -v QELInstaller 2>/dev/null); then\n"
           "  :\n"
           "else\n"
           "  echo \"QEL-Installer nicht gefunden: QEL_INSTALLER ist nicht gesetzt, "
           "$r/drive_c/Windows/QELInstaller.exe fehlt (qel prefix init legt ihn an) und "
           "QELInstaller ist nicht im PATH.\" >&2\n"
           "  exit 127\n"
           "fi\n"
           "exec \"$i\" \"$p\" \"$@\"\n"
           "exit 127\n";
}

namespace {

// The temporary output file: removed unless Keep() was called.
class TTempOutput {
public:
    // The names tried are hostOut + ".part", then ".part1", ".part2" and so on; the file is
    // created empty and closed at once, to be opened again by WritePackage.
    explicit TTempOutput(const std::string& hostOut) {
        for (int n = 0; n < 10000; ++n) {
            std::string name = hostOut + ".part" + (n ? std::to_string(n) : std::string());
            bool taken = false;
            std::string reason;
            const int fd = platform::CreateNewHostFile(name, taken, reason);
            if (fd < 0) {
                if (taken) continue;
                throw platform::EFCreateError("Kann Datei " + name + " nicht erstellen. " + reason);
            }
            platform::CloseOpenFile(fd);
            FName = name;
            return;
        }
        throw platform::EFCreateError("Kann keine Datei " + hostOut + ".part* erstellen.");
    }
    ~TTempOutput() {
        // Any exception that leaves WritePackage before Keep() therefore removes the temporary
        // file.
        if (!FName.empty()) platform::DeleteHostFile(FName);
    }
    TTempOutput(const TTempOutput&) = delete;
    TTempOutput& operator=(const TTempOutput&) = delete;
    const std::string& Name() const { return FName; }
    // Clearing the name leaves nothing for the destructor to delete once the file has been renamed
    // into place.
    void Keep() { FName.clear(); }

private:
    std::string FName;
};

// Writes to the package file and keeps it within the 2 GiB limit (the trailer included).
class TPackageSink {
public:
    explicit TPackageSink(platform::TFileStream& f) : FFile(f) {}
    void Write(const void* p, int64_t n) {
        // Room for the 4-byte trailer is kept back: the data may take up to 2147483643 bytes, so
        // with 2147483640 written a write of 4 raises. This also keeps the stub size, which
        // becomes the package position, within int32.
        if (FWritten + n > int64_t(INT32_MAX) - PackageTrailerSize)
            throw EPackageError("Das Package würde größer als 2 GiB (die Grenze des Formats).");
        FFile.WriteBuffer(p, n);
        FWritten += n;
    }
    int64_t Written() const { return FWritten; }

private:
    platform::TFileStream& FFile;
    int64_t FWritten = 0;
};

struct TDeflater {
    // Zero-initialised, so zalloc, zfree and opaque are null and deflateInit uses zlib's own
    // allocator.
    z_stream z{};
    explicit TDeflater(int level) {
        if (deflateInit(&z, level) != Z_OK) throw EPackageError("Die Komprimierung kann nicht beginnen.");
    }
    // deflateEnd runs on every path out of WritePackage, thrown or not.
    ~TDeflater() { deflateEnd(&z); }
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;
};

}  // namespace

TPackResult WritePackage(const std::string& outFile, const std::string& stubFile, std::string_view mask,
                         const std::vector<TPackFile>& files, int level) {
    // Only zlib's levels 0 to 9; zlib's default level -1 is refused too.
    if (level < 0 || level > 9) throw EPackageError("Die Kompressionsstufe " + Num(level) + " liegt nicht in 0 bis 9.");
    if (mask.size() > size_t(MaxMaskSize))
        throw EPackageError("Die Maske ist mit " + Num(int64_t(mask.size())) + " Bytes größer als erlaubt (" +
                            Num(MaxMaskSize) + " Bytes).");
    TPackResult res;
    const std::string hostOut = platform::ToHostPath(outFile);
    TTempOutput temp(hostOut);
    {
        // The inner block closes the stream before the file is made executable and renamed.
        platform::TFileStream out(temp.Name(), platform::fmOpenReadWrite | platform::fmShareExclusive);
        TPackageSink sink(out);
        std::vector<uint8_t> in(65536), buf(65536);

        // The stub.
        if (stubFile.empty()) {
            std::string stub = DefaultPackageStub();
            sink.Write(stub.data(), int64_t(stub.size()));
        } else {
            platform::TFileStream stub(stubFile, platform::fmOpenRead | platform::fmShareDenyWrite);
            for (;;) {
                int64_t n = stub.Read(in.data(), int64_t(in.size()));
                // A negative count from Read is a read error; zero ends the stub.
                if (n < 0) throw platform::EReadError("Kann Datei " + stubFile + " nicht lesen.");
                if (n == 0) break;
                sink.Write(in.data(), n);
            }
        }
        res.StubSize = sink.Written();
        // The header follows the stub at once, so the package position is the stub's size.
        const int32_t position = int32_t(res.StubSize);

        // The header (the compression rate is filled in at the end) and the mask.
        res.MaskCRC = CRC32(mask.data(), uint32_t(mask.size()));
        uint8_t head[PackageHeaderSize];
        PutLE32(head, uint32_t(mask.size()));
        PutLE32(head + 4, res.MaskCRC);
        // A zero placeholder for the rate; the real value is written over it once the sizes are
        // known.
        PutLE32(head + 8, 0);
        sink.Write(head, PackageHeaderSize);
        sink.Write(mask.data(), int64_t(mask.size()));

        // The files, one zlib stream.
        TDeflater d(level);
        // Calls deflate until it leaves room in the buffer, which means it has no more output
        // waiting; with Z_FINISH it goes on until Z_STREAM_END. All output passes the sink, so the
        // size limit covers the compressed data.
        auto pump = [&](int flush) {
            int r;
            do {
                d.z.next_out = buf.data();
                d.z.avail_out = uInt(buf.size());
                r = deflate(&d.z, flush);
                if (r == Z_STREAM_ERROR) throw EPackageError("Die Komprimierung ist fehlgeschlagen.");
                int64_t made = int64_t(buf.size() - d.z.avail_out);
                sink.Write(buf.data(), made);
                res.Compressed += made;
            } while (d.z.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
        };
        for (const TPackFile& file : files) {
            platform::TFileStream src(file.FileName, platform::fmOpenRead | platform::fmShareDenyWrite);
            int64_t left = file.Size;
            while (left > 0) {
                int64_t want = std::min<int64_t>(left, int64_t(in.size()));
                int64_t n = src.Read(in.data(), want);
                // Exactly the size recorded in the file list is read; a short read means the file
                // shrank since it was listed.
                if (n != want)
                    throw EPackageError(file.Entry + ": die Datei " + file.FileName +
                                        " ist kürzer geworden, während das Package geschrieben wurde.");
                d.z.next_in = in.data();
                d.z.avail_in = uInt(n);
                pump(Z_NO_FLUSH);
                left -= n;
                res.Uncompressed += n;
            }
            uint8_t extra;
            // One more byte after the recorded size means the file grew; its extra bytes would not
            // belong to any entry.
            if (src.Read(&extra, 1) == 1)
                throw EPackageError(file.Entry + ": die Datei " + file.FileName +
                                    " ist größer geworden, während das Package geschrieben wurde.");
        }
        // With no input left, Z_FINISH writes out what is pending and ends the stream with its
        // checksum.
        d.z.next_in = nullptr;
        d.z.avail_in = 0;
        pump(Z_FINISH);

        // The trailing position, then the compression rate in the header.
        uint8_t tail[PackageTrailerSize];
        PutLE32(tail, uint32_t(position));
        // Written with the file stream directly, not through the sink, whose limit already kept
        // room for these 4 bytes.
        out.WriteBuffer(tail, PackageTrailerSize);
        res.PackageSize = sink.Written() + PackageTrailerSize;
        // 250 compressed bytes from 1000 give 25.0; a package with no file bytes gets 0 instead of
        // a division by zero.
        res.ComprRate = res.Uncompressed > 0 ? float(100.0 * double(res.Compressed) / double(res.Uncompressed)) : 0.0f;
        PutLE32(head + 8, BitsFromFloat(res.ComprRate));
        // position + 8 is the rate field of the header written above.
        out.Seek(int64_t(position) + 8, platform::soBeginning);
        out.WriteBuffer(head + 8, 4);
        out.Flush();
    }
    // Executable, so the default stub starts the installer when the package is run.
    platform::SetHostFileExecutable(temp.Name());
    if (!platform::MoveFile(temp.Name(), hostOut, true))
        throw platform::EFCreateError("Kann Datei " + outFile + " nicht anlegen. " +
                                      platform::SysErrorMessage(platform::GetLastError()));
    // Only after a rename that worked is the temporary name kept; on failure the destructor
    // removes it.
    temp.Keep();
    return res;
}

}  // namespace qel
