// TRegistry over the registry store: path handling of the current key and the typed value calls.
#include "platform/TRegistry.h"

#include <cmath>
#include <cstring>

namespace platform {

namespace {

[[noreturn]] void ReadError(std::string_view name) {
    throw ERegistryException("Ungültiger Datentyp für '" + std::string(name) + "'");
}
[[noreturn]] void GetDataFailed(std::string_view name) {
    throw ERegistryException("Fehler beim Lesen der Daten für '" + std::string(name) + "'");
}
[[noreturn]] void SetDataFailed(std::string_view name) {
    throw ERegistryException("Fehler beim Setzen der Daten für '" + std::string(name) + "'");
}

TRegDataType DataTypeOf(uint32_t type) {
    switch (type) {
        case REG_SZ: return rdString;
        case REG_EXPAND_SZ: return rdExpandString;
        case REG_DWORD: return rdInteger;
        case REG_BINARY: return rdBinary;
        default: return rdUnknown;
    }
}

std::string DoubleBytes(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return RegQwordData(bits);
}

double BytesDouble(std::string_view data) {
    uint64_t bits = RegDataToInt(data);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace

Currency Currency::FromDouble(double v) { return Currency{int64_t(std::llround(v * 10000.0))}; }

TRegistry::TRegistry() = default;

TRegistry::~TRegistry() { CloseKey(); }

// Closing first means a handle opened below the old root is never kept alongside the new root, and
// FCurrentPath no longer names a path below a different root.
void TRegistry::SetRootKey(HKEY root) {
    CloseKey();
    FRootKey = root;
}

// FCurrentKey is 0 both when nothing is open and when the opened key is the root itself, so only a
// handle OpenKey obtained below the root is passed to RegCloseKey.
void TRegistry::CloseKey() {
    if (FCurrentKey) RegCloseKey(FCurrentKey);
    FCurrentKey = 0;
    FCurrentPath.clear();
}

// A leading "\" discards the current path, an empty key means the current key, and one trailing
// "\" is dropped. With FCurrentPath "Software\A": "B" gives "Software\A\B", "\X\" gives "X", ""
// gives "Software\A", and "\" gives "", the root.
std::string TRegistry::AbsolutePath(std::string_view key) const {
    std::string path;
    if (!key.empty() && key.front() == '\\') {
        path = key.substr(1);
    } else if (FCurrentPath.empty() || key.empty()) {
        path = key.empty() ? FCurrentPath : std::string(key);
    } else {
        path = FCurrentPath + "\\" + std::string(key);
    }
    if (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
}

// The old key is closed only after the new one opened, so a failed OpenKey leaves the current key
// and path as they were.
bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
    std::string path = AbsolutePath(key);
    HKEY h = 0;
    long rc = canCreate ? RegCreateKeyEx(FRootKey, path, &h) : RegOpenKeyEx(FRootKey, path, &h);
    if (rc != ERROR_SUCCESS) return false;
    CloseKey();
    // When the call hands back the root handle itself, 0 is stored so ValueKey falls back to
    // FRootKey and CloseKey does not close the root.
    FCurrentKey = h == FRootKey ? 0 : h;
    FCurrentPath = path;
    return true;
}

bool TRegistry::OpenKeyReadOnly(std::string_view key) { return OpenKey(key, false); }

bool TRegistry::KeyExists(std::string_view key) { return RegKeyExists(FRootKey, AbsolutePath(key)); }

// A failure raises instead of returning false, so whenever the call returns, the result is true.
bool TRegistry::CreateKey(std::string_view key) {
    if (RegCreateKeyEx(FRootKey, AbsolutePath(key), nullptr) != ERROR_SUCCESS)
        throw ERegistryException(Format("Erzeugen von Schlüssel %s misslungen", {std::string(key)}));
    return true;
}

bool TRegistry::DeleteKey(std::string_view key) {
    std::string path = AbsolutePath(key);
    // An empty path, from "\" or from "" with no key open, would name the root, so nothing is
    // deleted.
    if (path.empty()) return false;  // never the root
    return RegDeleteTree(FRootKey, path) == ERROR_SUCCESS;
}

bool TRegistry::HasSubKeys() {
    std::string name;
    // Asks only for the subkey at index 0: any success means at least one exists.
    return RegEnumKeyEx(ValueKey(), 0, &name) == ERROR_SUCCESS;
}

void TRegistry::GetKeyNames(TStringList& list) {
    list.Clear();
    std::vector<std::string> names;
    RegListKeys(ValueKey(), names);
    for (auto& n : names) list.Add(n);
}

void TRegistry::GetValueNames(TStringList& list) {
    list.Clear();
    std::vector<std::string> names;
    RegListValues(ValueKey(), names);
    for (auto& n : names) list.Add(n);
}

void TRegistry::MoveKey(std::string_view oldName, std::string_view newName, bool deleteOld) {
    // Both names are resolved against the current key before anything happens. The existence
    // checks below re-add "\" so KeyExists takes them as absolute instead of resolving them a
    // second time.
    std::string from = AbsolutePath(oldName), to = AbsolutePath(newName);
    if (from.empty() || !KeyExists("\\" + from) || KeyExists("\\" + to)) return;
    RegTransaction tx;
    if (tx.Status() != ERROR_SUCCESS) throw ERegistryException(Format("Erzeugen von Schlüssel %s misslungen", {to}));
    HKEY dest = 0;
    if (RegCreateKeyEx(FRootKey, to, &dest) != ERROR_SUCCESS)
        throw ERegistryException(Format("Erzeugen von Schlüssel %s misslungen", {to}));
    // The destination handle is closed whatever the copy returned; rc carries the first failure
    // through the optional delete to the commit, and any failure raises the same "Erzeugen" text.
    long rc = RegCopyTree(FRootKey, from, dest);
    RegCloseKey(dest);
    if (rc == ERROR_SUCCESS && deleteOld) rc = RegDeleteTree(FRootKey, from);
    if (rc == ERROR_SUCCESS) rc = tx.Commit();
    if (rc != ERROR_SUCCESS) throw ERegistryException(Format("Erzeugen von Schlüssel %s misslungen", {to}));
}

bool TRegistry::ValueExists(std::string_view name) {
    return RegQueryValueEx(ValueKey(), name, nullptr, nullptr) == ERROR_SUCCESS;
}

bool TRegistry::DeleteValue(std::string_view name) { return RegDeleteValue(ValueKey(), name) == ERROR_SUCCESS; }

void TRegistry::RenameValue(std::string_view oldName, std::string_view newName) {
    // Both checks run before the transaction, so a missing source or taken target returns
    // silently. Inside it the type and bytes are copied to the new name before the old one is
    // deleted, and any failing step or commit raises with the new name.
    if (!ValueExists(oldName) || ValueExists(newName)) return;
    RegTransaction tx;
    uint32_t type = 0;
    std::string data;
    if (tx.Status() != ERROR_SUCCESS || RegQueryValueEx(ValueKey(), oldName, &type, &data) != ERROR_SUCCESS ||
        RegSetValueEx(ValueKey(), newName, type, data) != ERROR_SUCCESS ||
        RegDeleteValue(ValueKey(), oldName) != ERROR_SUCCESS || tx.Commit() != ERROR_SUCCESS)
        SetDataFailed(newName);
}

// On failure info is reset to its defaults, which is what gives GetDataType rdUnknown and
// GetDataSize -1 for a missing value.
bool TRegistry::GetDataInfo(std::string_view name, TRegDataInfo& info) {
    uint32_t type = 0;
    std::string data;
    if (RegQueryValueEx(ValueKey(), name, &type, &data) != ERROR_SUCCESS) {
        info = TRegDataInfo{};
        return false;
    }
    info.RegData = DataTypeOf(type);
    info.DataSize = int(data.size());
    return true;
}

TRegDataType TRegistry::GetDataType(std::string_view name) {
    TRegDataInfo info;
    GetDataInfo(name, info);
    return info.RegData;
}

int TRegistry::GetDataSize(std::string_view name) {
    TRegDataInfo info;
    return GetDataInfo(name, info) ? info.DataSize : -1;
}

void TRegistry::PutData(std::string_view name, uint32_t type, std::string_view data) {
    if (RegSetValueEx(ValueKey(), name, type, data) != ERROR_SUCCESS) SetDataFailed(name);
}

// A missing value raises the "Lesen" text. A stored type outside `types`, or a size other than
// `size` unless that is npos, raises "Ungültiger Datentyp".
std::string TRegistry::GetData(std::string_view name, std::initializer_list<TRegDataType> types, size_t size) {
    uint32_t type = 0;
    std::string data;
    if (RegQueryValueEx(ValueKey(), name, &type, &data) != ERROR_SUCCESS) GetDataFailed(name);
    bool typeOk = false;
    for (auto t : types) typeOk = typeOk || DataTypeOf(type) == t;
    if (!typeOk || (size != std::string::npos && data.size() != size)) ReadError(name);
    return data;
}

std::string TRegistry::ReadString(std::string_view name) {
    uint32_t type = 0;
    std::string data;
    // Unlike the other reads, a missing string gives "" instead of raising, but an existing value
    // of a non-string type still raises.
    if (RegQueryValueEx(ValueKey(), name, &type, &data) != ERROR_SUCCESS) return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ) ReadError(name);
    return RegDataToString(data);
}

void TRegistry::WriteString(std::string_view name, std::string_view value) {
    PutData(name, REG_SZ, RegStringData(value));
}

void TRegistry::WriteExpandString(std::string_view name, std::string_view value) {
    PutData(name, REG_EXPAND_SZ, RegStringData(value));
}

int32_t TRegistry::ReadInteger(std::string_view name) {
    // GetData insists on exactly 4 bytes. The value is cut to 32 bits and then reinterpreted as
    // signed, so a stored 0xFFFFFFFF reads as -1, and WriteInteger's uint32_t cast is the inverse.
    return int32_t(uint32_t(RegDataToInt(GetData(name, {rdInteger}, 4))));
}

void TRegistry::WriteInteger(std::string_view name, int32_t value) {
    PutData(name, REG_DWORD, RegDwordData(uint32_t(value)));
}

bool TRegistry::ReadBool(std::string_view name) { return ReadInteger(name) != 0; }

void TRegistry::WriteBool(std::string_view name, bool value) { WriteInteger(name, value ? 1 : 0); }

// Float, date and time values all share this path: REG_BINARY of exactly 8 bytes, otherwise
// "Ungültiger Datentyp".
double TRegistry::ReadDouble(std::string_view name) { return BytesDouble(GetData(name, {rdBinary}, 8)); }

void TRegistry::WriteDouble(std::string_view name, double value) { PutData(name, REG_BINARY, DoubleBytes(value)); }

double TRegistry::ReadFloat(std::string_view name) { return ReadDouble(name); }
void TRegistry::WriteFloat(std::string_view name, double value) { WriteDouble(name, value); }

Currency TRegistry::ReadCurrency(std::string_view name) {
    return Currency::FromScaled(int64_t(RegDataToInt(GetData(name, {rdBinary}, 8))));
}

void TRegistry::WriteCurrency(std::string_view name, Currency value) {
    PutData(name, REG_BINARY, RegQwordData(uint64_t(value.Scaled)));
}

TDateTime TRegistry::ReadDate(std::string_view name) { return ReadDouble(name); }
void TRegistry::WriteDate(std::string_view name, TDateTime value) { WriteDouble(name, value); }
TDateTime TRegistry::ReadTime(std::string_view name) { return ReadDouble(name); }
void TRegistry::WriteTime(std::string_view name, TDateTime value) { WriteDouble(name, value); }
TDateTime TRegistry::ReadDateTime(std::string_view name) { return ReadDouble(name); }
void TRegistry::WriteDateTime(std::string_view name, TDateTime value) { WriteDouble(name, value); }

int TRegistry::ReadBinaryData(std::string_view name, void* buffer, int bufSize) {
    uint32_t type = 0;
    std::string data;
    if (RegQueryValueEx(ValueKey(), name, &type, &data) != ERROR_SUCCESS) return 0;
    TRegDataType t = DataTypeOf(type);
    // Any type DataTypeOf does not know maps to rdUnknown and is accepted like binary. A negative
    // bufSize or a value larger than the buffer raises before anything is copied.
    if ((t != rdBinary && t != rdUnknown) || bufSize < 0 || data.size() > size_t(bufSize)) ReadError(name);
    if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
    return int(data.size());
}

void TRegistry::WriteBinaryData(std::string_view name, const void* buffer, int bufSize) {
    // A zero size with a null buffer passes and writes an empty binary value. A negative size, or
    // a positive size with no buffer, raises before PutData.
    if (bufSize < 0 || (bufSize > 0 && !buffer)) SetDataFailed(name);
    PutData(name, REG_BINARY, std::string_view(static_cast<const char*>(buffer), size_t(bufSize)));
}

}  // namespace platform
