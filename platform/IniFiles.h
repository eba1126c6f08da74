// The INI file held in memory (TMemIniFile): sections and keys without regard to case, in the
// order they were read or added. Integers are decimal or hexadecimal ("$" or "0x"); a missing or
// non-numeric value gives the default; a decimal value from 2^31 up to 4294967295 is taken modulo
// 2^32 (root handles such as 2147483649 are written that way). A Boolean is a non-zero integer.
// A line "[name]" starts a section (a name seen before continues that section); "name=value" and
// a line without "=" (a key with an empty value) are keys; names and values are trimmed and a
// value in matching quotes loses them; empty lines, lines starting with ";" and keys before the
// first section are skipped. Of keys with equal names the first is read and written.
//
// Inside, the text is one arena string: each key is two ranges of it (16 bytes), and each section
// and the section list have a hash index on the names folded to lower case, so a lookup takes
// constant time whatever the size. Loading keeps the file's text as the arena and needs no other
// copy of it.
#pragma once
#include <cstdint>
#include <functional>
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
    // The number of key lines of the section, equal names counted each (0 when it is missing).
    int KeyCount(std::string_view section) const;
    // Calls fn(name, value) for every key of the section in order. With distinct, a key whose name
    // an earlier key of the section has (which reading never sees) is left out. The views are valid
    // during the call only; fn must not change the object.
    void ForEachKey(std::string_view section, const std::function<void(std::string_view, std::string_view)>& fn,
                    bool distinct = false) const;

    // The whole text ("[section]" lines and "key=value" lines) and back.
    void GetStrings(TStringList& out) const;
    std::string GetText() const;
    void SetText(std::string_view text);
    // Writes the file (in the file's encoding; a text that does not fit Windows-1252 raises).
    void UpdateFile() const;

    TIniEncoding Encoding() const { return FEncoding; }

private:
    // Open-addressed hash table (linear probing) of positions + 1 into a vector of named items;
    // 0 marks a free slot. Names are compared with SameText.
    struct NameIndex {
        std::vector<uint32_t> slots;
        uint32_t used = 0;
    };
    // A key: its name and value as ranges of FText. A deleted key has nameLen == kDeleted.
    struct Key {
        uint32_t nameOff, nameLen, valueOff, valueLen;
    };
    struct Section {
        uint32_t nameOff = 0, nameLen = 0;
        bool erased = false;
        std::vector<Key> keys;  // in order, deleted ones included until the vector is compacted
        NameIndex index;        // the first live key of each name
        uint32_t live = 0;      // keys not deleted
        uint32_t deleted = 0;   // deleted keys still in `keys`
        uint32_t hidden = 0;    // live keys whose name an earlier live key has (not in `index`)
    };
    static constexpr uint32_t kDeleted = UINT32_MAX;
    static constexpr uint32_t kNone = UINT32_MAX;

    std::string_view Text(uint32_t off, uint32_t len) const { return std::string_view(FText).substr(off, len); }
    std::string_view SectionName(const Section& s) const { return Text(s.nameOff, s.nameLen); }
    std::string_view KeyName(const Key& k) const { return Text(k.nameOff, k.nameLen); }
    std::string_view KeyValue(const Key& k) const { return Text(k.valueOff, k.valueLen); }

    uint32_t FindSection(std::string_view name) const;
    uint32_t AddSection(std::string_view name);
    uint32_t FindKey(const Section& s, std::string_view ident) const;
    const Key* FindKey(std::string_view section, std::string_view ident) const;
    void AddKey(Section& s, const Key& k);
    void RebuildKeyIndex(Section& s);
    void CompactSections();
    void EnsureRoom(size_t n);
    uint32_t Append(std::string_view text);
    void CompactText();
    void MaybeCompactText();
    void Load(std::string&& text);

    std::string FFileName;
    TIniEncoding FEncoding;
    std::string FText;           // arena of every name and value (and, after loading, the rest of the text)
    size_t FGarbage = 0;         // bytes of FText no live name or value uses
    std::vector<Section> FSections;  // in order, erased ones included until compacted
    NameIndex FSectionIndex;
    uint32_t FErasedSections = 0;
};

// Reads an integer the way the INI file does; false for a missing or non-numeric text.
bool IniTextToInt(std::string_view text, int64_t& out);

}  // namespace platform
