// TRegistry, the UI framework's registry class: one current key below a root, typed reads and
// writes of its values, raising ERegistryException with the framework's German texts.
//
// Choices:
// - Strings are written as UTF-8 with one terminating NUL (REG_SZ / REG_EXPAND_SZ); reads drop
//   trailing NULs. A missing string reads as "".
// - Integers and Booleans are REG_DWORD (Booleans 0/1, any non-zero reads as true). Float,
//   currency and date/time are REG_BINARY of 8 bytes: a little-endian IEEE double; currency is
//   the amount times 10000 as a little-endian int64 (`Currency`).
// - Reading a missing value that has no "missing" answer (integer, Boolean, float, currency, date)
//   raises "Fehler beim Lesen der Daten für '%s'"; a value of the wrong type or size raises
//   "Ungültiger Datentyp für '%s'"; a failed write "Fehler beim Setzen der Daten für '%s'".
// - Without an open key, value calls work on the root key itself.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Classes.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"

namespace platform {

// Days since 1899-12-30; the fraction is the time of day. (Repeating this alias elsewhere in
// the namespace is allowed, so another unit may declare it too.)
using TDateTime = double;

// The framework's fixed-point currency: the amount times 10000.
struct Currency {
    int64_t Scaled = 0;
    static Currency FromScaled(int64_t v) { return Currency{v}; }
    static Currency FromDouble(double v);
    double ToDouble() const { return double(Scaled) / 10000.0; }
    bool operator==(const Currency&) const = default;
};

class ERegistryException : public Exception { using Exception::Exception; };

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

struct TRegDataInfo {
    TRegDataType RegData = rdUnknown;
    int DataSize = 0;
};

class TRegistry : public TObject {
public:
    TRegistry();
    ~TRegistry() override;
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    HKEY RootKey() const { return FRootKey; }
    // Closes the current key and changes the root.
    void SetRootKey(HKEY root);
    HKEY CurrentKey() const { return FCurrentKey; }
    // The current key's path below the root, without a leading "\"; "" when none is open.
    const std::string& CurrentPath() const { return FCurrentPath; }

    // Opens `key` (a leading "\" makes it absolute from the root, else it is relative to the
    // current key) and makes it the current key. With canCreate a missing key is created.
    bool OpenKey(std::string_view key, bool canCreate);
    bool OpenKeyReadOnly(std::string_view key);
    void CloseKey();
    bool KeyExists(std::string_view key);
    // Creates the key (relative or absolute as in OpenKey) without opening it; true when it is
    // there afterwards. Raises "Erzeugen von Schlüssel %s misslungen" when it cannot be created.
    bool CreateKey(std::string_view key);
    // Deletes the key with everything below it.
    bool DeleteKey(std::string_view key);
    bool HasSubKeys();
    void GetKeyNames(TStringList& list);
    void GetValueNames(TStringList& list);
    // Copies the key `oldName` with everything below it to `newName` (both relative or absolute
    // as in OpenKey); with deleteOld the old key goes afterwards. Nothing happens when oldName is
    // missing or newName exists.
    void MoveKey(std::string_view oldName, std::string_view newName, bool deleteOld);

    bool ValueExists(std::string_view name);
    bool DeleteValue(std::string_view name);
    // Renames a value unless the old one is missing or the new name is taken.
    void RenameValue(std::string_view oldName, std::string_view newName);
    bool GetDataInfo(std::string_view name, TRegDataInfo& info);
    TRegDataType GetDataType(std::string_view name);  // rdUnknown when missing
    int GetDataSize(std::string_view name);           // -1 when missing

    std::string ReadString(std::string_view name);
    void WriteString(std::string_view name, std::string_view value);
    void WriteExpandString(std::string_view name, std::string_view value);
    int32_t ReadInteger(std::string_view name);
    void WriteInteger(std::string_view name, int32_t value);
    bool ReadBool(std::string_view name);
    void WriteBool(std::string_view name, bool value);
    double ReadFloat(std::string_view name);
    void WriteFloat(std::string_view name, double value);
    Currency ReadCurrency(std::string_view name);
    void WriteCurrency(std::string_view name, Currency value);
    TDateTime ReadDate(std::string_view name);
    void WriteDate(std::string_view name, TDateTime value);
    TDateTime ReadTime(std::string_view name);
    void WriteTime(std::string_view name, TDateTime value);
    TDateTime ReadDateTime(std::string_view name);
    void WriteDateTime(std::string_view name, TDateTime value);
    // Reads a binary (or untyped) value into the buffer; returns its size, 0 when it is missing;
    // raises when it is not binary or larger than bufSize.
    int ReadBinaryData(std::string_view name, void* buffer, int bufSize);
    void WriteBinaryData(std::string_view name, const void* buffer, int bufSize);

private:
    // The root-relative path `key` names (relative to the current key unless it starts with "\").
    std::string AbsolutePath(std::string_view key) const;
    HKEY ValueKey() const { return FCurrentKey ? FCurrentKey : FRootKey; }
    void PutData(std::string_view name, uint32_t type, std::string_view data);
    // The value's bytes with a check of its type; raises on a missing value or wrong type.
    std::string GetData(std::string_view name, std::initializer_list<TRegDataType> types, size_t size);
    double ReadDouble(std::string_view name);
    void WriteDouble(std::string_view name, double value);

    HKEY FRootKey = HKEY_CURRENT_USER;
    HKEY FCurrentKey = 0;
    std::string FCurrentPath;
};

}  // namespace platform
