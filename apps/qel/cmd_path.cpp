// `qel path PATH...`: prints the host path of a Windows path, or the Windows path of a host path
// (an argument starting with "/").
#include <cstdio>
#include <string>
#include <vector>

#include "apps/qel/Commands.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"

namespace {

int PathCommand(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr, "Aufruf: qel path WINDOWS-PFAD | /HOST-PFAD ...\n");
        return 2;
    }
    platform::EnsurePrefix();
    int status = 0;
    for (const std::string& a : args) {
        try {
            std::string out = !a.empty() && a[0] == '/' ? platform::HostToWin(a) : platform::WinToHost(a);
            std::printf("%s\n", out.c_str());
        } catch (const platform::EPathError& e) {
            std::fprintf(stderr, "qel path: %s\n", e.what());
            status = 2;
        }
    }
    return status;
}

}  // namespace

QEL_COMMAND("path", "path WINDOWS-PFAD | /HOST-PFAD ...", PathCommand);
