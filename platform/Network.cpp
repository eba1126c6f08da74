// The network neighbourhood over the prefix's unc folder, and folder identities.
#include "platform/Network.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"
#include "platform/SysCalls.h"

namespace platform {

namespace {

// These model the single read described in the header: each entry costs 32 bytes plus its name and
// a terminating zero, within 65,536 bytes in all.
constexpr size_t kBufferSize = 65536, kEntrySize = 32;

std::string UncDir() { return PrefixRoot() + "/dosdevices/unc"; }

// Names of the entries of a host folder that are folders (links followed), sorted without regard
// to case.
std::vector<std::string> SubFolders(const std::string& hostDir) {
    std::vector<std::string> out;
    DIR* d = SysCalls().opendir(hostDir.c_str());
    if (!d) return out;
    // Entries are checked with stat, which follows links, so a link to a folder counts as a
    // folder; an entry whose stat fails, such as a dangling link, is left out.
    while (dirent* e = SysCalls().readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st {};
        if (SysCalls().stat((hostDir + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(n);
    }
    SysCalls().closedir(d);
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    return out;
}

// A missing key, a missing value, a value that is not a string type or an empty string all leave
// the default "WORKGROUP".
std::string WorkgroupOf(const std::string& computer) {
    HKEY key = 0;
    std::string group = "WORKGROUP";
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\QEL\\Network\\Workgroups", &key) == 0) {
        uint32_t type = 0;
        std::string data;
        if (RegQueryValueEx(key, computer, &type, &data) == 0 && (type == REG_SZ || type == REG_EXPAND_SZ)) {
            std::string v = RegDataToString(data);
            if (!v.empty()) group = v;
        }
        RegCloseKey(key);
    }
    return group;
}

}  // namespace

bool EnumNetResources(const TNetResource* container, std::vector<TNetResource>& out) {
    out.clear();
    std::vector<TNetResource> all;
    if (!container) {
        all.push_back({RESOURCEDISPLAYTYPE_NETWORK, "Microsoft Windows Network"});
    } else if (container->DisplayType == RESOURCEDISPLAYTYPE_NETWORK) {
        std::vector<std::string> groups;
        // Workgroups are collected once each without regard to case; because SubFolders is sorted,
        // the spelling kept is the one given for the first computer in that order.
        for (const std::string& c : SubFolders(UncDir())) {
            std::string g = WorkgroupOf(c);
            if (std::none_of(groups.begin(), groups.end(), [&](const std::string& x) { return SameText(x, g); }))
                groups.push_back(g);
        }
        std::sort(groups.begin(), groups.end(), [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
        for (const std::string& g : groups) all.push_back({RESOURCEDISPLAYTYPE_DOMAIN, g});
    } else if (container->DisplayType == RESOURCEDISPLAYTYPE_DOMAIN) {
        for (const std::string& c : SubFolders(UncDir()))
            if (SameText(WorkgroupOf(c), container->RemoteName)) all.push_back({RESOURCEDISPLAYTYPE_SERVER, "\\\\" + c});
    } else if (container->DisplayType == RESOURCEDISPLAYTYPE_SERVER) {
        const std::string& r = container->RemoteName;
        // RemoteName must be "\\" followed by exactly one name with no further separator: "\\pc1"
        // passes, while "\\", "\\pc1\docs" and "\\pc1/x" are refused.
        if (r.size() < 3 || r[0] != '\\' || r[1] != '\\' || r.find_first_of("\\/", 2) != std::string::npos) return false;
        const std::string computer = r.substr(2);
        DIR* d = SysCalls().opendir((UncDir() + "/" + computer).c_str());
        if (!d) return false;
        SysCalls().closedir(d);
        for (const std::string& s : SubFolders(UncDir() + "/" + computer))
            all.push_back({RESOURCEDISPLAYTYPE_SHARE, r + "\\" + s});
    } else {
        return false;
    }
    // Entries are kept in order until the running total would pass the buffer; for example
    // "\\pc1\docs" (9 characters) uses 32 + 9 + 1 = 42 bytes, and the first entry that does not
    // fit ends the list.
    size_t used = 0;
    for (TNetResource& r : all) {
        used += kEntrySize + r.RemoteName.size() + 1;
        if (used > kBufferSize) break;
        out.push_back(std::move(r));
    }
    return !out.empty();
}

// stat follows links, so two paths reaching one folder through different links give the same
// "device:node" text; an unmappable or missing path gives an empty string.
std::string FolderIdentity(std::string_view path) {
    std::string host;
    try {
        host = ToHostPath(path);
    } catch (const std::exception&) {
        return {};
    }
    struct stat st {};
    if (SysCalls().stat(host.c_str(), &st) != 0) return {};
    return std::to_string(uint64_t(st.st_dev)) + ":" + std::to_string(uint64_t(st.st_ino));
}

}  // namespace platform
