// The uninstall information file: encoding of its header and records in Windows-1252, and the
// bounded reader that checks them. One description of each record's fields serves both ways.
#include "family/UninstallInfo.h"

#include <algorithm>
#include <cstring>

#include "platform/Paths.h"
#include "platform/Text.h"

namespace qel {

namespace {

// The maker's notice: two blanks and 30 characters, 32 bytes in all.
constexpr char HeaderNotice[] = "  QEL Installer Uninstall Data  ";
static_assert(sizeof(HeaderNotice) - 1 == 32, "the header's fixed text has 32 bytes");

// Appends fields; refuses what the layout cannot hold.
class TFieldWriter {
public:
    std::string Out;
    void U8(uint8_t v) { Out += char(v); }
    void U16(uint16_t v) {
        Out += char(v & 0xFF);
        Out += char(v >> 8);
    }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) Out += char((v >> (8 * i)) & 0xFF);
    }
    void I32(int32_t v) { U32(uint32_t(v)); }
    void Str(std::string_view utf8) {
        std::string cp;
        size_t bad = 0;
        if (!platform::TryUtf8ToCp1252(utf8, cp, &bad))
            throw EUninstallInfoError("Der Text \"" + std::string(utf8) + "\" enthält an Position " +
                                      std::to_string(bad + 1) +
                                      " ein Zeichen, das in der Deinstallationsinformation (Windows-1252) nicht "
                                      "gespeichert werden kann.");
        if (cp.size() > 0xFFFF)
            throw EUninstallInfoError("Ein Text der Deinstallationsinformation ist länger als 65535 Zeichen.");
        U16(uint16_t(cp.size()));
        Out += cp;
    }
    // 32-bit size and the bytes.
    void Blob(const std::string& bytes) {
        if (bytes.size() > 0x7FFFFFFF)
            throw EUninstallInfoError("Ein Registry-Wert ist zu groß für die Deinstallationsinformation.");
        U32(uint32_t(bytes.size()));
        Out += bytes;
    }
    template <class E> void Byte(const E& v) { U8(uint8_t(v)); }
    void Three() { U8(3); }
    void UnknownOldKind(int kind) {
        throw EUninstallInfoError("Unbekannte Art eines alten Registry-Werts: " + std::to_string(kind));
    }
};

// Reads fields from a window of bytes; after the first field that does not fit, every further
// read does nothing (the record is cut short), and a value the layout forbids marks it damaged.
class TFieldReader {
public:
    explicit TFieldReader(std::string_view data, size_t pos = 0) : FData(data), FPos(pos) {}
    size_t Pos() const { return FPos; }
    bool AtEnd() const { return FPos >= FData.size(); }
    bool Short = false;  // a field reached past the end of the data
    std::string Bad;     // why the record is unusable ("" when it is not)
    bool Ok() const { return !Short && Bad.empty(); }

    bool Take(size_t n) {
        if (!Ok() || FData.size() - FPos < n) {
            if (Bad.empty()) Short = true;
            return false;
        }
        return true;
    }
    void U8(uint8_t& v) {
        if (Take(1)) v = uint8_t(FData[FPos++]);
    }
    void U32(uint32_t& v) {
        if (!Take(4)) return;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(FData[FPos + size_t(i)])) << (8 * i);
        FPos += 4;
    }
    void I32(int32_t& v) {
        uint32_t u = 0;
        U32(u);
        v = int32_t(u);
    }
    void Raw(size_t n, std::string& out) {
        if (!Take(n)) return;
        out.assign(FData.substr(FPos, n));
        FPos += n;
    }
    void Str(std::string& out) {
        if (!Take(2)) return;
        const size_t n = size_t(uint8_t(FData[FPos])) | size_t(uint8_t(FData[FPos + 1])) << 8;
        FPos += 2;
        std::string raw;
        Raw(n, raw);
        if (Ok()) out = platform::Cp1252ToUtf8(raw);
    }
    void Blob(std::string& out) {
        uint32_t n = 0;
        U32(n);
        Raw(n, out);
    }
    template <class E> void Byte(E& v) {
        uint8_t b = 0;
        U8(b);
        v = E(b);
    }
    void Three() {
        uint8_t b = 0;
        U8(b);
        if (Ok() && b != 3) Bad = "Eintrag der Art 3 ohne den Wert 3 (" + std::to_string(b) + ")";
    }
    void UnknownOldKind(int kind) {
        if (Ok()) Bad = "unbekannte Art eines alten Registry-Werts (" + std::to_string(kind) + ")";
    }

