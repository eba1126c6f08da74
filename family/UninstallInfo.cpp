// The uninstall information file: encoding of its header and records in Windows-1252, and the
// bounded reader that checks them.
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

void PutU8(std::string& out, uint8_t v) { out += char(v); }
void PutU16(std::string& out, uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
}
void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

void PutString(std::string& out, std::string_view utf8) {
    std::string cp;
    size_t bad = 0;
    if (!platform::TryUtf8ToCp1252(utf8, cp, &bad))
        throw EUninstallInfoError("Der Text \"" + std::string(utf8) + "\" enthält an Position " + std::to_string(bad + 1) +
                                  " ein Zeichen, das in der Deinstallationsinformation (Windows-1252) nicht "
                                  "gespeichert werden kann.");
    if (cp.size() > 0xFFFF)
        throw EUninstallInfoError("Ein Text der Deinstallationsinformation ist länger als 65535 Zeichen.");
    PutU16(out, uint16_t(cp.size()));
    out += cp;
}

// A bounded cursor over the bytes being read.
class TCursor {
public:
    TCursor(std::string_view data) : FData(data) {}
    size_t Pos() const { return FPos; }
    bool AtEnd() const { return FPos >= FData.size(); }
    bool U8(uint8_t& v) {
        if (FData.size() - FPos < 1) return false;
        v = uint8_t(FData[FPos++]);
        return true;
    }
    bool U16(uint16_t& v) {
        if (FData.size() - FPos < 2) return false;
        v = uint16_t(uint8_t(FData[FPos]) | uint16_t(uint8_t(FData[FPos + 1])) << 8);
        FPos += 2;
        return true;
    }
    bool U32(uint32_t& v) {
        if (FData.size() - FPos < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(FData[FPos + size_t(i)])) << (8 * i);
        FPos += 4;
        return true;
    }
    bool Bytes(size_t n, std::string& out) {
        if (FData.size() - FPos < n) return false;
        out.assign(FData.substr(FPos, n));
        FPos += n;
        return true;
    }
    bool String(std::string& out) {
        uint16_t n;
        std::string raw;
        if (!U16(n) || !Bytes(n, raw)) return false;
        out = platform::Cp1252ToUtf8(raw);
        return true;
    }

private:
    std::string_view FData;
    size_t FPos = 0;
};

}  // namespace

std::string UninstallInfoHeader() {
    std::string h = "UI INFO";
    PutU8(h, 1);
    PutU8(h, 0);
    h += HeaderNotice;
    return h;
}

std::string EncodeUninstallRecord(const TUninstallRecord& r, bool journal) {
    std::string out;
    PutU8(out, r.Kind);
    if (r.Kind >= urJournalSaved && !journal)
        throw EUninstallInfoError("Ein Eintrag des Journals gehört nicht in die Deinstallationsinformation.");
    switch (r.Kind) {
        case urJournalFileNew:
        case urJournalFolderNew:
            PutString(out, r.Path);
            break;
        case urJournalSaved:
        case urJournalMoved:
            PutString(out, r.Path);
            PutString(out, r.From);
            break;
        case urJournalValueNew:
            PutU32(out, r.Root);
            PutString(out, r.Key);
            PutString(out, r.Name);
            break;
        case urJournalValueOld:
            PutU32(out, r.Root);
            PutString(out, r.Key);
            PutString(out, r.Name);
            PutU32(out, r.ValueType);
            if (r.Old.Bytes.size() > 0x7FFFFFFF) throw EUninstallInfoError("Ein Registry-Wert ist zu groß für das Journal.");
            PutU32(out, uint32_t(r.Old.Bytes.size()));
            out += r.Old.Bytes;
            break;
        case urJournalKeyBefore:
            PutU32(out, r.Root);
            PutString(out, r.Key);
            PutU32(out, r.ValueType);
            break;
        case urFolder:
        case urFile:
        case urUninstallKey:
        case urRunOnUninstall:
        case urDependenceWarning:
            PutString(out, r.Path);
            break;
        case urBackup:
            PutString(out, r.Path);
            PutString(out, r.From);
            break;
        case urReplaced:
            PutU8(out, 3);
            break;
        case urKeyCreated:
            PutU32(out, r.Root);
            PutString(out, r.Key);
            break;
        case urValueCreated:
            PutU32(out, r.Root);
            PutString(out, r.Key);
            PutString(out, r.Name);
            break;
        case urValueChanged:
            PutU32(out, r.Root);
            PutString(out, r.Key);
            PutString(out, r.Name);
            PutU8(out, r.Old.Kind);
            switch (r.Old.Kind) {
                case ovText: PutString(out, r.Old.Text); break;
                case ovInteger: PutU32(out, uint32_t(r.Old.Integer)); break;
                case ovBinary:
                    if (r.Old.Bytes.size() > 0x7FFFFFFF)
                        throw EUninstallInfoError("Ein alter Registry-Wert ist zu groß für die Deinstallationsinformation.");
                    PutU32(out, uint32_t(r.Old.Bytes.size()));
                    out += r.Old.Bytes;
                    break;
                case ovOther: break;
                default: throw EUninstallInfoError("Unbekannte Art eines alten Registry-Werts: " + std::to_string(r.Old.Kind));
            }
            break;
        default:
            throw EUninstallInfoError("Unbekannte Art eines Deinstallations-Eintrags: " + std::to_string(r.Kind));
    }
    return out;
}

