// `qel reg`: the registry of the prefix from the command line, with the syntax, output and
// statuses of the Windows `reg` command: query, add, delete, export, import.
//
// Choices where `reg` leaves room:
// - query without /v lists the key's values, then (after an empty line) the full names of its
//   direct subkeys; with /s it lists every key below with its values, blocks separated by an
//   empty line; with /s and /v only the keys holding that value. No leading or trailing empty
//   line. Strings print as stored, without their terminating NUL; REG_MULTI_SZ prints its
//   entries joined by "\0"; REG_DWORD/REG_QWORD of another size than 4/8 bytes, REG_BINARY,
//   REG_NONE and unknown types print as upper-case hex digits.
// - add, delete, export and import print "The operation completed successfully." on success.
// - A question (delete without /f, add over an existing value without /f, export over an
//   existing file without /y) is asked only when standard input is a terminal; without one the
//   command goes ahead, as a script that ran it expects. A "no" ends with status 1.
// - /d of REG_NONE is hex digits like REG_BINARY; /d or /t without /v names the default value.
// - File arguments: a path starting with "/" (and not one of the switches) is a host path, one
//   with a drive ("C:\...") or "\\" a Windows path of the prefix, anything else a host path
//   relative to the current folder.
// - The prefix is completed first (EnsurePrefix), so its seeded values are there to query.
// Statuses: 0 done, 1 key/value/file not found or a question answered no, 2 bad syntax or any
// other failure.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "apps/qel/Commands.h"
#include "platform/Classes.h"
#include "platform/HostFiles.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "platform/RegFile.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"

namespace {

using namespace platform;

const char kNotFound[] = "ERROR: The system was unable to find the specified registry key or value.";
const char kDone[] = "The operation completed successfully.";

int Error(const std::string& text, int status = 2) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return status;
}

int Syntax(const std::string& detail = {}) {
    std::fprintf(stderr, "ERROR: Invalid syntax.%s%s\n", detail.empty() ? "" : " ", detail.c_str());
    std::fprintf(stderr, "Type \"qel reg /?\" for usage.\n");
    return 2;
}

void Usage(FILE* f) {
    std::fprintf(f,
                 "Aufruf:\n"
                 "  qel reg query  SCHLÜSSEL [/v NAME | /ve] [/s]\n"
                 "  qel reg add    SCHLÜSSEL [/v NAME | /ve] [/t TYP] [/s TRENNER] [/d DATEN] [/f]\n"
                 "  qel reg delete SCHLÜSSEL [/v NAME | /ve | /va] [/f]\n"
                 "  qel reg export SCHLÜSSEL DATEI [/y]\n"
                 "  qel reg import DATEI\n"
                 "SCHLÜSSEL: HKLM|HKCU|HKCR|HKU|HKCC oder HKEY_...\\Pfad\n"
                 "TYP: REG_SZ (Vorgabe), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, "
                 "REG_NONE\n");
}

// The switches of one call: "/x" or "-x", any case; "/v", "/t", "/d", "/s" (add) take a value.
struct Args {
    std::vector<std::string> positional;
    bool hasV = false, ve = false, va = false, s = false, f = false, y = false, hasT = false, hasD = false,
         hasSep = false;
    std::string v, t, d, sep;
};

bool IsSwitch(const std::string& a) { return a.size() >= 2 && (a[0] == '/' || a[0] == '-') && a != "-"; }

