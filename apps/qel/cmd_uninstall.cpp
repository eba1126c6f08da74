// `qel uninstall NAME`: uninstalls an installed program (package name or display name) as the
// package manager does: the companion uninstaller is started with the program's uninstall
// information file and waited for. The shared library and a program without uninstall
// information are refused with the manager's message. Status: 0 uninstalled, 1 not installed, 2
// refused or failed (the uninstaller's own status 1 or 2 passes through).
#include <cstdio>

#include "apps/qel/Commands.h"
#include "apps/qel/ManagerSources.h"

namespace {

int UninstallCommand(const std::vector<std::string>& args) {
    qel::TToolOptions o;
    if (!qel::ParseToolOptions(args, o, "uninstall") || o.names.size() != 1 || !o.sources.empty() || o.all ||
        o.dryRun) {
        std::fprintf(stderr, "Aufruf: qel uninstall NAME [--yes]\n");
        return 2;
    }
    qel::TToolManager t(o);
    const int index = t.Installed(o.names[0]);
    if (index < 0) {
        std::fprintf(stderr, "qel uninstall: %s: nicht installiert\n", o.names[0].c_str());
        return 1;
    }
    t.m->DeInstallPackage(index);
    if (t.m->ActionStatus != 0) {
        std::fprintf(stderr, "qel uninstall: %s: %s\n", o.names[0].c_str(), t.m->ActionReason.c_str());
        return 2;
    }
    const int code = t.WaitStarted();
    return code == 0 ? 0 : code == 1 ? 1 : 2;
}

}  // namespace

QEL_COMMAND("uninstall", "uninstall NAME [--yes]", UninstallCommand);