// ---- writer ------------------------------------------------------------------------------------

void TUninstallInfoWriter::Append(const std::string& bytes) {
    FStream.Seek(0, platform::soEnd);
    FStream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

void TUninstallInfoWriter::Header() { Append(UninstallInfoHeader()); }

void TUninstallInfoWriter::Record(const TUninstallRecord& r) { Append(EncodeUninstallRecord(r)); }

void TUninstallInfoWriter::Folder(std::string_view path) {
    TUninstallRecord r;
    r.Kind = urFolder;
    r.Path = path;
    Record(r);
}
void TUninstallInfoWriter::File(std::string_view path) {
    TUninstallRecord r;
    r.Kind = urFile;
    r.Path = path;
    Record(r);
}
void TUninstallInfoWriter::Backup(std::string_view backupPath, std::string_view fromPath) {
    TUninstallRecord r;
    r.Kind = urBackup;
    r.Path = backupPath;
    r.From = fromPath;
    Record(r);
}
void TUninstallInfoWriter::Replaced() {
    TUninstallRecord r;
    r.Kind = urReplaced;
    Record(r);
}
void TUninstallInfoWriter::KeyCreated(uint32_t root, std::string_view key) {
    TUninstallRecord r;
    r.Kind = urKeyCreated;
    r.Root = root;
    r.Key = key;
    Record(r);
}
void TUninstallInfoWriter::ValueCreated(uint32_t root, std::string_view key, std::string_view name) {
    TUninstallRecord r;
    r.Kind = urValueCreated;
    r.Root = root;
    r.Key = key;
    r.Name = name;
    Record(r);
}
void TUninstallInfoWriter::ValueChanged(uint32_t root, std::string_view key, std::string_view name,
                                        const TOldValue& old) {
    TUninstallRecord r;
    r.Kind = urValueChanged;
    r.Root = root;
    r.Key = key;
    r.Name = name;
    r.Old = old;
    Record(r);
}
void TUninstallInfoWriter::UninstallKey(std::string_view name) {
    TUninstallRecord r;
    r.Kind = urUninstallKey;
    r.Path = name;
    Record(r);
}
void TUninstallInfoWriter::RunOnUninstall(std::string_view file) {
    TUninstallRecord r;
    r.Kind = urRunOnUninstall;
    r.Path = file;
    Record(r);
}
void TUninstallInfoWriter::DependenceWarning(std::string_view question) {
    TUninstallRecord r;
    r.Kind = urDependenceWarning;
    r.Path = question;
    Record(r);
}

// ---- reader ------------------------------------------------------------------------------------

TUninstallInfo ReadUninstallRecords(std::string_view records, int64_t baseOffset, bool journal) {
    TUninstallInfo info;
    info.HeaderValid = true;
    TCursor c(records);
    auto fail = [&](size_t at, const std::string& why) {
        info.Error = why;
        info.ErrorOffset = baseOffset + int64_t(at);
    };
    while (!c.AtEnd()) {
        const size_t start = c.Pos();
        uint8_t kind = 0;
        c.U8(kind);
        TUninstallRecord r;
        r.Kind = TUninstallRecordKind(kind);
        bool ok = true;
        if (kind >= urJournalSaved && !journal) kind = 255;  // unknown outside a journal
        switch (kind) {
            case urJournalFileNew:
            case urJournalFolderNew:
                ok = c.String(r.Path);
                break;
            case urJournalSaved:
            case urJournalMoved:
                ok = c.String(r.Path) && c.String(r.From);
                break;
            case urJournalValueNew:
                ok = c.U32(r.Root) && c.String(r.Key) && c.String(r.Name);
                break;
            case urJournalValueOld: {
                uint32_t n = 0;
                ok = c.U32(r.Root) && c.String(r.Key) && c.String(r.Name) && c.U32(r.ValueType) && c.U32(n) &&
                     c.Bytes(n, r.Old.Bytes);
                break;
            }
            case urJournalKeyBefore:
                ok = c.U32(r.Root) && c.String(r.Key) && c.U32(r.ValueType);
                break;
            case urFolder:
            case urFile:
            case urUninstallKey:
            case urRunOnUninstall:
            case urDependenceWarning:
                ok = c.String(r.Path);
                break;
            case urBackup:
                ok = c.String(r.Path) && c.String(r.From);
                break;
            case urReplaced: {
                uint8_t three = 0;
                ok = c.U8(three);
                if (ok && three != 3) {
                    fail(start, "Eintrag der Art 3 ohne den Wert 3 (" + std::to_string(three) + ")");
                    return info;
                }
                break;
            }
            case urKeyCreated:
                ok = c.U32(r.Root) && c.String(r.Key);
                break;
            case urValueCreated:
                ok = c.U32(r.Root) && c.String(r.Key) && c.String(r.Name);
                break;
            case urValueChanged: {
                uint8_t oldKind = 0;
                ok = c.U32(r.Root) && c.String(r.Key) && c.String(r.Name) && c.U8(oldKind);
                if (!ok) break;
                r.Old.Kind = TOldValueKind(oldKind);
                switch (oldKind) {
                    case ovText: ok = c.String(r.Old.Text); break;
                    case ovInteger: {
                        uint32_t v = 0;
                        ok = c.U32(v);
                        r.Old.Integer = int32_t(v);
                        break;
                    }
                    case ovBinary: {
                        uint32_t n = 0;
                        ok = c.U32(n) && c.Bytes(n, r.Old.Bytes);
                        break;
                    }
                    case ovOther: break;
                    default:
                        fail(start, "unbekannte Art eines alten Registry-Werts (" + std::to_string(oldKind) + ")");
                        return info;
                }
                break;
            }
            default:
                fail(start, "unbekannte Art eines Eintrags (" + std::to_string(int(r.Kind)) + ")");
                return info;
        }
        if (!ok) {
            fail(start, "Eintrag der Art " + std::to_string(kind) + " endet vor dem Ende seiner Daten");
            info.Truncated = true;
            return info;
        }
        info.Records.push_back(std::move(r));
    }
    return info;
}

TUninstallInfo ReadUninstallInfo(std::string_view bytes) {
    static const std::string magic = std::string("UI INFO") + char(1) + char(0);
    if (bytes.size() < size_t(UninstallInfoHeaderSize) || bytes.substr(0, magic.size()) != magic) {
        TUninstallInfo info;
        info.Error = "kein Kopf einer Deinstallationsinformation";
        info.ErrorOffset = 0;
        return info;
    }
    return ReadUninstallRecords(bytes.substr(size_t(UninstallInfoHeaderSize)));
}

std::string RunJournalFile(const std::string& packageName) {
    return platform::PrefixRoot() + "/journal/" + platform::AnsiLowerCase(packageName) + ".journal";
}

TUninstallInfo ReadJournal(std::string_view bytes) {
    const TUninstallInfo head = ReadUninstallInfo(bytes.substr(0, std::min(bytes.size(), size_t(UninstallInfoHeaderSize))));
    if (!head.HeaderValid) return head;
    return ReadUninstallRecords(bytes.substr(size_t(UninstallInfoHeaderSize)), UninstallInfoHeaderSize, true);
}

TUninstallInfo CheckUninstallInfo(platform::TStream& file) {
    file.SetPosition(0);
    std::string window(size_t(UninstallInfoHeaderSize), '\0');
    const int64_t got = file.Read(window.data(), UninstallInfoHeaderSize);
    window.resize(size_t(std::max<int64_t>(got, 0)));
    TUninstallInfo info = ReadUninstallInfo(window);
    if (!info.Error.empty() && !info.Truncated) return info;  // no header
    info = TUninstallInfo();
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
        if (window.empty()) return info;
        TUninstallInfo part = ReadUninstallRecords(window, offset);
        if (part.Error.empty()) {
            offset += int64_t(window.size());
            window.clear();
            if (end) return info;
            continue;
        }
        if (!part.Truncated || end) {
            part.Records.clear();
            return part;
        }
        const size_t used = size_t(part.ErrorOffset - offset);
        window.erase(0, used);
        offset += int64_t(used);
        if (used == 0) want *= 2;
    }
}

}  // namespace qel
