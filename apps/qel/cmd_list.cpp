// `qel list`: the installed list as the package manager builds it (the shared library first, then
// the registered packages in registry order), one row per line, tab-separated: name, display name,
// version, "Update verfügbar" text, folder.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "apps/qel/Commands.h"
#include "apps/qel/ManagerLists.h"
#include "platform/Prefix.h"

namespace {

int ListCommand(const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "Aufruf: qel list\n");
        return 2;
    }
    platform::EnsurePrefix();
    auto m = std::make_unique<qel::TForm8>(nullptr);
    m->ListInstalledPackages();
    qel::PrintInstalledList(*m);
    return 0;
}

}  // namespace

QEL_COMMAND("list", "list", ListCommand);