// Returns 0 or the status of a syntax error. `sTakesValue`: /s is the separator of add.
int ParseArgs(const std::vector<std::string>& in, bool sTakesValue, Args& out) {
    for (size_t i = 0; i < in.size(); ++i) {
        const std::string& a = in[i];
        if (!IsSwitch(a)) {
            out.positional.push_back(a);
            continue;
        }
        std::string sw = LowerCase(a.substr(1));
        auto value = [&](std::string& dest, bool& flag) -> bool {
            if (flag || i + 1 >= in.size()) return false;
            dest = in[++i];
            flag = true;
            return true;
        };
        bool ok = true;
        if (sw == "v") ok = value(out.v, out.hasV);
        else if (sw == "t") ok = value(out.t, out.hasT);
        else if (sw == "d") ok = value(out.d, out.hasD);
        else if (sw == "s" && sTakesValue) ok = value(out.sep, out.hasSep);
        else if (sw == "s") out.s = true;
        else if (sw == "ve") out.ve = true;
        else if (sw == "va") out.va = true;
        else if (sw == "f") out.f = true;
        else if (sw == "y") out.y = true;
        else if (a[0] == '/') out.positional.push_back(a);  // a host path, e.g. of export/import
        else return Syntax("Unknown switch " + a + ".");
        if (!ok) return Syntax("Switch " + a + " needs one value.");
    }
    return 0;
}

struct KeyName {
    HKEY root = 0;
    std::string path;     // without leading and trailing "\"
    std::string display;  // long root name + path
};

bool ParseKey(const std::string& arg, KeyName& k) {
    if (!RegParseKeyName(arg, k.root, k.path)) return false;
    while (!k.path.empty() && k.path.back() == '\\') k.path.pop_back();
    k.display = RegRootName(k.root) + (k.path.empty() ? "" : "\\" + k.path);
    return true;
}

// The host path of a file argument (see the header comment).
std::string HostFile(const std::string& arg) {
    if (!arg.empty() && arg[0] == '/') return arg;
    bool windows = (arg.size() >= 2 && arg[1] == ':') || arg.rfind("\\\\", 0) == 0;
    if (windows) return ToHostPath(arg);
    return platform::CurrentHostDir() + "/" + arg;
}

// Asks on the terminal; without one the answer is yes.
bool Confirm(const std::string& question) {
    if (!platform::StandardInputIsTerminal()) return true;
    std::fprintf(stdout, "%s (Yes/No)? ", question.c_str());
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    answer = LowerCase(Trim(answer));
    return answer == "y" || answer == "yes" || answer == "j" || answer == "ja";
}

const char kHexUpper[] = "0123456789ABCDEF";

std::string HexUpper(std::string_view data) {
    std::string s;
    for (unsigned char c : data) {
        s += kHexUpper[c >> 4];
        s += kHexUpper[c & 15];
    }
    return s;
}

std::string LowerHexNumber(uint64_t v) {
    std::string s;
    do {
        s.insert(s.begin(), "0123456789abcdef"[v & 15]);
        v >>= 4;
    } while (v);
    return "0x" + s;
}

std::string FormatData(uint32_t type, const std::string& data) {
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            return RegDataToString(data);
        case REG_MULTI_SZ: {
            std::string out;
            auto items = RegDataToMultiString(data);
            for (size_t i = 0; i < items.size(); ++i) out += (i ? "\\0" : "") + items[i];
            return out;
        }
        case REG_DWORD:
            if (data.size() == 4) return LowerHexNumber(RegDataToInt(data));
            break;
        case REG_QWORD:
            if (data.size() == 8) return LowerHexNumber(RegDataToInt(data));
            break;
    }
    return HexUpper(data);
}

std::string ValueLine(const std::string& name, uint32_t type, const std::string& data) {
    return "    " + (name.empty() ? std::string("(Default)") : name) + "    " + RegTypeName(type) + "    " +
           FormatData(type, data);
}

// The block of one key: its name and its values (only `only` when given). False when the
// key is gone or (with `only`) lacks that value.
bool KeyBlock(HKEY h, const std::string& display, const std::string* only, std::string& out) {
    std::string block = display + "\n";
    if (only) {
        uint32_t type = 0;
        std::string data;
        if (RegQueryValueEx(h, *only, &type, &data) != ERROR_SUCCESS) return false;
        std::string stored = *only;
        std::string name;
        // The name as stored, not as typed.
        for (uint32_t i = 0; RegEnumValue(h, i, &name) == ERROR_SUCCESS; ++i)
            if (AnsiSameText(name, *only)) stored = name;
        block += ValueLine(stored, type, data) + "\n";
    } else {
        std::string name, data;
        uint32_t type = 0;
        for (uint32_t i = 0; RegEnumValue(h, i, &name, &type, &data) == ERROR_SUCCESS; ++i)
            block += ValueLine(name, type, data) + "\n";
    }
    out = block;
    return true;
}

