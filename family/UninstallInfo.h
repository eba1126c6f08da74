// The uninstall information file: its 41-byte header and its records, written by the install run
// into memory and read back by the uninstaller (and the tests). One piece of code for the layout.
//
// Layout (integers little-endian; a string is a 16-bit length followed by that many bytes of
// Windows-1252 text, no terminator; a root is the 32-bit predefined root handle):
//   header  "UI INFO", byte 1, byte 0, 32 bytes of fixed text                   (41 bytes)
//   kind 0  folder             string path
//   kind 1  file               string path
//   kind 2  backup             string backup path, string path the file came from
//   kind 3  replaced           byte 3
//   kind 4  key created        root, string key
//   kind 5  value created      root, string key, string value name
//   kind 6  value changed      root, string key, string value name, byte old kind, old data:
//                              0 string, 1 32-bit integer, 2 32-bit size + bytes, 3 nothing
//   kind 7  uninstall key      string name
//   kind 8  run on uninstall   string file
//   kind 9  dependence warning string question
//
// Choices made here:
// - Texts inside the program are UTF-8; the writer converts them to Windows-1252 and refuses (with
//   EUninstallInfoError, before a byte is appended) a text holding a character that code page
//   lacks, or one longer than 65,535 bytes. The reader converts back, so every text round-trips.
// - The reader takes any bytes: it never reads past the end and allocates at most what the data
//   holds. It stops at the first record it cannot use and reports why and where; the records
//   before it stay available.
// - The binary old data of kind 6 is kept as it is (bytes, not text).
// - An install run keeps the same records, while it runs, in its journal (see
//   installer/InstallJournal.h), together with records of its own (kinds from 100) that say what
//   undoing the run needs beyond what an uninstaller needs: saved copies of replaced files, folders
//   and values as they were. Those kinds are written and read only when asked for (`journal`); an
//   uninstall information file never holds them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace qel {

class EUninstallInfoError : public platform::Exception {
    using platform::Exception::Exception;
};

constexpr int UninstallInfoHeaderSize = 41;
// The 41 bytes every uninstall information file begins with.
std::string UninstallInfoHeader();

enum TUninstallRecordKind : uint8_t {
    urFolder = 0,
    urFile = 1,
    urBackup = 2,
    urReplaced = 3,
    urKeyCreated = 4,
    urValueCreated = 5,
    urValueChanged = 6,
    urUninstallKey = 7,
    urRunOnUninstall = 8,
    urDependenceWarning = 9,
    // Journal records (see above).
    urJournalSaved = 100,      // Path: the saved copy; From: the file it is a copy of
    urJournalFileNew = 101,    // Path: a file made where none was
    urJournalFolderNew = 102,  // Path: a folder made where none was
    urJournalValueOld = 103,   // Root, Key, Name, ValueType and Old.Bytes: a value as it was
    urJournalValueNew = 104,   // Root, Key, Name: a value made where none was
    urJournalMoved = 106,      // From: where a file was; Path: where it was moved to
    urJournalKeyBefore = 107,  // Root, Key, ValueType 1 when it existed (its values follow as 103)
};

// The kind of an old registry value (kind 6).
enum TOldValueKind : uint8_t { ovText = 0, ovInteger = 1, ovBinary = 2, ovOther = 3 };

// An old registry value as kind 6 stores it.
struct TOldValue {
    TOldValueKind Kind = ovOther;
    std::string Text;    // ovText (UTF-8)
    int32_t Integer = 0; // ovInteger
    std::string Bytes;   // ovBinary (raw)
    bool operator==(const TOldValue&) const = default;
};

// One record as read back. Which fields are used depends on the kind:
//   folder/file/uninstall key/run on uninstall/dependence warning: Path (the one text)
//   backup: Path (backup path), From (where the file came from)
//   key created: Root, Key; value created: Root, Key, Name; value changed: Root, Key, Name, Old
struct TUninstallRecord {
    TUninstallRecordKind Kind = urFolder;
    std::string Path;
    std::string From;
    uint32_t Root = 0;
    std::string Key;
    std::string Name;
    TOldValue Old;
    uint32_t ValueType = 0;  // journal records 103 and 107
    bool operator==(const TUninstallRecord&) const = default;
};

