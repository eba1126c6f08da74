// `qel upgrade (NAME|--all) SOURCE... [--dry-run] [--yes]`: updates installed programs from the
// packages found in the given sources (as for `qel install`), through the package manager's own
// code without a window: the update plan, the downloads, the installer processes one after the
// other (or SelfUpdate, when the plan starts with the shared library).
// --dry-run prints the plan, one package file per line in order, with its source. --yes answers
// the questions with OK or Ja. With --all every installed program is looked at, and for each one
// that was not upgraded the reason is printed. Status: 0 upgraded (or nothing to upgrade), 1 not
// installed or stopped on a decision, 2 a download or an installation failed.
#include <algorithm>
#include <cstdio>

#include "apps/qel/Commands.h"
#include "apps/qel/ManagerSources.h"
#include "platform/Application.h"

namespace {

int UpgradeCommand(const std::vector<std::string>& args) {
    qel::TToolOptions o;
    if (!qel::ParseToolOptions(args, o, "upgrade") || o.sources.empty() || (o.all == !o.names.empty()) ||
        o.names.size() > 1) {
        std::fprintf(stderr, "Aufruf: qel upgrade (NAME|--all) (--web URL|--ftp SERVER[/PFAD] [--user U --password P "
                             "--port N]|--local ORDNER|--network)... [--dry-run] [--yes]\n");
        return 2;
    }
    qel::TToolManager t(o);
    // Ctrl-C (or SIGTERM) cancels the run as the manager's "Abbrechen" does: a started installer
    // keeps running, the rest of the plan stays unstarted.
    platform::OnStopRequest([&t] {
        t.m->WillClose = true;
        t.m->CancelInstallation = true;
    });
    struct TStopWatchEnd {
        ~TStopWatchEnd() { platform::OnStopRequest(nullptr); }
    } stopWatchEnd;
    std::vector<std::string> names;
    if (o.all) {
        for (const auto& p : t.m->InstPkgs) names.push_back(p->Name);
    } else {
        const int i = t.Installed(o.names[0]);
        if (i < 0) {
            std::fprintf(stderr, "qel upgrade: %s: nicht installiert\n", o.names[0].c_str());
            return 1;
        }
        names.push_back(t.m->InstPkgs[size_t(i)]->Name);
    }
    int status = 0;
    for (const std::string& name : names) {
        const int i = t.Installed(name);
        if (i < 0) continue;
        if (o.dryRun) {
            const qel::TInstallationPlan plan =
                qel::ComputeUpdatePlan(*t.m->InstPkgs[size_t(i)], t.m->AvailUpds, t.m->AvailPkgs);
            if (plan.empty()) std::fprintf(stderr, "qel upgrade: %s: kein Update gefunden\n", name.c_str());
            for (const qel::TPlanEntry& e : plan) std::printf("%s\n", qel::TToolManager::PlanLine(e.Pkg).c_str());
            continue;
        }
        t.m->UpdatePackage(i);
        const int s = t.m->ActionStatus;
        status = std::max(status, s);
        if (!t.m->ActionReason.empty()) std::fprintf(stderr, "qel upgrade: %s: %s\n", name.c_str(), t.m->ActionReason.c_str());
        if (t.m->WillClose) break;  // cancelled: the other programs are not looked at
        // SelfUpdate took over: it installs after this program has ended.
        if (s == 0 && t.m->StartedProcess) {
            std::fprintf(stderr, "qel upgrade: %s: wird von SelfUpdate installiert\n", name.c_str());
            break;
        }
    }
    return status;
}

}  // namespace

QEL_COMMAND("upgrade", "upgrade (NAME|--all) (--web URL|--ftp SERVER[/PFAD]|--local ORDNER|--network)... [--dry-run] [--yes]",
            UpgradeCommand);
