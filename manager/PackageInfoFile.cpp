// The package index file: its value rules, TForm8::ReadPackageInfoFile, and the index writer.
//
// Choices made here:
// - The script element is cut from the file's bytes (the marks are ASCII); the file is written
//   back with every line ending in CR LF, as a list of lines is saved, and otherwise byte for
//   byte (bytes that are no text stay as they were).
// - The section names are taken as the platform's call fills a 65,535-byte buffer: whole names
//   with their terminating zero while they fit before the list's final zero; a name that would
//   not fit whole, and every one after it, is not read.
// - Description keys are read while they exist and the text is shorter than the record's
//   65,535 bytes (later lines could not show).
// - The writer leaves out packages whose mask checksum is wrong or whose data does not
//   decompress to the sizes of their mask: a server should not offer a package that cannot be
//   installed. It writes to a temporary file beside the index and renames it into place, so a
//   reader never sees half an index.
// - The writer ends the description with one empty line: the reader removes the last line break,
//   so the description read back ends with CR LF, as the package reader gives it.
#include "manager/PackageInfoFile.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <set>

#include "family/PackageFormat.h"
#include "family/PackageInfo.h"
#include "manager/ManagerWindow.h"
#include "platform/Application.h"
#include "platform/Classes.h"
#include "platform/FileSystem.h"
#include "platform/IniFiles.h"
#include "platform/Network.h"
#include "platform/Regional.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools.h"

namespace qel {

// ---- value rules ---------------------------------------------------------------------------------

namespace {

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Parses hexadecimal digits (after "$" or "0x") of at most `bits` bits.
bool ParseHex(std::string_view digits, int bits, uint64_t& out) {
    if (digits.empty()) return false;
    uint64_t v = 0;
    for (char c : digits) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        if ((v >> (bits - 4)) != 0) return false;  // one more digit would not fit
        v = v << 4 | uint64_t(d);
    }
    out = v;
    return true;
}

bool ParseIndexInt(std::string_view text, int bits, int64_t& out) {
    std::string_view s = TrimBlanks(text);
    uint64_t u;
    if (!s.empty() && s[0] == '$') {
        if (!ParseHex(s.substr(1), bits, u)) return false;
        out = bits == 32 ? int64_t(int32_t(uint32_t(u))) : int64_t(u);
        return true;
    }
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        if (!ParseHex(s.substr(2), bits, u)) return false;
        out = bits == 32 ? int64_t(int32_t(uint32_t(u))) : int64_t(u);
        return true;
    }
    size_t start = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (start == s.size() || s.find_first_not_of("0123456789", start) != std::string_view::npos) return false;
    int64_t v = 0;
    const char* first = s.data() + (s[0] == '+' ? 1 : 0);
    auto r = std::from_chars(first, s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    if (bits == 32 && (v < INT32_MIN || v > INT32_MAX)) return false;
    out = v;
    return true;
}

}  // namespace

int32_t IndexInt32(std::string_view text, int32_t def) {
    int64_t v;
    return ParseIndexInt(text, 32, v) ? int32_t(v) : def;
}

int64_t IndexInt64(std::string_view text, int64_t def) {
    int64_t v;
    return ParseIndexInt(text, 64, v) ? v : def;
}

double IndexFloat(std::string_view text, double def) {
    std::string_view s = TrimBlanks(text);
    double v;
    if (s.empty() || !platform::TryStrToFloat(s, v)) return def;
    return v;
}

std::string IndexFloatText(float v) {
    if (!std::isfinite(v)) return "0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);  // "-4.55e+01"
    size_t e = s.find('e');
    std::string mantissa = s.substr(0, e);
    int exponent = std::stoi(s.substr(e + 1));
    std::string digits;
    int fraction = 0;
    bool afterPoint = false;
    for (char c : mantissa) {
        if (c == '.') afterPoint = true;
        else {
            digits += c;
            if (afterPoint) ++fraction;
        }
    }
    exponent -= fraction;
    // Small positive exponents are written as zeros: "4500" rather than "45E2".
    if (exponent > 0 && exponent <= 6) {
        digits.append(size_t(exponent), '0');
        exponent = 0;
    }
    return exponent == 0 ? digits : digits + "E" + std::to_string(exponent);
}

// ---- ReadPackageInfoFile -----------------------------------------------------------------------

namespace {

// Cuts a first line "<script>...</script>" and writes the lines back with CR LF.
void RemoveScriptLine(const std::string& fileName) {
    platform::WriteFileBytes(fileName, WithoutScriptLine(platform::ReadFileBytes(fileName)));
}

// The display name's default: the section name without its last two extensions.
std::string WithoutTwoExtensions(std::string s) {
    for (int i = 0; i < 2; ++i)
        if (size_t dot = s.rfind('.'); dot != std::string::npos) s.resize(dot);
    return s;
}

// The text of a 65,535-byte character array filled with the shared library's array function.
std::string InArray(const std::string& s) {
    if (s.size() <= 65535) return s;
    std::string buffer(65536, '\0');
    SetArray(buffer.data(), 65535, s);
    return std::string(buffer.c_str());
}

}  // namespace

