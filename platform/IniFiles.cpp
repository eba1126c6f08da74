// TMemIniFile: an INI file read whole into memory.
#include "platform/IniFiles.h"

#include <cstdlib>
#include <unordered_map>

#include "platform/Text.h"

namespace platform {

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
        bytes = ReadFileBytes(FFileName);
    } catch (const EStreamError&) {
        return;  // a missing file reads as an empty INI
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    else if (FEncoding == TIniEncoding::Windows1252) bytes = Cp1252ToUtf8(bytes);
    SetText(bytes);
}

void TMemIniFile::Clear() { FSections.clear(); }

void TMemIniFile::SetText(std::string_view text) {
    Clear();
    Section* cur = nullptr;
    // Sections by their name without regard to case, so a text with many sections is read in
    // time proportional to its length.
    std::unordered_map<std::string, size_t> index;
    for (auto& raw : SplitLines(text)) {
        std::string line = Trim(raw);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[' && line.back() == ']') {
            std::string name = Trim(line.substr(1, line.size() - 2));
            auto [it, added] = index.emplace(LowerCase(name), FSections.size());
            if (added) FSections.push_back(Section{std::move(name), {}});
            cur = &FSections[it->second];
            continue;
        }
        if (!cur) continue;
        size_t eq = line.find('=');
        Key k;
        if (eq == std::string::npos) {
            k.name = line;
        } else {
            k.name = Trim(line.substr(0, eq));
            k.value = Trim(line.substr(eq + 1));
            // A value in matching quotes loses them, as the framework's INI reader does.
            if (k.value.size() >= 2 && ((k.value.front() == '"' && k.value.back() == '"') ||
                                        (k.value.front() == '\'' && k.value.back() == '\'')))
                k.value = k.value.substr(1, k.value.size() - 2);
        }
        cur->keys.push_back(std::move(k));
    }
}

const TMemIniFile::Section* TMemIniFile::FindSection(std::string_view name) const {
    for (auto& s : FSections)
        if (SameText(s.name, name)) return &s;
    return nullptr;
}
TMemIniFile::Section& TMemIniFile::AddSection(std::string_view name) {
    for (auto& s : FSections)
        if (SameText(s.name, name)) return s;
    FSections.push_back(Section{std::string(name), {}});
    return FSections.back();
}
const TMemIniFile::Key* TMemIniFile::FindKey(std::string_view section, std::string_view ident) const {
    const Section* s = FindSection(section);
    if (!s) return nullptr;
    for (auto& k : s->keys)
        if (SameText(k.name, ident)) return &k;
    return nullptr;
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view ident, std::string_view def) const {
    const Key* k = FindKey(section, ident);
    return k ? k->value : std::string(def);
}

bool IniTextToInt(std::string_view text, int64_t& out) {
    std::string s = Trim(text);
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
    if (!IniTextToInt(k->value, v)) return def;
    if (v > int64_t(UINT32_MAX) || v < int64_t(INT32_MIN)) return def;
    return int32_t(uint32_t(v));
}
int64_t TMemIniFile::ReadInt64(std::string_view section, std::string_view ident, int64_t def) const {
    const Key* k = FindKey(section, ident);
    int64_t v;
    return k && IniTextToInt(k->value, v) ? v : def;
}
bool TMemIniFile::ReadBool(std::string_view section, std::string_view ident, bool def) const {
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}
double TMemIniFile::ReadFloat(std::string_view section, std::string_view ident, double def) const {
    const Key* k = FindKey(section, ident);
    if (!k) return def;
    std::string s = StringReplaceAll(Trim(k->value), ",", ".");
    if (s.empty()) return def;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    return end && *end == 0 ? v : def;
}

void TMemIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
    Section& s = AddSection(section);
    for (auto& k : s.keys)
        if (SameText(k.name, ident)) {
            k.value = std::string(value);
            return;
        }
    s.keys.push_back(Key{std::string(ident), std::string(value)});
}
void TMemIniFile::WriteInteger(std::string_view section, std::string_view ident, int64_t value) {
    WriteString(section, ident, std::to_string(value));
}
void TMemIniFile::WriteBool(std::string_view section, std::string_view ident, bool value) {
    WriteString(section, ident, value ? "1" : "0");
}

bool TMemIniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }
bool TMemIniFile::ValueExists(std::string_view section, std::string_view ident) const {
    return FindKey(section, ident) != nullptr;
}
void TMemIniFile::ReadSections(TStringList& out) const {
    out.Clear();
    for (auto& s : FSections) out.Add(s.name);
}
void TMemIniFile::ReadSection(std::string_view section, TStringList& out) const {
    out.Clear();
    if (const Section* s = FindSection(section))
        for (auto& k : s->keys) out.Add(k.name);
}
void TMemIniFile::ReadSectionValues(std::string_view section, TStringList& out) const {
    out.Clear();
    if (const Section* s = FindSection(section))
        for (auto& k : s->keys) out.Add(k.name + "=" + k.value);
}
void TMemIniFile::EraseSection(std::string_view section) {
    for (size_t i = 0; i < FSections.size(); ++i)
        if (SameText(FSections[i].name, section)) {
            FSections.erase(FSections.begin() + long(i));
            return;
        }
}
void TMemIniFile::DeleteKey(std::string_view section, std::string_view ident) {
    for (auto& s : FSections)
        if (SameText(s.name, section))
            for (size_t i = 0; i < s.keys.size(); ++i)
                if (SameText(s.keys[i].name, ident)) {
                    s.keys.erase(s.keys.begin() + long(i));
                    return;
                }
}

std::string TMemIniFile::GetText() const {
    std::string out;
    for (size_t i = 0; i < FSections.size(); ++i) {
        if (i) out += "\r\n";
        out += "[" + FSections[i].name + "]\r\n";
        for (auto& k : FSections[i].keys) out += k.name + "=" + k.value + "\r\n";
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
