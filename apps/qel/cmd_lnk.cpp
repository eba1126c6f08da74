// `qel lnk FILE`: prints what a shortcut file holds, one "key: value" line per field (Target,
// WorkingDir, Arguments, IconFile, IconIndex, ShowCmd, HotKey, Description); an absent text field
// prints an empty value. Control characters inside a value print as "\x" + two hex digits, so
// every field stays on its line. A file that is not a shortcut: message on stderr, status 2.
#include <cstdio>

#include "apps/qel/Commands.h"
#include "platform/Prefix.h"
#include "platform/SysUtils.h"
#include "tools/ShellLink.h"

namespace {

std::string Printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) out += "\\x" + platform::IntToHex(c, 2);
        else out += char(c);
    }
    return out;
}

int CmdLnk(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].empty()) {
        std::fprintf(stderr, "Aufruf: qel lnk DATEI\n");
        return 2;
    }
    try {
        platform::EnsurePrefix();
    } catch (const std::exception&) {
        // Host paths stay readable without a prefix.
    }
    qel::TShellLinkData d;
    try {
        d = qel::ReadLink(args[0]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Fehler: %s: %s\n", args[0].c_str(), e.what());
        return 2;
    }
    auto line = [](const char* key, const std::string& value) {
        std::printf("%s: %s\n", key, Printable(value).c_str());
    };
    line("Target", d.Target());
    line("WorkingDir", d.WorkingDir);
    line("Arguments", d.Arguments);
    line("IconFile", d.IconLocation);
    line("IconIndex", std::to_string(d.IconIndex));
    line("ShowCmd", std::to_string(d.ShowCmd));
    line("HotKey", "0x" + platform::IntToHex(d.HotKey, 4));
    line("Description", d.Name);
    return 0;
}

}  // namespace

QEL_COMMAND("lnk", "lnk DATEI", CmdLnk);