std::string WithoutScriptLine(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 16 + 2);
    size_t pos = 0;
    bool first = true;
    while (pos < bytes.size()) {
        size_t end = bytes.find_first_of("\r\n", pos);
        std::string_view line = bytes.substr(pos, (end == std::string_view::npos ? bytes.size() : end) - pos);
        if (first) {
            first = false;
            if (line.substr(0, 8) == "<script>") {
                size_t close = line.find("</script>");
                line = line.substr(close == std::string_view::npos ? 8 : close + 9);
            }
        }
        out.append(line);
        out += "\r\n";
        if (end == std::string_view::npos) break;
        pos = end + (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1);
    }
    return out;
}

std::vector<std::string> PackageIndexSections(const platform::TMemIniFile& ini) {
    platform::TStringList all;
    ini.ReadSections(all);
    std::vector<std::string> sections;
    size_t used = 0;
    for (int i = 0; i < all.Count(); ++i) {
        size_t bytes = platform::Utf8Length(all[i]) + 1;
        if (used + bytes > 65535 - 1) break;
        used += bytes;
        sections.push_back(all[i]);
    }
    return sections;
}

TAvailPackage PackageIndexRecord(const platform::TMemIniFile& ini, const std::string& s) {
    auto read = [&](const char* key, const std::string& def) { return ini.ReadString(s, key, def); };
    const bool bplFiles = IndexInt32(read("QELBPLFiles", "0"), 0) != 0;
    TAvailPackage rec;
    rec.pki.Name = ShortText(read("Name", s));
    rec.RealName = ShortText(read("RealPackageName", WithoutTwoExtensions(s)));
    rec.FileName = ShortText(read("FileName", s + ".pak.exe"));
    rec.pki.Version = ShortText(read("Version", "1.0.0.0"));
    const std::string minPre = read("MinPreVersion", "NoUpd");
    rec.MinPreVersion = platform::UpperCase(minPre) == "NOUPD" ? ZeroFileVersion() : StrToFileVer(minPre, false);
    rec.pki.ComplSize = IndexInt64(read("Size", "0"), 0);
    rec.pki.ComprRate = float(IndexFloat(read("CompressionRate", ""), 0));
    rec.pki.CRC = uint32_t(IndexInt32(read("CRC", ""), 0));
    // The description.
    std::string description;
    int lines = 0;
    for (int i = 0; description.size() <= 65535; ++i) {
        const std::string key = "Description" + std::to_string(i);
        if (!ini.ValueExists(s, key)) break;
        description += ini.ReadString(s, key, "") + "\r\n";
        ++lines;
    }
    if (lines == 0)
        description = bplFiles ? "Von allen QEL Programmen benötigte Komponenten und Bibliotheken"
                               : "Keine Beschreibung verfügbar";
    else
        description.resize(description.size() - 2);
    rec.pki.Description = InArray(description);
    rec.pki.ValidCRC = true;
    return rec;
}

void TForm8::ReadPackageInfoFile(const std::string& fileName, TLocation source, const std::string& location,
                                 const std::string& ftpUser, const std::string& ftpPassword, int32_t ftpPort) {
    // 1. No file, no records.
    if (!platform::FileExists(fileName)) return;
    // 2. The script element goes; the file is written back.
    try {
        RemoveScriptLine(fileName);
    } catch (const std::exception& e) {
        Log("ReadPackageInfoFile: " + fileName + ": " + e.what());
    }
    const platform::TMemIniFile ini(fileName);

    // 3. The section names, as far as the buffer holds them.
    const std::vector<std::string> sections = PackageIndexSections(ini);

    auto& app = platform::Application();
    for (const std::string& s : sections) {
        // 4.1 The window stays responsive; a cancel stops between sections.
        app.ProcessMessages();
        if (WillClose) return;
        // 4.2
        if (s.empty()) continue;
        // 4.3, 4.4 The keys and the description.
        TAvailPackage rec = PackageIndexRecord(ini, s);
        // 4.5 The rest from the arguments.
        rec.Location = source;
        rec.DirOrURL = ShortText(location);
        rec.UserName = ShortText(ftpUser);
        rec.Password = ShortText(ftpPassword);
        rec.Port = ftpPort;
        rec.LVIndex = 0;
        // 4.6
        PackageFound(rec, true);
    }
}

// ---- the index writer ------------------------------------------------------------------------------