private:
    std::string_view FData;
    size_t FPos;
};

// The fields behind the kind byte of every record kind, in file order: `io` is a TFieldWriter
// (R a const record) or a TFieldReader (R the record being filled). False for an unknown kind.
template <class IO, class R>
bool RecordFields(IO& io, R& r) {
    switch (r.Kind) {
    case urFolder:
    case urFile:
    case urUninstallKey:
    case urRunOnUninstall:
    case urDependenceWarning:
    case urJournalFileNew:
    case urJournalFolderNew:
        io.Str(r.Path);
        return true;
    case urBackup:
    case urJournalSaved:
    case urJournalMoved:
        io.Str(r.Path);
        io.Str(r.From);
        return true;
    case urReplaced:
        io.Three();
        return true;
    case urKeyCreated:
    case urJournalKeyBefore:
        io.U32(r.Root);
        io.Str(r.Key);
        if (r.Kind == urJournalKeyBefore) io.U32(r.ValueType);
        return true;
    case urValueCreated:
    case urValueChanged:
    case urJournalValueNew:
    case urJournalValueOld:
        io.U32(r.Root);
        io.Str(r.Key);
        io.Str(r.Name);
        if (r.Kind == urJournalValueOld) {
            io.U32(r.ValueType);
            io.Blob(r.Old.Bytes);
        } else if (r.Kind == urValueChanged) {
            io.Byte(r.Old.Kind);
            switch (r.Old.Kind) {
            case ovText: io.Str(r.Old.Text); break;
            case ovInteger: io.I32(r.Old.Integer); break;
            case ovBinary: io.Blob(r.Old.Bytes); break;
            case ovOther: break;
            default: io.UnknownOldKind(int(r.Old.Kind)); break;
            }
        }
        return true;
    }
    return false;
}

bool IsJournalKind(uint8_t kind) { return kind >= urJournalSaved; }

// What reading one record gave.
enum class TReadResult { Record, Short, Bad };

// Reads the record at the reader's position into r; on Bad, `why` says what is wrong.
TReadResult ReadRecord(TFieldReader& in, TUninstallRecord& r, bool journal, std::string& why) {
    uint8_t kind = 0;
    in.U8(kind);
    r = TUninstallRecord();
    r.Kind = TUninstallRecordKind(kind);
    if ((IsJournalKind(kind) && !journal) || !RecordFields(in, r)) {
        why = "unbekannte Art eines Eintrags (" + std::to_string(int(kind)) + ")";
        return TReadResult::Bad;
    }
    if (!in.Bad.empty()) {
        why = in.Bad;
        return TReadResult::Bad;
    }
    if (in.Short) {
        why = "Eintrag der Art " + std::to_string(int(kind)) + " endet vor dem Ende seiner Daten";
        return TReadResult::Short;
    }
    return TReadResult::Record;
}

// Reads the records in data[pos..] and hands each to onRecord. Stops at the first record that is
// unusable, or that is cut short when more data may follow (`atEnd` false): then `pos` is where
// that record begins and the result says Short, so the caller can read it again with more data.
TReadResult ReadRecords(std::string_view data, size_t& pos, int64_t baseOffset, bool journal, bool atEnd,
                        TUninstallInfo& info, const TUninstallRecordSink& onRecord) {
    TUninstallRecord r;
    while (pos < data.size()) {
        TFieldReader in(data, pos);
        std::string why;
        const TReadResult got = ReadRecord(in, r, journal, why);
        if (got == TReadResult::Short && !atEnd) return got;
        if (got != TReadResult::Record) {
            info.Error = why;
            info.ErrorOffset = baseOffset + int64_t(pos);
            info.Truncated = got == TReadResult::Short;
            return got;
        }
        pos = in.Pos();
        onRecord(std::move(r));
    }
    return TReadResult::Record;
}

bool HeaderMatches(std::string_view bytes) {
    static const std::string magic = std::string("UI INFO") + char(1) + char(0);
    return bytes.size() >= size_t(UninstallInfoHeaderSize) && bytes.substr(0, magic.size()) == magic;
}

TUninstallInfo NoHeader() {
    TUninstallInfo info;
    info.Error = "kein Kopf einer Deinstallationsinformation";
    info.ErrorOffset = 0;
    return info;
}

}  // namespace

