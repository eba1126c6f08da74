// `qel install NAME SOURCE... [--dry-run] [--yes]`: installs the package NAME (package name or
// display name) found in the given sources (--web URL, --ftp HOST[/PATH] [--user U --password P
// --port N], --local FOLDER, --network, searched in that order) through the package manager's own
// code without a window: downloaded when it lies on a server (checked against the server's index),
// then installed by the installer, whose end is waited for.
// --dry-run prints the package file and its source instead. --yes answers the questions with OK
// or Ja. Status: 0 installed, 1 not found or stopped on a decision, 2 failed.
#include <cstdio>

#include "apps/qel/Commands.h"
#include "apps/qel/ManagerSources.h"

namespace {

int InstallCommand(const std::vector<std::string>& args) {
    qel::TToolOptions o;
    if (!qel::ParseToolOptions(args, o, "install") || o.names.size() != 1 || o.sources.empty() || o.all) {
        std::fprintf(stderr, "Aufruf: qel install NAME (--web URL|--ftp SERVER[/PFAD] [--user U --password P --port N]|"
                             "--local ORDNER|--network)... [--dry-run] [--yes]\n");
        return 2;
    }
    qel::TToolManager t(o);
    const qel::TAvailPackage* found = nullptr;
    for (const auto& a : t.m->AvailPkgs)
        if (platform::AnsiSameText(a->pki.Name, o.names[0]) || platform::AnsiSameText(a->RealName, o.names[0])) {
            found = a.get();
            break;
        }
    if (!found) {
        std::fprintf(stderr, "qel install: %s: kein installierbares Package gefunden\n", o.names[0].c_str());
        return 1;
    }
    if (o.dryRun) {
        std::printf("%s\n", qel::TToolManager::PlanLine(*found).c_str());
        return 0;
    }
    t.m->InstallPackage(found->RealName);
    if (t.m->ActionStatus != 0) {
        std::fprintf(stderr, "qel install: %s: %s\n", o.names[0].c_str(), t.m->ActionReason.c_str());
        return t.m->ActionStatus;
    }
    const int code = t.WaitStarted();
    if (code != 0) std::fprintf(stderr, "qel install: %s: die Installation endete mit Status %d\n", o.names[0].c_str(), code);
    return code == 0 ? 0 : code == 1 ? 1 : 2;
}

}  // namespace

QEL_COMMAND("install", "install NAME (--web URL|--ftp SERVER[/PFAD]|--local ORDNER|--network)... [--dry-run] [--yes]",
            InstallCommand);
