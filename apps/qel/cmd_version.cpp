// `qel version FILE`: prints the version text of a file's version resource exactly as
// GetFileVersion gives it (the text, or ":FNF", "0.0.0.0", ":VIB").
#include <cstdio>

#include "apps/qel/Commands.h"
#include "platform/Prefix.h"
#include "tools/QELTools_Versions.h"

namespace {

int CmdVersion(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].empty()) {
        std::fprintf(stderr, "Aufruf: qel version DATEI\n");
        return 2;
    }
    // The prefix's drives map the name (also a relative host name, through Z:); a prefix that
    // cannot be completed still leaves absolute host names readable.
    try {
        platform::EnsurePrefix();
    } catch (const std::exception&) {
    }
    std::string text = qel::GetFileVersion(args[0]);
    std::printf("%s\n", text.c_str());
    return 0;
}

}  // namespace

QEL_COMMAND("version", "version DATEI", CmdVersion);
