// The admin tool `qel`: dispatches to the subcommands that registered themselves.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "apps/qel/Commands.h"
#include "family/FamilyFiles.h"
#include "platform/SysUtils.h"

namespace qel {
namespace {
struct Entry {
    const char* usage;
    CommandFn fn;
};
// A function-local static exists from its first call, even when a CommandRegistrar in another file
// runs during static initialisation; the map lists usage lines sorted by command name.
std::map<std::string, Entry>& Table() {
    static std::map<std::string, Entry> t;
    return t;
}
}  // namespace

CommandRegistrar::CommandRegistrar(const char* name, const char* usage, CommandFn fn) {
    // Registering the same name again replaces the earlier entry.
    Table()[name] = Entry{usage, fn};
}
}  // namespace qel

static void Usage() {
    std::fprintf(stderr, "Aufruf: qel BEFEHL [ARGUMENTE]\n");
    for (auto& [name, e] : qel::Table()) std::fprintf(stderr, "  qel %s\n", e.usage);
}

int main(int argc, char** argv) {
    qel::UseFamilyFiles();
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        Usage();
        // Help exits with 0, a missing command with 2.
        return argc < 2 ? 2 : 0;
    }
    auto it = qel::Table().find(argv[1]);
    if (it == qel::Table().end()) {
        std::fprintf(stderr, "qel: unbekannter Befehl '%s'\n", argv[1]);
        Usage();
        return 2;
    }
    // Only the words after the command name are passed; `qel version F` gives {"F"}.
    std::vector<std::string> args(argv + 2, argv + argc);
    try {
        return it->second.fn(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qel %s: %s\n", argv[1], e.what());
        return 2;
    }
}
