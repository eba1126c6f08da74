// Test files with version resources: Windows programs and libraries made with the mingw-w64
// resource compiler and linker (32- and 64-bit), ELF files with a .qelver section made with objcopy.
#pragma once
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace vertest {

// Full path of a program found in PATH; empty when there is none.
inline std::string FindTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        struct stat st;
        if (end > start && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111))
            return candidate;
        start = end + 1;
    }
    return {};
}

// The mingw-w64 tools for "x86_64" or "i686" and the C preprocessor windres runs.
inline bool HaveMingwTools(const std::string& arch) {
    return !FindTool(arch + "-w64-mingw32-windres").empty() && !FindTool(arch + "-w64-mingw32-ld").empty() &&
           !FindTool("cpp").empty();
}

// A resource script with one version resource: FILEVERSION 1,2,3,4, the given string tables
// ({key, {{name, text}...}}) and the translation 0x0409/1252.
struct RcTable {
    std::string key;
    std::vector<std::pair<std::string, std::string>> values;
};
inline std::string VersionRc(const std::vector<RcTable>& tables) {
    std::string rc =
        "1 VERSIONINFO\n"
        "FILEVERSION 1,2,3,4\n"
        "PRODUCTVERSION 1,2,3,4\n"
        "FILEOS 0x40004\n"
        "FILETYPE 0x2\n"
        "BEGIN\n"
        "  BLOCK \"StringFileInfo\"\n"
        "  BEGIN\n";
    for (const RcTable& t : tables) {
        rc += "    BLOCK \"" + t.key + "\"\n    BEGIN\n";
        for (const auto& [name, text] : t.values) rc += "      VALUE \"" + name + "\", \"" + text + "\"\n";
        rc += "    END\n";
    }
    rc +=
        "  END\n"
        "  BLOCK \"VarFileInfo\"\n"
        "  BEGIN\n"
        "    VALUE \"Translation\", 0x409, 1252\n"
        "  END\n"
        "END\n";
    return rc;
}

// Compiles `rc` and links it into a PE program or library `dir`/`name` with no code. Returns the
// file's path, or "" with the tools' messages in `err`.
inline std::string MakePe(const std::string& dir, const std::string& name, const std::string& rc,
                          const std::string& arch, bool dll, std::string* err = nullptr) {
    std::string rcPath = dir + "/" + name + ".rc", obj = dir + "/" + name + ".o", out = dir + "/" + name;
    qeltest::WriteFile(rcPath, rc);
    auto r = qeltest::Run(FindTool(arch + "-w64-mingw32-windres"),
                          {"--preprocessor=cpp", rcPath, "-O", "coff", "-o", obj});
    if (r.status != 0) {
        if (err) *err = r.err;
        return {};
    }
    std::vector<std::string> args;
    if (dll) args.push_back("--dll");
    args.insert(args.end(), {"-o", out, obj});
    r = qeltest::Run(FindTool(arch + "-w64-mingw32-ld"), args);
    if (r.status != 0) {
        if (err) *err = r.err;
        return {};
    }
    return out;
}

// A relocatable ELF file of the given objcopy target ("elf64-x86-64", "elf32-i386", "elf32-big")
// whose section .qelver holds `block`. Returns the path, or "" when objcopy failed.
inline std::string MakeElf(const std::string& dir, const std::string& name, const std::string& block,
                           const std::string& target) {
    std::string bin = dir + "/" + name + ".bin", out = dir + "/" + name;
    qeltest::WriteFile(bin, block);
    std::vector<std::string> args{"-I", "binary", "-O", target};
    if (target == "elf64-x86-64") args.insert(args.end(), {"-B", "i386:x86-64"});
    if (target == "elf32-i386") args.insert(args.end(), {"-B", "i386"});
    args.insert(args.end(), {"--rename-section", ".data=.qelver", bin, out});
    auto r = qeltest::Run(FindTool("objcopy"), args);
    return r.status == 0 ? out : std::string();
}

// Offset of a version block inside an image (its key "VS_VERSION_INFO" in UTF-16 follows the
// 6-byte node head); npos when there is none.
inline size_t BlockOffset(const std::string& image) {
    static const std::string key("V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0_\0I\0N\0F\0O\0\0\0", 32);
    size_t k = image.find(key);
    return k == std::string::npos || k < 6 ? std::string::npos : k - 6;
}

}  // namespace vertest
