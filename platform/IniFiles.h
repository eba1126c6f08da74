// The INI file held in memory (TMemIniFile): sections and keys without regard to case, in the
// order they were read or added. Integers are decimal or hexadecimal ("$" or "0x"); a missing or
// non-numeric value gives the default; a decimal value from 2^31 up to 4294967295 is taken modulo
// 2^32 (root handles such as 2147483649 are written that way). A Boolean is a non-zero integer.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include "platform/Classes.h"

namespace platform {

enum class TIniEncoding { Windows1252, Utf8 };

class TMemIniFile : public TObject {
public:
    // An empty name gives an INI file that only lives in memory. A missing file is an empty INI.
    explicit TMemIniFile(std::string_view fileName = {}, TIniEncoding encoding = TIniEncoding::Windows1252);

    const std::string& FileName() const { return FFileName; }
    void Rename(std::string_view fileName, bool reload);

    std::string ReadString(std::string_view section, std::string_view ident, std::string_view def) const;
    int32_t ReadInteger(std::string_view section, std::string_view ident, int32_t def) const;
    int64_t ReadInt64(std::string_view section, std::string_view ident, int64_t def) const;
    bool ReadBool(std::string_view section, std::string_view ident, bool def) const;
    // A number with either "." or the regional decimal separator.
    double ReadFloat(std::string_view section, std::string_view ident, double def) const;

    void WriteString(std::string_view section, std::string_view ident, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view ident, int64_t value);
    void WriteBool(std::string_view section, std::string_view ident, bool value);

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view ident) const;
    void ReadSections(TStringList& out) const;
    void ReadSection(std::string_view section, TStringList& out) const;        // key names
    void ReadSectionValues(std::string_view section, TStringList& out) const;  // "key=value"
    void EraseSection(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view ident);
    void Clear();

    // The whole text ("[section]" lines and "key=value" lines) and back.
    void GetStrings(TStringList& out) const;
    std::string GetText() const;
    void SetText(std::string_view text);
    // Writes the file (in the file's encoding; a text that does not fit Windows-1252 raises).
    void UpdateFile() const;

    TIniEncoding Encoding() const { return FEncoding; }

private:
    struct Key {
        std::string name, value;
    };
    struct Section {
        std::string name;
        std::vector<Key> keys;
    };
    const Section* FindSection(std::string_view name) const;
    Section& AddSection(std::string_view name);
    const Key* FindKey(std::string_view section, std::string_view ident) const;

    std::string FFileName;
    TIniEncoding FEncoding;
    std::vector<Section> FSections;
};

// Reads an integer the way the INI file does; false for a missing or non-numeric text.
bool IniTextToInt(std::string_view text, int64_t& out);

}  // namespace platform
