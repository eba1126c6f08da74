// `qel pack MASK [-o OUT] [--source DIR] [--stub FILE] [--level N]`: builds an install package from
// an installation mask written in UTF-8 and the files its [FilesToCopy] entries name.
//
// - Each [FilesToCopy] entry i names its source file with the key Source<i>, a path relative to
//   --source (default: the mask's folder); an absolute path is taken as it is. The package's mask
//   gets FileSize<i> from the file and loses Source<i>.
// - The mask is stored in Windows-1252; a character outside that code page is an error naming
//   the key. Values are written so that they read back unchanged (a value in quotes keeps them).
// - Errors name the entry: a missing source, a Count that is not a number, negative, or smaller
//   than the numbered keys of its section, a file over 2 GiB or files together over 2 GiB.
//   Nothing is written then; the package itself goes to a temporary name and is renamed at the
//   end.
// - OUT defaults to the mask's file name without extension + ".pak.exe" in the current folder.
// - The default stub is a shell script that starts QELInstaller with the package; --stub puts any
//   other file in front. The package is made executable.
#include <charconv>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/qel/Commands.h"
#include "family/PackageFormat.h"
#include "platform/Classes.h"
#include "platform/FileSystem.h"
#include "platform/IniFiles.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"
#include "tools/QELTools.h"

namespace {

class EPackError : public platform::Exception {
    using platform::Exception::Exception;
};

int Usage() {
    std::fprintf(stderr, "Aufruf: qel pack MASKE [-o AUSGABE] [--source ORDNER] [--stub DATEI] [--level N]\n");
    return 2;
}

// The numbered keys each list section knows.
struct TListSection {
    const char* name;
    std::vector<const char*> keys;
};
const std::vector<TListSection>& ListSections() {
    static const std::vector<TListSection> s = {
        {"FilesToCopy", {"OverwriteType", "TargetPreffix", "Target", "FileSize", "Source"}},
        {"Links",
         {"Icon-Number", "LNKFilePreffix", "TargetPreffix", "HotKey", "ShowCommand", "LNKFile", "Target",
          "WorkingDir", "Arguments", "Description", "IconFile"}},
        {"Registry-Entries", {"RootKey", "Type", "Value-Int", "Key", "Name", "Value-Str"}},
        {"FileExtLinks",
         {"AutoOverwrite", "WarnMessage", "CommandPreffix", "IconFilePreffix", "Extension", "Name", "CmdName",
          "CmdDescr", "Command", "IconFile"}},
    };
    return s;
}

// The index of a numbered key `name` of the list (name + decimal digits), or -1.
int64_t NumberedIndex(const std::string& key, const char* name) {
    const size_t n = std::char_traits<char>::length(name);
    if (key.size() <= n || !platform::SameText(std::string_view(key).substr(0, n), name)) return -1;
    std::string_view digits = std::string_view(key).substr(n);
    if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos) return -1;
    int64_t i = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), i);
    return i;
}

// The entry count of a list section; errors for a Count that cannot be right.
int32_t CheckedCount(const platform::TMemIniFile& ini, const TListSection& sec) {
    const std::string where = std::string("[") + sec.name + "] Count";
    int32_t count = 0;
    if (ini.ValueExists(sec.name, "Count")) {
        int64_t v;
        if (!platform::IniTextToInt(ini.ReadString(sec.name, "Count", ""), v) || v < 0 || v > INT32_MAX)
            throw EPackError(where + ": \"" + ini.ReadString(sec.name, "Count", "") + "\" ist keine gültige Anzahl.");
        count = int32_t(v);
    }
    platform::TStringList keys;
    ini.ReadSection(sec.name, keys);
    for (int k = 0; k < keys.Count(); ++k)
        for (const char* name : sec.keys) {
            int64_t i = NumberedIndex(keys[k], name);
            if (i >= count)
                throw EPackError(std::string("[") + sec.name + "] " + keys[k] + ": der Eintrag " + std::to_string(i) +
                                 " liegt hinter Count (" + std::to_string(count) + ").");
        }
    return count;
}

bool IsAbsolutePath(const std::string& p) {
    return (!p.empty() && (p[0] == '/' || p[0] == '\\')) || (p.size() >= 2 && p[1] == ':');
}

// The text of the mask to store: every section and key in order, values written so that reading
// them gives them back, converted to Windows-1252 (errors name the key).
std::string StoredMask(const platform::TMemIniFile& ini) {
    auto toCp1252 = [](const std::string& text, const std::string& where) {
        std::string out;
        if (!platform::TryUtf8ToCp1252(text, out))
            throw EPackError(where + ": enthält ein Zeichen, das es in Windows-1252 nicht gibt (oder kein UTF-8).");
        return out;
    };
    std::string out;
    platform::TStringList sections, values;
    ini.ReadSections(sections);
    for (int s = 0; s < sections.Count(); ++s) {
        const std::string& sec = sections[s];
        out += "[" + toCp1252(sec, "[" + sec + "]") + "]\r\n";
        ini.ReadSectionValues(sec, values);
        for (int k = 0; k < values.Count(); ++k) {
            const std::string& line = values[k];
            const size_t eq = line.find('=');
            const std::string name = line.substr(0, eq);
            std::string value = line.substr(eq + 1);
            // The reader drops one pair of matching quotes around a value: protect a value that has them.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = "\"" + value + "\"";
            const std::string where = "[" + sec + "] " + name;
            out += toCp1252(name, where) + "=" + toCp1252(value, where) + "\r\n";
        }
        out += "\r\n";
    }
    return out;
}