int Query(const std::vector<std::string>& argv) {
    Args a;
    if (int rc = ParseArgs(argv, false, a)) return rc;
    if (a.positional.size() != 1 || (a.hasV && a.ve) || a.va || a.f || a.y || a.hasT || a.hasD) return Syntax();
    KeyName k;
    if (!ParseKey(a.positional[0], k)) return Error("ERROR: Invalid key name.");
    RegTransaction snapshot(false);
    HKEY h = 0;
    long rc = RegOpenKeyEx(k.root, k.path, &h);
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_INVALID_PARAMETER) return Error(kNotFound, 1);
    if (rc != ERROR_SUCCESS) return Error("ERROR: " + RegLastErrorText());
    std::string valueName = a.ve ? std::string() : a.v;
    const std::string* only = a.hasV || a.ve ? &valueName : nullptr;

    std::vector<std::string> blocks;
    if (!a.s) {
        std::string block;
        bool found = KeyBlock(h, k.display, only, block);
        RegCloseKey(h);
        if (!found) return Error(kNotFound, 1);
        blocks.push_back(block);
    }
    if (!a.s && !only) {
        HKEY again = 0;
        std::vector<std::string> kids;
        if (RegOpenKeyEx(k.root, k.path, &again) == ERROR_SUCCESS) {
            RegListKeys(again, kids);
            RegCloseKey(again);
        }
        if (!kids.empty()) {
            std::string list;
            for (auto& kid : kids) list += k.display + "\\" + kid + "\n";
            blocks.push_back(list);
        }
    }
    if (a.s) {
        // Depth-first: the key, then its subkeys in enumeration order.
        struct Walk {
            const std::string* only;
            std::vector<std::string>& blocks;
            void Run(HKEY root, const std::string& path, const std::string& display) {
                HKEY h = 0;
                if (RegOpenKeyEx(root, path, &h) != ERROR_SUCCESS) return;
                std::string block;
                if (KeyBlock(h, display, only, block)) blocks.push_back(block);
                std::vector<std::string> kids;
                RegListKeys(h, kids);
                RegCloseKey(h);
                for (auto& kid : kids) Run(root, path.empty() ? kid : path + "\\" + kid, display + "\\" + kid);
            }
        } walk{only, blocks};
        RegCloseKey(h);
        walk.Run(k.root, k.path, k.display);
        if (only && blocks.empty()) return Error(kNotFound, 1);
    }
    std::string out;
    for (size_t i = 0; i < blocks.size(); ++i) out += (i ? "\n" : "") + blocks[i];
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

bool ParseNumber(const std::string& s, uint64_t max, uint64_t& v) {
    std::string t = Trim(s);
    int base = 10;
    size_t i = 0;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i >= t.size()) return false;
    v = 0;
    for (; i < t.size(); ++i) {
        int d = -1;
        char c = t[i];
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return false;
        if (v > (max - uint64_t(d)) / uint64_t(base)) return false;
        v = v * uint64_t(base) + uint64_t(d);
    }
    return true;
}

bool ParseHexDigits(const std::string& s, std::string& out) {
    if (s.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        int v = 0;
        for (char c : {s[i], s[i + 1]}) {
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            v = v * 16 + d;
        }
        out += char(v);
    }
    return true;
}

