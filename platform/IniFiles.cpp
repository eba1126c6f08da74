// TMemIniFile: an INI file read whole into memory, kept as one text arena with hash indexes on the
// section and key names.
#include "platform/IniFiles.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/SysUtils.h"
#include "platform/Text.h"

namespace platform {

namespace {

constexpr uint32_t kNotFound = UINT32_MAX;

// ---- names without regard to case ------------------------------------------------------------

// A hash of the name folded as SameText folds it (ASCII letters), well mixed in the low bits.
uint64_t FoldHash(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        if (c >= 'A' && c <= 'Z') c += 32;
        h = (h ^ c) * 1099511628211ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

// The hash table works on any vector of named items; `nameOf(pos)` gives the name of item pos.
template <class Index, class NameOf>
uint32_t IndexFind(const Index& ix, std::string_view name, uint64_t hash, NameOf nameOf) {
    if (ix.slots.empty()) return kNotFound;
    const size_t mask = ix.slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const uint32_t v = ix.slots[i];
        if (v == 0) return kNotFound;
        if (SameText(nameOf(v - 1), name)) return v - 1;
    }
}

// An empty table with room for n items (a power of two, at most three quarters full).
template <class Index>
void IndexReset(Index& ix, size_t n) {
    ix.used = 0;
    if (n == 0) {
        std::vector<uint32_t>().swap(ix.slots);
        return;
    }
    size_t cap = 8;
    while (cap * 3 < n * 4) cap *= 2;
    std::vector<uint32_t>(cap, 0).swap(ix.slots);
}

template <class Index>
void IndexPlace(Index& ix, uint32_t pos, uint64_t hash) {
    const size_t mask = ix.slots.size() - 1;
    size_t i = hash & mask;
    while (ix.slots[i]) i = (i + 1) & mask;
    ix.slots[i] = pos + 1;
}

// Adds item pos, whose name the table does not hold yet.
template <class Index, class NameOf>
void IndexInsert(Index& ix, uint32_t pos, uint64_t hash, NameOf nameOf) {
    if ((size_t(ix.used) + 1) * 4 > ix.slots.size() * 3) {
        std::vector<uint32_t> old = std::move(ix.slots);
        const uint32_t used = ix.used;
        IndexReset(ix, std::max<size_t>(old.size() * 3 / 4 * 2, 6));  // twice the slots, at least 8
        for (uint32_t v : old)
            if (v) IndexPlace(ix, v - 1, FoldHash(nameOf(v - 1)));
        ix.used = used;
    }
    IndexPlace(ix, pos, hash);
    ++ix.used;
}

// The slot holding item pos (which the table holds).
template <class Index>
size_t IndexSlotOf(const Index& ix, uint32_t pos, uint64_t hash) {
    const size_t mask = ix.slots.size() - 1;
    size_t i = hash & mask;
    while (ix.slots[i] != pos + 1) i = (i + 1) & mask;
    return i;
}

// Removes item pos; the items behind it in its probe run move up, so no tombstones are needed.
template <class Index, class NameOf>
void IndexErase(Index& ix, uint32_t pos, uint64_t hash, NameOf nameOf) {
    const size_t mask = ix.slots.size() - 1;
    size_t i = IndexSlotOf(ix, pos, hash);
    ix.slots[i] = 0;
    --ix.used;
    for (size_t j = (i + 1) & mask; ix.slots[j]; j = (j + 1) & mask) {
        const size_t home = FoldHash(nameOf(ix.slots[j] - 1)) & mask;
        // The item at j stays when its home lies cyclically in (i, j].
        const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (stays) continue;
        ix.slots[i] = ix.slots[j];
        ix.slots[j] = 0;
        i = j;
    }
}

// ---- lines ---------------------------------------------------------------------------------------

std::string_view TrimView(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && uint8_t(s[b]) <= ' ') ++b;
    while (e > b && uint8_t(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// Calls f(line) for every line of the text (ended by CR LF, LF or CR), trimmed, leaving out empty
// lines and comments.
template <class F>
void ForEachLine(std::string_view text, F f) {
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        size_t e = i;
        while (e < n && text[e] != '\r' && text[e] != '\n') ++e;
        std::string_view line = TrimView(text.substr(i, e - i));
        if (!line.empty() && line[0] != ';') f(line);
        if (e + 1 < n && text[e] == '\r' && text[e + 1] == '\n') ++e;
        i = e + 1;
    }
}

// A line (trimmed, not empty): a section header or a key.
struct TLine {
    bool section;
    std::string_view name, value;
};

TLine ParseLine(std::string_view line) {
    if (line[0] == '[' && line.back() == ']' && line.size() >= 2)
        return {true, TrimView(line.substr(1, line.size() - 2)), {}};
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return {false, line, {}};
    std::string_view value = TrimView(line.substr(eq + 1));
    // A value in matching quotes loses them, as the framework's INI reader does.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return {false, TrimView(line.substr(0, eq)), value};
}

// The whole file in a string allocated once at the file's size (a file that grows meanwhile is
// read to its end all the same).
std::string ReadWholeFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead | fmShareDenyNone);
    const int64_t size = f.Size();
    std::string data(size_t(std::max<int64_t>(size, 0)), '\0');
    size_t got = 0;
    while (got < data.size()) {
        const int64_t n = f.Read(data.data() + got, int64_t(data.size() - got));
        if (n < 0) throw EReadError("Lesefehler in " + fileName);
        if (n == 0) break;
        got += size_t(n);
    }
    data.resize(got);
    char buf[4096];
    for (int64_t n; (n = f.Read(buf, sizeof buf)) != 0;) {
        if (n < 0) throw EReadError("Lesefehler in " + fileName);
        data.append(buf, size_t(n));
    }
    return data;
}

// Windows-1252 to UTF-8 into a string allocated once at its final size, the raw bytes freed as
// soon as the text is converted.
std::string ConvertCp1252(std::string&& raw) {
    static const auto lengths = [] {
        std::array<uint8_t, 256> l{};
        for (int c = 0; c < 256; ++c) {
            const char ch = char(c);
            l[size_t(c)] = uint8_t(c < 0x80 ? 1 : Cp1252ToUtf8(std::string_view(&ch, 1)).size());
        }
        return l;
    }();
    size_t total = 0;
    for (unsigned char c : raw) total += lengths[c];
    if (total == raw.size()) return std::move(raw);  // nothing but ASCII
    std::string out;
    out.reserve(total);
    constexpr size_t kChunk = 64 * 1024;
    for (size_t i = 0; i < raw.size(); i += kChunk) out += Cp1252ToUtf8(std::string_view(raw).substr(i, kChunk));
    std::string().swap(raw);
    return out;
}

}  // namespace

