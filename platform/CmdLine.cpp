// Storage of the process arguments.
#include "platform/CmdLine.h"

#include <mutex>

#include "platform/Paths.h"
#include "platform/Prefix.h"

namespace platform {
namespace {
// Held as a function-local static so it is built on first use, whatever the order in which other
// files' statics start up; every access below takes g_lock.
std::mutex g_lock;
std::vector<std::string>& Args() {
    static std::vector<std::string> args;
    return args;
}
}  // namespace

void SetCommandLineArgs(std::vector<std::string> args) {
    std::lock_guard<std::mutex> l(g_lock);
    Args() = std::move(args);
}
void InitProgramArguments(int argc, char** argv) {
    EnsurePrefix();
    std::vector<std::string> args;
    // Argument 0 is always the program's own Windows path; with argc 0 it is made from an empty
    // name.
    args.push_back(OwnProgramWinPath(argc > 0 ? argv[0] : ""));
    for (int i = 1; i < argc; ++i) args.push_back(ConvertEntryArgument(argv[i]));
    SetCommandLineArgs(std::move(args));
}

int ParamCount() {
    std::lock_guard<std::mutex> l(g_lock);
    // Argument 0 does not count, so the result is 0 both before anything is stored and when only
    // the program path is stored.
    return Args().empty() ? 0 : int(Args().size()) - 1;
}
std::string ParamStr(int index) {
    std::lock_guard<std::mutex> l(g_lock);
    // An index out of range gives an empty string rather than raising.
    if (index < 0 || size_t(index) >= Args().size()) return {};
    return Args()[size_t(index)];
}

}  // namespace platform