int Add(const std::vector<std::string>& argv) {
    Args a;
    if (int rc = ParseArgs(argv, true, a)) return rc;
    if (a.positional.size() != 1 || (a.hasV && a.ve) || a.va || a.s || a.y) return Syntax();
    KeyName k;
    if (!ParseKey(a.positional[0], k)) return Error("ERROR: Invalid key name.");
    bool setValue = a.hasV || a.ve || a.hasT || a.hasD;
    std::string name = a.hasV ? a.v : std::string();
    uint32_t type = REG_SZ;
    if (a.hasT && !RegParseTypeName(a.t, type)) return Error("ERROR: Invalid type \"" + a.t + "\".");
    std::string data;
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            data = RegStringData(a.d);
            break;
        case REG_MULTI_SZ: {
            std::string sep = a.hasSep ? a.sep : "\\0";
            if (sep.empty()) return Syntax("The separator of /s must not be empty.");
            std::vector<std::string> items;
            if (!a.d.empty()) {
                size_t start = 0;
                while (true) {
                    size_t p = a.d.find(sep, start);
                    items.push_back(a.d.substr(start, p == std::string::npos ? std::string::npos : p - start));
                    if (p == std::string::npos) break;
                    start = p + sep.size();
                }
            }
            for (auto& it : items)
                if (it.empty()) return Error("ERROR: REG_MULTI_SZ entries must not be empty.");
            data = RegMultiStringData(items);
            break;
        }
        case REG_DWORD:
        case REG_QWORD: {
            uint64_t v = 0;
            std::string d = a.hasD ? a.d : "0";
            if (!ParseNumber(d, type == REG_DWORD ? 0xFFFFFFFFull : ~0ull, v))
                return Error("ERROR: Invalid number \"" + d + "\" for " + RegTypeName(type) + ".");
            data = type == REG_DWORD ? RegDwordData(uint32_t(v)) : RegQwordData(v);
            break;
        }
        case REG_BINARY:
        case REG_NONE:
            if (!ParseHexDigits(a.d, data)) return Error("ERROR: Invalid hex data \"" + a.d + "\".");
            break;
        default:
            return Error("ERROR: Type " + RegTypeName(type) + " cannot be written by qel reg add.");
    }
    if (a.hasSep && type != REG_MULTI_SZ) return Syntax("/s only goes with REG_MULTI_SZ.");

    HKEY h = 0;
    long rc = RegCreateKeyEx(k.root, k.path, &h);
    if (rc == ERROR_INVALID_PARAMETER) return Error("ERROR: Invalid key name.");
    if (rc != ERROR_SUCCESS) return Error("ERROR: The key cannot be created. " + RegLastErrorText());
    if (setValue) {
        if (!a.f && RegQueryValueEx(h, name, nullptr, nullptr) == ERROR_SUCCESS &&
            !Confirm("Value " + (name.empty() ? std::string("(Default)") : name) + " exists, overwrite")) {
            RegCloseKey(h);
            std::printf("The operation was cancelled.\n");
            return 1;
        }
        rc = RegSetValueEx(h, name, type, data);
        RegCloseKey(h);
        if (rc != ERROR_SUCCESS) return Error("ERROR: The value cannot be written. " + RegLastErrorText());
    } else {
        RegCloseKey(h);
    }
    std::printf("%s\n", kDone);
    return 0;
}

int Delete(const std::vector<std::string>& argv) {
    Args a;
    if (int rc = ParseArgs(argv, false, a)) return rc;
    if (a.positional.size() != 1 || int(a.hasV) + int(a.ve) + int(a.va) > 1 || a.s || a.y || a.hasT || a.hasD)
        return Syntax();
    KeyName k;
    if (!ParseKey(a.positional[0], k)) return Error("ERROR: Invalid key name.");
    HKEY h = 0;
    long rc = RegOpenKeyEx(k.root, k.path, &h);
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_INVALID_PARAMETER) return Error(kNotFound, 1);
    if (rc != ERROR_SUCCESS) return Error("ERROR: " + RegLastErrorText());
    struct Closer {
        HKEY h;
        ~Closer() { RegCloseKey(h); }
    } closer{h};
    if (a.hasV || a.ve) {
        std::string name = a.ve ? std::string() : a.v;
        if (RegQueryValueEx(h, name, nullptr, nullptr) != ERROR_SUCCESS) return Error(kNotFound, 1);
        if (!a.f && !Confirm("Delete the registry value " + (name.empty() ? std::string("(Default)") : name))) {
            std::printf("The operation was cancelled.\n");
            return 1;
        }
        rc = RegDeleteValue(h, name);
    } else if (a.va) {
        if (!a.f && !Confirm("Delete all values under the registry key " + k.display)) {
            std::printf("The operation was cancelled.\n");
            return 1;
        }
        RegTransaction tx;
        std::vector<std::string> names;
        rc = RegListValues(h, names);
        for (auto& n : names)
            if (rc == ERROR_SUCCESS) rc = RegDeleteValue(h, n);
        if (rc == ERROR_SUCCESS) rc = tx.Commit();
    } else {
        if (k.path.empty()) return Error("ERROR: Invalid key name.");  // a root stays
        if (!a.f && !Confirm("Permanently delete the registry key " + k.display)) {
            std::printf("The operation was cancelled.\n");
            return 1;
        }
        rc = RegDeleteTree(k.root, k.path);
    }
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_KEY_DELETED) return Error(kNotFound, 1);
    if (rc != ERROR_SUCCESS) return Error("ERROR: The registry cannot be changed. " + RegLastErrorText());
    std::printf("%s\n", kDone);
    return 0;
}

