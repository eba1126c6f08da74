// The Windows registry of the prefix: Win32-shaped calls over one SQLite database,
// $QEL_ROOT/registry.db, shared by every process of the family.
//
// Storage rules:
// - Every root (HKEY_CLASSES_ROOT ... HKEY_DYN_DATA) is its own tree; none is an alias of another.
// - Subkey paths use "\" as separator; one leading and one trailing "\" are ignored; an empty
//   component ("a\\b"), a component longer than 255 characters or a NUL byte is refused with
//   ERROR_INVALID_PARAMETER. Key and value names compare without regard to case (ASCII and the
//   Latin-1 letters, see AnsiUpperCase) and keep the case they were created with. Subkeys and
//   values enumerate in the order of their upper-cased names (byte order of the UTF-8 text).
// - Value data is stored as raw bytes exactly as given to RegSetValueEx. The encodings the family
//   uses (helpers below): integers little-endian; REG_SZ and REG_EXPAND_SZ as UTF-8 followed by
//   one NUL byte, as Windows stores them; REG_MULTI_SZ as each entry followed by a NUL and one
//   further NUL at the end. Readers of strings ignore trailing NULs (RegDataToString).
// - Every change is one short transaction (write-ahead log, busy time-out of 10 seconds); an
//   open key is only a handle naming root and path and holds no lock. A handle whose key was
//   deleted meanwhile answers ERROR_KEY_DELETED. All calls are safe from several threads.
// - The database is created on first use, with the prefix folder if that is missing.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WinError.h"

namespace platform {

using HKEY = uintptr_t;  // a root handle value or an opened key handle

constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000, HKEY_CURRENT_USER = 0x80000001,
               HKEY_LOCAL_MACHINE = 0x80000002, HKEY_USERS = 0x80000003,
               HKEY_PERFORMANCE_DATA = 0x80000004, HKEY_CURRENT_CONFIG = 0x80000005,
               HKEY_DYN_DATA = 0x80000006;

enum : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
    REG_QWORD = 11
};


// Creates the key (and every missing key on the way) or opens it when it exists; `created` tells
// which. `result` may be null when only the creation matters.
long RegCreateKeyEx(HKEY key, std::string_view subKey, HKEY* result, bool* created = nullptr);
// Opens an existing key; ERROR_FILE_NOT_FOUND when it is missing. An empty subKey on a root
// gives the root itself.
long RegOpenKeyEx(HKEY key, std::string_view subKey, HKEY* result);
// Frees a handle; closing a root is a no-op; an unknown handle gives ERROR_INVALID_HANDLE.
long RegCloseKey(HKEY key);
// Raw bytes of a value; the name "" is the default value. type and data may be null.
long RegQueryValueEx(HKEY key, std::string_view name, uint32_t* type, std::string* data);
long RegSetValueEx(HKEY key, std::string_view name, uint32_t type, std::string_view data);
long RegDeleteValue(HKEY key, std::string_view name);
// Deletes one key without subkeys (ERROR_ACCESS_DENIED when it has some, as Win32). An empty
// subKey deletes the key the handle names; roots cannot be deleted.
long RegDeleteKey(HKEY key, std::string_view subKey);
// Deletes the key and everything below it. An empty subKey deletes the subkeys and values of the
// key the handle names and keeps the key (as Win32).
long RegDeleteTree(HKEY key, std::string_view subKey);
// Copies the values and subkeys of key\subKey into dest (created keys, overwritten values).
long RegCopyTree(HKEY key, std::string_view subKey, HKEY dest);
// The index-th subkey / value in enumeration order; ERROR_NO_MORE_ITEMS past the end.
long RegEnumKeyEx(HKEY key, uint32_t index, std::string* name);
long RegEnumValue(HKEY key, uint32_t index, std::string* name, uint32_t* type = nullptr,
                  std::string* data = nullptr);
// All subkey names / value names of a key in enumeration order (one read; empty when missing).
long RegListKeys(HKEY key, std::vector<std::string>& names);
long RegListValues(HKEY key, std::vector<std::string>& names);
bool RegKeyExists(HKEY key, std::string_view subKey);

std::string RegRootName(HKEY root, bool longForm = true);  // "HKEY_LOCAL_MACHINE" / "HKLM"
bool RegParseRoot(std::string_view name, HKEY& root);       // short and long names, any case
// Splits "HKLM\Software\QEL" into root and path (path without leading "\"); false for an
// unknown root.
bool RegParseKeyName(std::string_view fullName, HKEY& root, std::string& path);
// The root and path (as given when opened, without leading "\") behind a handle.
bool RegHandleInfo(HKEY key, HKEY& root, std::string& path);

// Text of the last database failure seen by this thread (for diagnostics), "" when none.
std::string RegLastErrorText();
// Host path of the database of the current prefix.
std::string RegDatabasePath();

// All Reg* calls of this thread between construction and Commit() form one transaction: either
// all their changes land or none. Other threads of the process wait meanwhile; keep it short.
// Destroyed without Commit(), it rolls everything back. With write = false it only reads, from
// one consistent state, and does not keep other processes from writing (its writes may fail).
class RegTransaction {
public:
    explicit RegTransaction(bool write = true);
    ~RegTransaction();
    RegTransaction(const RegTransaction&) = delete;
    RegTransaction& operator=(const RegTransaction&) = delete;
    long Status() const { return FStatus; }  // ERROR_SUCCESS when the transaction began
    long Commit();
    void Rollback();

private:
    long FStatus;
    bool FOpen = false;
};

// ---- value encodings --------------------------------------------------------------------------
std::string RegStringData(std::string_view text);                       // text + NUL
std::string RegDataToString(std::string_view data);                     // trailing NULs removed
std::string RegMultiStringData(const std::vector<std::string>& items);  // a\0b\0\0
std::vector<std::string> RegDataToMultiString(std::string_view data);
std::string RegDwordData(uint32_t v);  // 4 bytes little-endian
std::string RegQwordData(uint64_t v);  // 8 bytes little-endian
// Little-endian integer of up to 8 bytes (missing high bytes are zero).
uint64_t RegDataToInt(std::string_view data);
// "REG_SZ" ..., "REG_0x1F" style for types without a name; RegParseTypeName accepts the names.
std::string RegTypeName(uint32_t type);
bool RegParseTypeName(std::string_view name, uint32_t& type);

}  // namespace platform
