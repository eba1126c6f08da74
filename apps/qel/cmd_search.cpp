// `qel search (--local FOLDER|--all-disks|--network [--workgroup W|--computer C]) [--no-subfolders]`:
// the package manager's searches on this computer or in the network neighbourhood, run by the
// manager window's own code without showing it. Prints the found list (one row per line,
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
#include "platform/Prefix.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "Aufruf: qel search (--local ORDNER|--all-disks|--network [--workgroup NAME|--computer NAME]) "
                 "[--no-subfolders]\n");
    return 2;
}

int SearchCommand(const std::vector<std::string>& args) {
    enum { none, local, disks, network } mode = none;
    std::string folder, workgroup, computer;
    bool subfolders = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        if (a == "--local" && mode == none && value(folder)) mode = local;
        else if (a == "--all-disks" && mode == none) mode = disks;
        else if (a == "--network" && mode == none) mode = network;
        else if (a == "--workgroup" && workgroup.empty() && computer.empty() && value(workgroup)) continue;
        else if (a == "--computer" && workgroup.empty() && computer.empty() && value(computer)) continue;
        else if (a == "--no-subfolders") subfolders = false;
        else return Usage();
    }
    if (mode == none || (mode != network && (!workgroup.empty() || !computer.empty()))) return Usage();
    if (mode == local && folder.empty()) return Usage();

    platform::EnsurePrefix();
    if (qel::HideDrive.empty()) qel::HideDrive = "AB";
    auto m = std::make_unique<qel::TForm8>(nullptr);
    m->ListInstalledPackages();
    switch (mode) {
        case local: m->SearchOnLocalPC(qel::ToolPathArgument(folder), subfolders, false); break;
        case disks: m->SearchOnLocalPC("<Alle Festplatten>", subfolders, false); break;
        default:
            m->SearchInNetwork(!workgroup.empty() ? qel::nwstWorkgroup : !computer.empty() ? qel::nwstPC : qel::nwstWhole,
                               !workgroup.empty() ? workgroup : computer, false);
            break;
    }
    for (const std::string& d : m->DamagedPackages) std::fprintf(stderr, "qel search: übersprungen: %s\n", d.c_str());
    qel::PrintFoundList(*m);
    std::printf("\n");
    qel::PrintInstalledList(*m);
    return 0;
}

}  // namespace

QEL_COMMAND("search", "search (--local ORDNER|--all-disks|--network [--workgroup NAME|--computer NAME]) [--no-subfolders]",
            SearchCommand);