// ---- file -----------------------------------------------------------------------------------------

TMemIniFile::TMemIniFile(std::string_view fileName, TIniEncoding encoding)
    : FFileName(fileName), FEncoding(encoding) {
    Rename(fileName, true);
}

void TMemIniFile::Rename(std::string_view fileName, bool reload) {
    FFileName = std::string(fileName);
    if (!reload) return;
    Clear();
    if (FFileName.empty()) return;
    std::string bytes;
    try {
        bytes = ReadWholeFile(FFileName);
    } catch (const EStreamError&) {
        return;  // a missing file reads as an empty INI
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    else if (FEncoding == TIniEncoding::Windows1252) bytes = ConvertCp1252(std::move(bytes));
    Load(std::move(bytes));
}

void TMemIniFile::Clear() {
    std::string().swap(FText);
    FGarbage = 0;
    std::vector<Section>().swap(FSections);
    FSectionIndex = NameIndex{};
    FErasedSections = 0;
}

void TMemIniFile::SetText(std::string_view text) { Load(std::string(text)); }

// The text becomes the arena; three passes over it: section headers are counted, then the
// sections made and their keys counted, then the keys stored, so every vector and table is
// allocated once at its final size.
void TMemIniFile::Load(std::string&& text) {
    Clear();
    if (text.size() >= kDeleted) throw Exception("Der INI-Text ist zu groß (4 GiB oder mehr).");
    FText = std::move(text);
    const std::string_view all(FText);
    auto offset = [&](std::string_view part) { return part.empty() ? 0u : uint32_t(part.data() - all.data()); };

    size_t headers = 0;
    ForEachLine(all, [&](std::string_view line) {
        if (line[0] == '[' && line.back() == ']' && line.size() >= 2) ++headers;
    });
    FSections.reserve(headers);
    IndexReset(FSectionIndex, headers);

    size_t live = 0;
    std::vector<uint32_t> counts;
    counts.reserve(headers);
    uint32_t cur = kNotFound;
    ForEachLine(all, [&](std::string_view line) {
        const TLine l = ParseLine(line);
        if (l.section) {
            cur = FindSection(l.name);
            if (cur == kNotFound) {
                cur = uint32_t(FSections.size());
                Section s;
                s.nameOff = offset(l.name);
                s.nameLen = uint32_t(l.name.size());
                FSections.push_back(std::move(s));
                IndexInsert(FSectionIndex, cur, FoldHash(l.name),
                            [&](uint32_t p) { return SectionName(FSections[p]); });
                counts.push_back(0);
                live += l.name.size();
            }
        } else if (cur != kNotFound) {
            ++counts[cur];
        }
    });
    for (size_t i = 0; i < FSections.size(); ++i) {
        FSections[i].keys.reserve(counts[i]);
        IndexReset(FSections[i].index, counts[i]);
    }
    std::vector<uint32_t>().swap(counts);

    cur = kNotFound;
    ForEachLine(all, [&](std::string_view line) {
        const TLine l = ParseLine(line);
        if (l.section) {
            cur = FindSection(l.name);
        } else if (cur != kNotFound) {
            AddKey(FSections[cur], Key{offset(l.name), uint32_t(l.name.size()), offset(l.value), uint32_t(l.value.size())});
            live += l.name.size() + l.value.size();
        }
    });
    FGarbage = FText.size() - live;
}

// ---- sections and keys ---------------------------------------------------------------------------

uint32_t TMemIniFile::FindSection(std::string_view name) const {
    return IndexFind(FSectionIndex, name, FoldHash(name), [&](uint32_t p) { return SectionName(FSections[p]); });
}

uint32_t TMemIniFile::AddSection(std::string_view name) {
    uint32_t i = FindSection(name);
    if (i != kNotFound) return i;
    i = uint32_t(FSections.size());
    Section s;
    s.nameLen = uint32_t(name.size());
    s.nameOff = Append(name);
    FSections.push_back(std::move(s));
    IndexInsert(FSectionIndex, i, FoldHash(name), [&](uint32_t p) { return SectionName(FSections[p]); });
    return i;
}

uint32_t TMemIniFile::FindKey(const Section& s, std::string_view ident) const {
    return IndexFind(s.index, ident, FoldHash(ident), [&](uint32_t p) { return KeyName(s.keys[p]); });
}

const TMemIniFile::Key* TMemIniFile::FindKey(std::string_view section, std::string_view ident) const {
    const uint32_t si = FindSection(section);
    if (si == kNotFound) return nullptr;
    const Section& s = FSections[si];
    const uint32_t k = FindKey(s, ident);
    return k == kNotFound ? nullptr : &s.keys[k];
}

// Appends a live key; the index gets it when no earlier live key has its name.
void TMemIniFile::AddKey(Section& s, const Key& k) {
    const uint32_t pos = uint32_t(s.keys.size());
    s.keys.push_back(k);
    ++s.live;
    const std::string_view name = KeyName(k);
    const uint64_t h = FoldHash(name);
    auto nameOf = [&](uint32_t p) { return KeyName(s.keys[p]); };
    if (IndexFind(s.index, name, h, nameOf) == kNotFound) IndexInsert(s.index, pos, h, nameOf);
    else ++s.hidden;
}

// Drops the deleted keys from the vector and indexes the rest anew.
void TMemIniFile::RebuildKeyIndex(Section& s) {
    std::vector<Key> all;
    all.swap(s.keys);
    const uint32_t n = s.live;
    s.keys.reserve(n);
    s.live = s.deleted = s.hidden = 0;
    IndexReset(s.index, n);
    for (const Key& k : all)
        if (k.nameLen != kDeleted) AddKey(s, k);
}

void TMemIniFile::CompactSections() {
    std::vector<Section> kept;
    kept.reserve(FSections.size() - FErasedSections);
    for (Section& s : FSections)
        if (!s.erased) kept.push_back(std::move(s));
    FSections = std::move(kept);
    FErasedSections = 0;
    IndexReset(FSectionIndex, FSections.size());
    for (uint32_t i = 0; i < FSections.size(); ++i)
        IndexPlace(FSectionIndex, i, FoldHash(SectionName(FSections[i])));
    FSectionIndex.used = uint32_t(FSections.size());
}

// Makes room for n more bytes in the arena (offsets are 32-bit): tidies it, or raises.
void TMemIniFile::EnsureRoom(size_t n) {
    if (FText.size() + n >= kDeleted) CompactText();
    if (FText.size() + n >= kDeleted) throw Exception("Der INI-Text ist zu groß (4 GiB oder mehr).");
}

// Adds text at the end of the arena and gives its offset.
uint32_t TMemIniFile::Append(std::string_view text) {
    EnsureRoom(text.size());
    const uint32_t off = uint32_t(FText.size());
    FText.append(text);
    return off;
}

// Copies the live names and values into a new arena of their size.
void TMemIniFile::CompactText() {
    std::string text;
    text.reserve(FText.size() - FGarbage);
    auto move = [&](uint32_t& off, uint32_t len) {
        const uint32_t to = uint32_t(text.size());
        text.append(FText, off, len);
        off = to;
    };
    for (Section& s : FSections) {
        if (s.erased) continue;
        move(s.nameOff, s.nameLen);
        for (Key& k : s.keys) {
            if (k.nameLen == kDeleted) continue;
            move(k.nameOff, k.nameLen);
            move(k.valueOff, k.valueLen);
        }
    }
    FText = std::move(text);
    FGarbage = 0;
}

void TMemIniFile::MaybeCompactText() {
    if (FGarbage > 64 * 1024 && FGarbage > FText.size() / 2) CompactText();
}

// ---- reading ---------------------------------------------------------------------------------------

std::string TMemIniFile::ReadString(std::string_view section, std::string_view ident, std::string_view def) const {
    const Key* k = FindKey(section, ident);
    return std::string(k ? KeyValue(*k) : def);
}

bool IniTextToInt(std::string_view text, int64_t& out) {
    const std::string_view s = TrimView(text);
    if (s.empty()) return false;
    int64_t v;
    if (!TryStrToInt64(s, v)) return false;
    out = v;
    return true;
}

int32_t TMemIniFile::ReadInteger(std::string_view section, std::string_view ident, int32_t def) const {
    const Key* k = FindKey(section, ident);
    if (!k) return def;
    int64_t v;
    if (!IniTextToInt(KeyValue(*k), v)) return def;
    if (v > int64_t(UINT32_MAX) || v < int64_t(INT32_MIN)) return def;
    return int32_t(uint32_t(v));
}
int64_t TMemIniFile::ReadInt64(std::string_view section, std::string_view ident, int64_t def) const {
    const Key* k = FindKey(section, ident);
    int64_t v;
    return k && IniTextToInt(KeyValue(*k), v) ? v : def;
}
bool TMemIniFile::ReadBool(std::string_view section, std::string_view ident, bool def) const {
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}
double TMemIniFile::ReadFloat(std::string_view section, std::string_view ident, double def) const {
    const Key* k = FindKey(section, ident);
    if (!k) return def;
    std::string s = StringReplaceAll(std::string(TrimView(KeyValue(*k))), ",", ".");
    if (s.empty()) return def;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    return end && *end == 0 ? v : def;
}

bool TMemIniFile::SectionExists(std::string_view section) const { return FindSection(section) != kNotFound; }
bool TMemIniFile::ValueExists(std::string_view section, std::string_view ident) const {
    return FindKey(section, ident) != nullptr;
}
void TMemIniFile::ReadSections(TStringList& out) const {
    out.Clear();
    for (const Section& s : FSections)
        if (!s.erased) out.Add(std::string(SectionName(s)));
}
void TMemIniFile::ReadSection(std::string_view section, TStringList& out) const {
    out.Clear();
    const uint32_t si = FindSection(section);
    if (si == kNotFound) return;
    for (const Key& k : FSections[si].keys)
        if (k.nameLen != kDeleted) out.Add(std::string(KeyName(k)));
}
void TMemIniFile::ReadSectionValues(std::string_view section, TStringList& out) const {
    out.Clear();
    const uint32_t si = FindSection(section);
    if (si == kNotFound) return;
    for (const Key& k : FSections[si].keys)
        if (k.nameLen != kDeleted) {
            std::string line;
            line.reserve(k.nameLen + 1 + k.valueLen);
            line.append(KeyName(k)).append("=").append(KeyValue(k));
            out.Add(line);
        }
}

int TMemIniFile::KeyCount(std::string_view section) const {
    const uint32_t si = FindSection(section);
    return si == kNotFound ? 0 : int(FSections[si].live);
}

void TMemIniFile::ForEachKey(std::string_view section,
                             const std::function<void(std::string_view, std::string_view)>& fn, bool distinct) const {
    const uint32_t si = FindSection(section);
    if (si == kNotFound) return;
    const Section& s = FSections[si];
    for (uint32_t p = 0; p < s.keys.size(); ++p) {
        const Key& k = s.keys[p];
        if (k.nameLen == kDeleted) continue;
        if (distinct && s.hidden && FindKey(s, KeyName(k)) != p) continue;
        fn(KeyName(k), KeyValue(k));
    }
}

// ---- writing -----------------------------------------------------------------------------------------

void TMemIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
    // Texts that are parts of the arena itself (names handed out by ForEachKey) are copied first,
    // since the arena may move while they are added.
    const auto inArena = [&](std::string_view t) {
        return !t.empty() && t.data() >= FText.data() && t.data() < FText.data() + FText.size();
    };
    if (inArena(section) || inArena(ident) || inArena(value)) {
        const std::string s(section), i(ident), v(value);
        WriteString(s, i, v);
        return;
    }
    const uint32_t si = AddSection(section);
    const uint32_t p = FindKey(FSections[si], ident);
    if (p != kNotFound) {
        const uint32_t off = Append(value);
        Key& k = FSections[si].keys[p];
        FGarbage += k.valueLen;
        k.valueOff = off;
        k.valueLen = uint32_t(value.size());
        MaybeCompactText();
        return;
    }
    // Room for both first, so tidying the arena cannot move the name once it is in.
    EnsureRoom(ident.size() + value.size());
    Key k{};
    k.nameLen = uint32_t(ident.size());
    k.valueLen = uint32_t(value.size());
    k.nameOff = Append(ident);
    k.valueOff = Append(value);
    AddKey(FSections[si], k);
}
void TMemIniFile::WriteInteger(std::string_view section, std::string_view ident, int64_t value) {
    WriteString(section, ident, std::to_string(value));
}
void TMemIniFile::WriteBool(std::string_view section, std::string_view ident, bool value) {
    WriteString(section, ident, value ? "1" : "0");
}