std::string FixedTwo(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    return std::string(buf, r.ptr);
}

int Pack(const std::vector<std::string>& args) {
    std::string maskFile, outFile, sourceDir, stubFile;
    int level = 6;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        if (a == "-o" || a == "--output") {
            if (!value(outFile)) return Usage();
        } else if (a == "--source") {
            if (!value(sourceDir)) return Usage();
        } else if (a == "--stub") {
            if (!value(stubFile)) return Usage();
        } else if (a == "--level") {
            std::string v;
            if (!value(v)) return Usage();
            auto r = std::from_chars(v.data(), v.data() + v.size(), level);
            if (r.ec != std::errc() || r.ptr != v.data() + v.size() || level < 0 || level > 9) {
                std::fprintf(stderr, "qel pack: --level erwartet eine Zahl von 0 bis 9.\n");
                return 2;
            }
        } else if (!a.empty() && a[0] == '-' && a.size() > 1) {
            return Usage();
        } else if (maskFile.empty()) {
            maskFile = a;
        } else {
            return Usage();
        }
    }
    if (maskFile.empty()) return Usage();

    // Relative and Windows paths go through the prefix's drive links.
    platform::EnsurePrefix();
    const std::string maskWin = platform::ExpandFileName(maskFile);
    if (!platform::FileExists(maskWin)) throw EPackError("Die Maske " + maskFile + " gibt es nicht.");
    if (outFile.empty()) outFile = platform::ChangeFileExt(platform::ExtractFileName(maskWin), "") + ".pak.exe";
    const std::string sourceWin = sourceDir.empty() ? platform::ExtractFileDir(maskWin) : platform::ExpandFileName(sourceDir);
    if (!platform::DirectoryExists(sourceWin)) throw EPackError("Den Quellordner " + sourceWin + " gibt es nicht.");

    // The mask, in UTF-8.
    std::string text = platform::ReadFileBytes(maskWin);
    if (text.size() > size_t(qel::MaxMaskSize)) throw EPackError("Die Maske ist größer als erlaubt.");
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    platform::TMemIniFile ini("", platform::TIniEncoding::Utf8);
    ini.SetText(text);

    // The lists must agree with their counts.
    int32_t fileCount = 0;
    for (const TListSection& sec : ListSections()) {
        int32_t n = CheckedCount(ini, sec);
        if (std::string_view(sec.name) == "FilesToCopy") fileCount = n;
    }

    // The files: sources, sizes.
    std::vector<qel::TPackFile> files;
    int64_t total = 0;
    for (int32_t i = 0; i < fileCount; ++i) {
        const std::string key = "Source" + std::to_string(i);
        const std::string entry = "[FilesToCopy] " + key;
        if (!ini.ValueExists("FilesToCopy", key)) throw EPackError(entry + " fehlt.");
        const std::string source = ini.ReadString("FilesToCopy", key, "");
        if (source.empty()) throw EPackError(entry + " ist leer.");
        const std::string path = IsAbsolutePath(source) ? source : qel::BSA(sourceWin) + source;
        if (!platform::FileExists(path)) throw EPackError(entry + ": die Datei " + path + " gibt es nicht.");
        const int64_t size = platform::GetFileSize(path);
        if (size < 0) throw EPackError(entry + ": die Datei " + path + " kann nicht gelesen werden.");
        if (size > INT32_MAX) throw EPackError(entry + ": die Datei " + path + " ist größer als 2 GiB.");
        total += size;
        if (total > INT32_MAX) throw EPackError(entry + ": die Dateien sind zusammen größer als 2 GiB.");
        files.push_back({path, size, entry});
        ini.WriteString("FilesToCopy", "FileSize" + std::to_string(i), std::to_string(size));
        while (ini.ValueExists("FilesToCopy", key)) ini.DeleteKey("FilesToCopy", key);
    }

    const std::string mask = StoredMask(ini);
    qel::TPackResult r = qel::WritePackage(outFile, stubFile, mask, files, level);
    std::printf("%s: %d Dateien, %lld Bytes, komprimiert %lld Bytes (%s %%), Package %lld Bytes\n",
                platform::ExpandFileName(outFile).c_str(), int(files.size()), (long long)r.Uncompressed,
                (long long)r.Compressed, FixedTwo(r.ComprRate).c_str(), (long long)r.PackageSize);
    return 0;
}

int PackCommand(const std::vector<std::string>& args) {
    try {
        return Pack(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qel pack: %s\n", e.what());
        return 2;
    }
}

}  // namespace

QEL_COMMAND("pack", "pack MASKE [-o AUSGABE] [--source ORDNER] [--stub DATEI] [--level N]", PackCommand);