int Export(const std::vector<std::string>& argv) {
    Args a;
    if (int rc = ParseArgs(argv, false, a)) return rc;
    if (a.positional.size() != 2 || a.hasV || a.ve || a.va || a.s || a.f || a.hasT || a.hasD) return Syntax();
    KeyName k;
    if (!ParseKey(a.positional[0], k)) return Error("ERROR: Invalid key name.");
    std::string file = HostFile(a.positional[1]);
    std::string text;
    try {
        if (!RegExportText(k.root, k.path, text)) return Error(kNotFound, 1);
    } catch (const ERegFileError& e) {
        return Error("ERROR: " + e.Message);
    }
    if (!a.y && platform::HostFileInfo(file).Exists && !Confirm("File " + a.positional[1] + " already exists. Overwrite")) {
        std::printf("The operation was cancelled.\n");
        return 1;
    }
    try {
        WriteFileBytes(file, text);
    } catch (const Exception& e) {
        return Error("ERROR: The file cannot be written. " + e.Message);
    }
    std::printf("%s\n", kDone);
    return 0;
}

int Import(const std::vector<std::string>& argv) {
    Args a;
    if (int rc = ParseArgs(argv, false, a)) return rc;
    if (a.positional.size() != 1 || a.hasV || a.ve || a.va || a.s || a.f || a.y || a.hasT || a.hasD) return Syntax();
    std::string file = HostFile(a.positional[0]);
    if (!platform::HostPathAccess(file)) return Error("ERROR: The file " + a.positional[0] + " cannot be opened.", 1);
    try {
        RegImportFile(file);  // an ordinary file of a reasonable size only
    } catch (const ERegFileError& e) {
        return Error("ERROR: " + a.positional[0] + ": " + e.Message + " Nothing was imported.");
    } catch (const Exception& e) {
        return Error("ERROR: " + a.positional[0] + ": " + e.Message);
    }
    std::printf("%s\n", kDone);
    return 0;
}

int RegCommand(const std::vector<std::string>& args) {
    if (args.empty()) {
        Usage(stderr);
        return 2;
    }
    std::string op = LowerCase(args[0]);
    if (op == "/?" || op == "-?" || op == "--help" || op == "-h") {
        Usage(stdout);
        return 0;
    }
    // As every program of the family: the prefix (and the registry values it seeds) exists
    // before the registry is used. A prefix that cannot be completed (a drive link, say) does
    // not keep the registry from working.
    try {
        EnsurePrefix();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qel reg: %s\n", e.what());
    }
    std::vector<std::string> rest(args.begin() + 1, args.end());
    for (auto& r : rest)
        if (r == "/?" || r == "-?") {
            Usage(stdout);
            return 0;
        }
    if (op == "query") return Query(rest);
    if (op == "add") return Add(rest);
    if (op == "delete") return Delete(rest);
    if (op == "export") return Export(rest);
    if (op == "import") return Import(rest);
    return Syntax("Unknown operation " + args[0] + ".");
}

}  // namespace

QEL_COMMAND("reg", "reg query|add|delete|export|import ... (wie der Windows-Befehl reg; qel reg /? zeigt alles)",
            RegCommand);