namespace {

struct TIndexWalk {
    std::string root;  // with trailing "\"
    std::string text;
    std::vector<std::string>* skipped;
    std::set<std::string> sectionNames;  // folded, to keep the sections apart
    int count = 0;
};

// A value as the INI reader gives it back: blanks around it or quotes at both ends are kept by
// quoting.
std::string IniValue(const std::string& v) {
    bool quote = !v.empty() && (v.front() == ' ' || v.back() == ' ' || v.front() == '\t' || v.back() == '\t' ||
                                (v.size() >= 2 && v.front() == '"' && v.back() == '"'));
    return quote ? "\"" + v + "\"" : v;
}

void IndexPackage(TIndexWalk& w, const std::string& path, const std::string& relative) {
    TPkgInfo info;
    TFileVersion minPre;
    std::string realName, name;
    try {
        name = ReadPackageInformation(path, info, minPre, realName);
        if (!info.ValidCRC) throw EPackageError("Die CRC-32 Checksumme der Maske ist nicht korrekt.");
        if (info.ComplSize < 0) throw EPackageError("Die Dateigrößen der Maske sind negativ.");
        platform::TFileStream f(path, platform::fmOpenRead | platform::fmShareDenyWrite);
        CheckPackageData(f, ReadPackageHeader(f), info.ComplSize);
    } catch (const std::exception& e) {
        std::string msg = e.what();
        for (char& c : msg)
            if (c == '\r' || c == '\n') c = ' ';
        w.skipped->push_back(path + ": " + msg);
        return;
    }
    // The section: the relative path without its last two extensions, kept apart from the others.
    std::string section = WithoutTwoExtensions(relative);
    for (int n = 2; w.sectionNames.count(platform::AnsiUpperCase(section)); ++n)
        section = WithoutTwoExtensions(relative) + " (" + std::to_string(n) + ")";
    w.sectionNames.insert(platform::AnsiUpperCase(section));

    std::string& t = w.text;
    t += "[" + section + "]\r\n";
    t += "Name=" + IniValue(info.Name) + "\r\n";
    t += "RealPackageName=" + IniValue(realName) + "\r\n";
    t += "FileName=" + IniValue(relative) + "\r\n";
    t += "Version=" + IniValue(info.Version) + "\r\n";
    if (IsUpdatePackageFile(relative)) {
        std::string m = FileVersionIsZero(minPre) ? "NoUpd"
                                                  : std::to_string(minPre.Major) + "." + std::to_string(minPre.Minor) + "." +
                                                        std::to_string(minPre.Minor2) + "." + std::to_string(minPre.Build);
        t += "MinPreVersion=" + m + "\r\n";
    }
    t += "Size=" + std::to_string(info.ComplSize) + "\r\n";
    t += "CompressionRate=" + IndexFloatText(info.ComprRate) + "\r\n";
    t += "CRC=0x" + platform::IntToHex(info.CRC, 8) + "\r\n";
    int i = 0;
    for (const std::string& line : platform::SplitLines(info.Description))
        t += "Description" + std::to_string(i++) + "=" + IniValue(line) + "\r\n";
    t += "Description" + std::to_string(i) + "=\r\n";
    t += "\r\n";
    ++w.count;
}

void WalkFolder(TIndexWalk& w, const std::string& folder, const std::string& relative, std::set<std::string>& seen) {
    // Every folder once, even when links lead back to it.
    std::string id = platform::FolderIdentity(folder);
    if (!id.empty() && !seen.insert(id).second) return;
    platform::TSearchRec rec;
    std::vector<std::pair<std::string, bool>> entries;
    if (platform::FindFirst(folder + "*.*", platform::faAnyFile, rec) == 0) {
        do {
            if (rec.Name.empty() || rec.Name == "." || rec.Name == "..") continue;
            entries.emplace_back(rec.Name, (rec.Attr & platform::faDirectory) != 0);
        } while (platform::FindNext(rec) == 0);
        platform::FindClose(rec);
    }
    for (auto& [name, isDir] : entries) {
        if (isDir) {
            WalkFolder(w, folder + name + "\\", relative + name + "/", seen);
            continue;
        }
        std::string tail = platform::LowerCase(name.size() >= 8 ? name.substr(name.size() - 8) : name);
        if (tail == ".pak.exe" || tail == "_pak.exe") IndexPackage(w, folder + name, relative + name);
    }
}

}  // namespace

int WritePackageIndex(const std::string& folder, const std::string& indexFile, std::vector<std::string>& skipped) {
    TIndexWalk w;
    w.root = BSA(folder);
    w.skipped = &skipped;
    std::set<std::string> seen;
    WalkFolder(w, w.root, "", seen);
    const std::string bytes = platform::Utf8ToCp1252(w.text, indexFile);
    const std::string temp = indexFile + ".new";
    platform::WriteFileBytes(temp, bytes);
    if (!platform::MoveFile(temp, indexFile, true)) {
        platform::DeleteFile(temp);
        throw platform::Exception("Kann " + indexFile + " nicht schreiben.");
    }
    return w.count;
}

}  // namespace qel
