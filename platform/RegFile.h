// .reg files: export of a key with everything below it, and import of a file as one transaction.
//
// Export writes UTF-8 without byte-order mark, CR LF line ends, "Windows Registry Editor Version
// 5.00", a [key] block per key (values in enumeration order, then the subkeys depth-first), each
// block followed by an empty line. Values: "text" for REG_SZ data that is one NUL-terminated
// text without line breaks (\\ and \" escaped); dword:xxxxxxxx for 4-byte REG_DWORD; hex:,
// hex(0):, hex(b): and hex(N): for the rest, two lower-case hex digits per byte, lines wrapped
// with "\" after at most 80 columns. As in the files Windows writes, the bytes of hex(1):,
// hex(2): and hex(7): (string types) are UTF-16LE; string data that is not valid UTF-8 is taken
// as Windows-1252 text for that. Key or value names holding a line break cannot be written and
// raise ERegFileError.
//
// Import reads UTF-8 (with or without byte-order mark) and UTF-16LE with byte-order mark; the
// header "REGEDIT4" is also accepted (its texts may be Windows-1252, its hex string bytes are
// 8-bit). [key] creates the key, [-key] deletes it with everything below, "name"=- and @=-
// delete a value; blank lines and lines starting with ";" are skipped. The whole file is checked
// first: a malformed line is reported with its number (ERegFileError, Line) and nothing is
// written; then everything is applied in one transaction.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/Registry.h"
#include "platform/SysUtils.h"

namespace platform {

class ERegFileError : public Exception {
public:
    ERegFileError(int line, std::string msg) : Exception(std::move(msg)), Line(line) {}
    int Line;  // 1-based line of the file, 0 when the fault has no line
};

// One change a .reg file asks for.
struct RegFileOp {
    enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue } kind = CreateKey;
    HKEY root = 0;
    std::string path;  // below the root, without leading "\"
    std::string name;  // value name ("" = default value)
    uint32_t type = REG_NONE;
    std::string data;  // raw value bytes as stored (strings UTF-8 + NUL)
    int line = 0;
};

// The .reg text of root\path and everything below it. Returns false when the key is missing.
bool RegExportText(HKEY root, std::string_view path, std::string& text);
// Writes it to a file (Windows or host path); false when the key is missing.
bool RegExportFile(HKEY root, std::string_view path, std::string_view fileName);

// Parses a .reg file's bytes; raises ERegFileError with the line of the first fault.
std::vector<RegFileOp> RegParseFile(std::string_view bytes);
// Parses and applies in one transaction; on any fault nothing is written.
void RegImportBytes(std::string_view bytes);
void RegImportFile(std::string_view fileName);

}  // namespace platform
