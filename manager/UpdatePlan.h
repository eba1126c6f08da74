// The installation plan of an update: which update and full packages bring an installed program
// to the newest version that the found packages reach, in the order they must be installed.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "manager/ManagerTypes.h"

namespace qel {

// One entry: its own copy of the found record, whether it is an update package, and (after the
// download phase) the path of its local package file.
struct TPlanEntry {
    TAvailPackage Pkg;
    bool Update = false;
    std::string LocalFile;
};
using TInstallationPlan = std::vector<TPlanEntry>;

// The plan for the installed record `p` from the shown lists of updates and full packages:
// 1. the update chain: among the updates of p's name whose version is newer than the best so far
//    and whose MinPreVersion is not newer than the current version, the highest version (the
//    first of equal ones) is appended, and the current and best versions become its version;
//    repeated until none applies;
// 2. the first full package of p's name newer than the best version replaces the whole plan, and
//    the chain of 1 continues from its version.
// Names compare without regard to case (Latin-1 letters included), versions as file versions.
TInstallationPlan ComputeUpdatePlan(const TInstPackage& p, const std::vector<std::unique_ptr<TAvailPackage>>& updates,
                                    const std::vector<std::unique_ptr<TAvailPackage>>& packages);

// A plan row's caption: DirOrURL with "/" (FTP, web) or "\" (this computer, network) between it
// and FileName (no second separator when DirOrURL already ends in one).
std::string PlanFileCaption(const TAvailPackage& pkg);

// The name of the folder below "QEL Downloads\" (and below "PackageInfoFiles\") for a server
// address: a trailing "/" dropped, "/" becomes "_", the characters " * : < > ? \ | dropped.
std::string ServerFolderName(const std::string& server);

// The installer program the manager starts for packages (Windows or host path); empty: the
// running program, which is the installer itself. The admin tool names the installer here.
extern std::string ManagerInstallerProgram;

// SelfUpdate, carried zlib-compressed (generated at build time).
extern const uint8_t PackedSelfUpdate[];
extern const int PackedSelfUpdateSize;

}  // namespace qel
