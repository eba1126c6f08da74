// `qel search SOURCE... [--no-subfolders]`, SOURCE one of --local FOLDER, --all-disks, --network
// [--workgroup W|--computer C], --web URL, --ftp HOST[/PATH] [--user U --password P --port N]:
// the package manager's searches on this computer, in the network neighbourhood or on a web or FTP
// server (its index file), run by the manager window's own code without showing it. Several
// sources are searched one after the other, in the order given, by one manager window, so their
// finds merge as they do in the window across refreshes. Prints the found list (one row per line,
// tab-separated in column order, then the first line of the description), an empty line, and the
// installed list with its update marks (as `qel list`). Package files that cannot be read are
// skipped and named on standard error ("übersprungen: FILE: reason"); they do not change the status.
// The drives of HideDrive are "AB", as for the installer without its switch.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "apps/qel/Commands.h"
#include "apps/qel/ManagerLists.h"
#include "apps/qel/SearchSources.h"
#include "installer/InstallerWindow.h"
#include "manager/DownloadWindow.h"
#include "tools/QELTools.h"
#include "platform/Prefix.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "Aufruf: qel search (--local ORDNER|--all-disks|--network [--workgroup NAME|--computer NAME]|"
                 "--web URL|--ftp SERVER[/PFAD] [--user U --password P --port N])... [--no-subfolders]\n");
    return 2;
}

int SearchCommand(const std::vector<std::string>& args) {
    qel::TSearchSourceOptions options(true);
    bool subfolders = true;
    for (size_t i = 0; i < args.size(); ++i) {
        if (options.Take(args, i)) continue;
        if (args[i] == "--no-subfolders") subfolders = false;
        else return Usage();
    }
    const std::vector<qel::TSearchSource> sources = options.Sources();
    if (sources.empty()) return Usage();

    platform::EnsurePrefix();
    // The family's folder: the servers' index files are cached below it.
    qel::ReadInstallPathFromReg();
    if (qel::HideDrive.empty()) qel::HideDrive = "AB";
    auto m = std::make_unique<qel::TForm8>(nullptr);
    auto downloadWindow = std::make_unique<qel::TForm10>(nullptr);
    m->ListInstalledPackages();
    qel::SearchSources(*m, sources, subfolders);
    for (const std::string& d : m->DamagedPackages) std::fprintf(stderr, "qel search: übersprungen: %s\n", d.c_str());
    qel::PrintFoundList(*m);
    std::printf("\n");
    qel::PrintInstalledList(*m);
    return 0;
}

}  // namespace

QEL_COMMAND("search",
            "search (--local ORDNER|--all-disks|--network [--workgroup NAME|--computer NAME]|--web URL|--ftp SERVER[/PFAD] "
            "[--user U --password P --port N])... [--no-subfolders]",
            SearchCommand);
