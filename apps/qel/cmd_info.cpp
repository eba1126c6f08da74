// `qel info FILE`: describes an install package as the package manager sees it (the package
// information reader), one "key: value" per line, then the description lines indented by two
// blanks. A package whose mask checksum matches also has its compressed data checked (it must
// decompress to the sizes the mask gives); a file that is no readable package is a one-line error
// with status 2. A wrong checksum is shown (ValidCRC: no) and is no error.
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/qel/Commands.h"
#include "family/PackageFormat.h"
#include "family/PackageInfo.h"
#include "platform/Classes.h"
#include "platform/Prefix.h"
#include "platform/SysUtils.h"

namespace {

std::string FixedTwo(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    return std::string(buf, r.ptr);
}

std::string FourFields(const qel::TFileVersion& v) {
    return std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Minor2) + "." +
           std::to_string(v.Build);
}

int InfoCommand(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].empty()) {
        std::fprintf(stderr, "Aufruf: qel info DATEI\n");
        return 2;
    }
    std::string out;
    try {
        // The reader's temporary file lives in the prefix's temporary folder.
        platform::EnsurePrefix();
        qel::TPkgInfo info;
        qel::TFileVersion minimal;
        std::string realName;
        std::string name = qel::ReadPackageInformation(args[0], info, minimal, realName);
        if (info.ValidCRC) {
            if (info.ComplSize < 0) throw qel::EPackageError("Die Dateigrößen der Maske sind negativ.");
            platform::TFileStream f(args[0], platform::fmOpenRead | platform::fmShareDenyWrite);
            qel::CheckPackageData(f, qel::ReadPackageHeader(f), info.ComplSize);
        }
        out += "Name: " + info.Name + "\n";
        out += "RealPackageName: " + realName + "\n";
        out += "Version: " + info.Version + "\n";
        out += "MinimalUpdateableVersion: " + FourFields(minimal) + "\n";
        out += "ComplSize: " + std::to_string(info.ComplSize) + "\n";
        out += "ComprRate: " + FixedTwo(info.ComprRate) + "\n";
        out += "CRC: 0x" + platform::IntToHex(info.CRC, 8) + "\n";
        out += std::string("ValidCRC: ") + (info.ValidCRC ? "yes" : "no") + "\n";
        out += "Description:\n";
        for (const std::string& l : platform::SplitLines(info.Description)) out += "  " + l + "\n";
    } catch (const std::exception& e) {
        std::string msg = e.what();
        for (char& c : msg)
            if (c == '\r' || c == '\n') c = ' ';
        std::fprintf(stderr, "qel info: %s: %s\n", args[0].c_str(), msg.c_str());
        return 2;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace

QEL_COMMAND("info", "info DATEI", InfoCommand);
