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

struct Source {
    enum { local, disks, network, web, ftp } mode;
    std::string where, workgroup, computer;
};

int SearchCommand(const std::vector<std::string>& args) {
    std::vector<Source> sources;
    std::string user, password, port;
    bool subfolders = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        const bool afterNetwork = !sources.empty() && sources.back().mode == Source::network &&
                                  sources.back().workgroup.empty() && sources.back().computer.empty();
        if (a == "--local" && value(v)) sources.push_back({Source::local, v, "", ""});
        else if (a == "--all-disks") sources.push_back({Source::disks, "", "", ""});
        else if (a == "--network") sources.push_back({Source::network, "", "", ""});
        else if (a == "--web" && value(v)) sources.push_back({Source::web, v, "", ""});
        else if (a == "--ftp" && value(v)) sources.push_back({Source::ftp, v, "", ""});
        else if (a == "--workgroup" && afterNetwork && value(sources.back().workgroup)) continue;
        else if (a == "--computer" && afterNetwork && value(sources.back().computer)) continue;
        else if (a == "--user" && value(user)) continue;
        else if (a == "--password" && value(password)) continue;
        else if (a == "--port" && value(port)) continue;
        else if (a == "--no-subfolders") subfolders = false;
        else return Usage();
    }
    if (sources.empty()) return Usage();

    platform::EnsurePrefix();
    // The family's folder: the servers' index files are cached below it.
    qel::ReadInstallPathFromReg();
    if (qel::HideDrive.empty()) qel::HideDrive = "AB";
    auto m = std::make_unique<qel::TForm8>(nullptr);
    auto downloadWindow = std::make_unique<qel::TForm10>(nullptr);
    m->ListInstalledPackages();
    for (const Source& s : sources) {
        switch (s.mode) {
            case Source::local: m->SearchOnLocalPC(qel::ToolPathArgument(s.where), subfolders, false); break;
            case Source::disks: m->SearchOnLocalPC("<Alle Festplatten>", subfolders, false); break;
            case Source::web: m->SearchInInternet(s.where, false); break;
            case Source::ftp:
                m->SearchInFTPServer(s.where, user, password, port.empty() ? 21 : platform::StrToIntDef(port, 21), false);
                break;
            case Source::network:
                m->SearchInNetwork(!s.workgroup.empty() ? qel::nwstWorkgroup
                                   : !s.computer.empty() ? qel::nwstPC
                                                         : qel::nwstWhole,
                                   !s.workgroup.empty() ? s.workgroup : s.computer, false);
                break;
        }
    }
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