std::string UninstallInfoHeader() { return std::string("UI INFO") + char(1) + char(0) + HeaderNotice; }

std::string EncodeUninstallRecord(const TUninstallRecord& r, bool journal) {
    TFieldWriter out;
    out.U8(r.Kind);
    if (IsJournalKind(r.Kind) && !journal)
        throw EUninstallInfoError("Ein Eintrag des Journals gehört nicht in die Deinstallationsinformation.");
    if (!RecordFields(out, r))
        throw EUninstallInfoError("Unbekannte Art eines Deinstallations-Eintrags: " + std::to_string(r.Kind));
    return out.Out;
}

// ---- writer ------------------------------------------------------------------------------------

void TUninstallInfoWriter::Append(const std::string& bytes) {
    FStream.Seek(0, platform::soEnd);
    FStream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

void TUninstallInfoWriter::Header() { Append(UninstallInfoHeader()); }

void TUninstallInfoWriter::Record(const TUninstallRecord& r) { Append(EncodeUninstallRecord(r)); }

void TUninstallInfoWriter::Text(TUninstallRecordKind kind, std::string_view text, std::string_view from) {
    TUninstallRecord r;
    r.Kind = kind;
    r.Path = text;
    r.From = from;
    Record(r);
}

void TUninstallInfoWriter::Value(TUninstallRecordKind kind, uint32_t root, std::string_view key,
                                 std::string_view name, const TOldValue& old) {
    TUninstallRecord r;
    r.Kind = kind;
    r.Root = root;
    r.Key = key;
    r.Name = name;
    r.Old = old;
    Record(r);
}

// ---- reader ------------------------------------------------------------------------------------

TUninstallInfo ReadUninstallRecords(std::string_view records, int64_t baseOffset, bool journal) {
    TUninstallInfo info;
    info.HeaderValid = true;
    size_t pos = 0;
    ReadRecords(records, pos, baseOffset, journal, true, info,
                [&](TUninstallRecord&& r) { info.Records.push_back(std::move(r)); });
    return info;
}

TUninstallInfo ReadUninstallInfo(std::string_view bytes) {
    if (!HeaderMatches(bytes)) return NoHeader();
    return ReadUninstallRecords(bytes.substr(size_t(UninstallInfoHeaderSize)));
}

std::string RunJournalFile(const std::string& packageName) {
    return platform::PrefixRoot() + "/journal/" + platform::AnsiLowerCase(packageName) + ".journal";
}

std::string SharedFilesLockFile() { return platform::PrefixRoot() + "/journal/uninstall.lock"; }

TUninstallInfo ReadJournal(std::string_view bytes) {
    if (!HeaderMatches(bytes)) return NoHeader();
    return ReadUninstallRecords(bytes.substr(size_t(UninstallInfoHeaderSize)), UninstallInfoHeaderSize, true);
}

TUninstallInfo ReadUninstallInfo(platform::TStream& file, const TUninstallRecordSink& onRecord) {
    file.SetPosition(0);
    std::string window(size_t(UninstallInfoHeaderSize), '\0');
    const int64_t got = file.Read(window.data(), UninstallInfoHeaderSize);
    window.resize(size_t(std::max<int64_t>(got, 0)));
    if (!HeaderMatches(window)) return NoHeader();
    TUninstallInfo info;
    info.HeaderValid = true;
    // The records in windows of 64 KiB; a record that reaches past the window's end is read again
    // at the start of the next one, and one larger than the window doubles it.
    int64_t offset = UninstallInfoHeaderSize;
    size_t want = 65536;
    bool end = false;
    window.clear();
    for (;;) {
        while (window.size() < want && !end) {
            const size_t had = window.size();
            window.resize(want);
            const int64_t n = file.Read(window.data() + had, int64_t(want - had));
            window.resize(had + size_t(std::max<int64_t>(n, 0)));
            if (n <= 0) end = true;
        }
        size_t pos = 0;
        const TReadResult r = ReadRecords(window, pos, offset, false, end, info, onRecord);
        if (r == TReadResult::Bad || end || !info.Error.empty()) return info;
        window.erase(0, pos);
        offset += int64_t(pos);
        if (pos == 0) want *= 2;  // one record fills the whole window
    }
}

TUninstallInfo CheckUninstallInfo(platform::TStream& file) {
    return ReadUninstallInfo(file, [](TUninstallRecord&&) {});
}

}  // namespace qel
