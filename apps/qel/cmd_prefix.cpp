// `qel prefix [init] [--root DIR]`: creates the Windows environment (prefix) and shows its root
// folder and drives.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/qel/Commands.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"

namespace {

int PrefixCommand(const std::vector<std::string>& args) {
    bool init = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // "init" counts only as the first argument, so a later "init" falls to the usage error
        // like any unknown word.
        if (args[i] == "init" && i == 0) {
            init = true;
        } else if (args[i] == "--root" && i + 1 < args.size() && !args[i + 1].empty()) {
            // The 1 overwrites any QEL_ROOT already in the environment, and a repeated --root sets
            // it again, so the last one wins; it is set before the prefix calls below.
            setenv("QEL_ROOT", args[++i].c_str(), 1);
        } else {
            // --root as the last argument or followed by an empty value lands here too.
            std::fprintf(stderr, "Aufruf: qel prefix [init] [--root ORDNER]\n");
            return 2;
        }
    }
    if (init)
        platform::InitPrefix();
    else
        platform::EnsurePrefix();
    std::printf("root: %s\n", platform::PrefixRoot().c_str());
    for (auto& [letter, host] : platform::PrefixDrives())
        std::printf("%c: -> %s\n", letter, host.c_str());
    return 0;
}

}  // namespace

QEL_COMMAND("prefix", "prefix [init] [--root ORDNER]", PrefixCommand);