void TMemIniFile::EraseSection(std::string_view section) {
    const uint32_t si = FindSection(section);
    if (si == kNotFound) return;
    Section& s = FSections[si];
    IndexErase(FSectionIndex, si, FoldHash(SectionName(s)), [&](uint32_t p) { return SectionName(FSections[p]); });
    FGarbage += s.nameLen;
    for (const Key& k : s.keys)
        if (k.nameLen != kDeleted) FGarbage += size_t(k.nameLen) + k.valueLen;
    s.erased = true;
    std::vector<Key>().swap(s.keys);
    s.index = NameIndex{};
    s.live = s.deleted = s.hidden = 0;
    ++FErasedSections;
    if (FErasedSections > 16 && FErasedSections * 2 > FSections.size()) CompactSections();
    MaybeCompactText();
}

// Deletes the first key of the name; a later key of the same name becomes the one that is read.
void TMemIniFile::DeleteKey(std::string_view section, std::string_view ident) {
    const uint32_t si = FindSection(section);
    if (si == kNotFound) return;
    Section& s = FSections[si];
    const uint32_t p = FindKey(s, ident);
    if (p == kNotFound) return;
    const std::string_view name = KeyName(s.keys[p]);
    const uint64_t h = FoldHash(name);
    uint32_t next = kNotFound;
    if (s.hidden)
        for (uint32_t q = p + 1; q < s.keys.size() && next == kNotFound; ++q)
            if (s.keys[q].nameLen != kDeleted && SameText(KeyName(s.keys[q]), name)) next = q;
    if (next != kNotFound) {
        s.index.slots[IndexSlotOf(s.index, p, h)] = next + 1;
        --s.hidden;
    } else {
        IndexErase(s.index, p, h, [&](uint32_t q) { return KeyName(s.keys[q]); });
    }
    Key& k = s.keys[p];
    FGarbage += size_t(k.nameLen) + k.valueLen;
    k.nameLen = kDeleted;
    --s.live;
    ++s.deleted;
    if (s.deleted > 16 && s.deleted > s.live) RebuildKeyIndex(s);
    MaybeCompactText();
}

// ---- whole text ----------------------------------------------------------------------------------

std::string TMemIniFile::GetText() const {
    size_t size = 0;
    for (const Section& s : FSections) {
        if (s.erased) continue;
        size += 6 + s.nameLen;
        for (const Key& k : s.keys)
            if (k.nameLen != kDeleted) size += size_t(k.nameLen) + k.valueLen + 3;
    }
    std::string out;
    out.reserve(size);
    bool first = true;
    for (const Section& s : FSections) {
        if (s.erased) continue;
        if (!first) out += "\r\n";
        first = false;
        out.append("[").append(SectionName(s)).append("]\r\n");
        for (const Key& k : s.keys)
            if (k.nameLen != kDeleted) out.append(KeyName(k)).append("=").append(KeyValue(k)).append("\r\n");
    }
    return out;
}
void TMemIniFile::GetStrings(TStringList& out) const { out.SetText(GetText()); }

void TMemIniFile::UpdateFile() const {
    std::string text = GetText();
    if (FEncoding == TIniEncoding::Windows1252) text = Utf8ToCp1252(text, FFileName);
    WriteFileBytes(FFileName, text);
}

}  // namespace platform