// Appends records to a stream (the in-memory uninstall information of a run) at its end.
class TUninstallInfoWriter {
public:
    explicit TUninstallInfoWriter(platform::TStream& stream) : FStream(stream) {}

    void Header();
    void Folder(std::string_view path) { Text(urFolder, path); }
    void File(std::string_view path) { Text(urFile, path); }
    void Backup(std::string_view backupPath, std::string_view fromPath) { Text(urBackup, backupPath, fromPath); }
    void Replaced() { Text(urReplaced, {}); }
    void KeyCreated(uint32_t root, std::string_view key) { Value(urKeyCreated, root, key, {}); }
    void ValueCreated(uint32_t root, std::string_view key, std::string_view name) {
        Value(urValueCreated, root, key, name);
    }
    void ValueChanged(uint32_t root, std::string_view key, std::string_view name, const TOldValue& old) {
        Value(urValueChanged, root, key, name, old);
    }
    void UninstallKey(std::string_view name) { Text(urUninstallKey, name); }
    void RunOnUninstall(std::string_view file) { Text(urRunOnUninstall, file); }
    void DependenceWarning(std::string_view question) { Text(urDependenceWarning, question); }
    // Appends a record given as a whole (what the reader gave back).
    void Record(const TUninstallRecord& r);

private:
    void Text(TUninstallRecordKind kind, std::string_view text, std::string_view from = {});
    void Value(TUninstallRecordKind kind, uint32_t root, std::string_view key, std::string_view name,
               const TOldValue& old = {});
    void Append(const std::string& bytes);
    platform::TStream& FStream;
};

// The record bytes of one record (what the writer appends); raises EUninstallInfoError for a text
// outside Windows-1252 or too long.
std::string EncodeUninstallRecord(const TUninstallRecord& r, bool journal = false);

// The result of reading an uninstall information file.
struct TUninstallInfo {
    bool HeaderValid = false;               // the first 8 bytes are "UI INFO", 1, 0
    std::vector<TUninstallRecord> Records;  // the records that could be read, in file order
    std::string Error;                      // empty when the whole file was read
    int64_t ErrorOffset = -1;               // where reading stopped (byte offset), -1 without error
    bool Truncated = false;                 // the record there ends before its data does
    bool Complete() const { return HeaderValid && Error.empty(); }
};

// Reads the bytes of an uninstall information file (header and records).
TUninstallInfo ReadUninstallInfo(std::string_view bytes);
// Reads records only (what follows the header), with offsets counted from `baseOffset`.
TUninstallInfo ReadUninstallRecords(std::string_view records, int64_t baseOffset = UninstallInfoHeaderSize,
                                    bool journal = false);
// The host file that is the lock and journal of the install and uninstall runs of a package in
// the prefix (one run per package at a time): $QEL_ROOT/journal/<name, lower case>.journal.
std::string RunJournalFile(const std::string& packageName);
// The host file whose lock an uninstallation holds from deciding which files another installed
// package still needs to the end of its undo ($QEL_ROOT/journal/uninstall.lock): one at a time
// per prefix, so two packages sharing a file and uninstalled together do not both keep it.
std::string SharedFilesLockFile();
// Reads a journal: the header and the records, the journal's own kinds included.
TUninstallInfo ReadJournal(std::string_view bytes);
// Receives each record as it is read.
using TUninstallRecordSink = std::function<void(TUninstallRecord&&)>;
// Reads a whole uninstall information file from its start, piece by piece (windows of 64 KiB, one
// record at a time), handing each record to `onRecord` as it is read: a file of any size is read
// in little memory. Records before a damaged one have been handed over when the result reports
// the damage; a caller that must not act on a damaged file collects first and acts after a
// complete result. The result is ReadUninstallInfo's without the records.
TUninstallInfo ReadUninstallInfo(platform::TStream& file, const TUninstallRecordSink& onRecord);
// Checks a whole file the same way without keeping a record.
TUninstallInfo CheckUninstallInfo(platform::TStream& file);

}  // namespace qel
