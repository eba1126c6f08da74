// The network neighbourhood of the prefix (the Windows network enumeration WNetOpenEnum /
// WNetEnumResource for connectable disk resources), and the identity of a folder.
//
// The neighbourhood is the folder $QEL_ROOT/dosdevices/unc/: each folder in it is a computer, the
// entries inside a computer's folder (folders or links to folders) are its shares. A computer
// belongs to the workgroup "WORKGROUP" unless the string value named after the computer below
// HKEY_LOCAL_MACHINE\Software\QEL\Network\Workgroups names another. The resources form the tree
// of the Windows enumeration:
//   top -> one network (display type 6, "Microsoft Windows Network")
//       -> its workgroups (1, the workgroup's name), in alphabetical order without regard to case
//       -> the workgroup's computers (2, "\\" + name), likewise ordered
//       -> the computer's shares (3, "\\" + computer + "\" + share), likewise ordered.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace platform {

constexpr int RESOURCEDISPLAYTYPE_DOMAIN = 1, RESOURCEDISPLAYTYPE_SERVER = 2, RESOURCEDISPLAYTYPE_SHARE = 3,
              RESOURCEDISPLAYTYPE_NETWORK = 6;

struct TNetResource {
    int DisplayType = 0;
    std::string RemoteName;
};

// The resources directly below `container` (nullptr: the top of the network), as one read of the
// enumeration into a buffer of 65,536 bytes returns them (each entry takes 32 bytes and its name
// with a terminating zero; entries beyond the buffer are not returned). False when the container
// cannot be enumerated or holds nothing.
bool EnumNetResources(const TNetResource* container, std::vector<TNetResource>& out);

// An identity of the folder (device and node of what it resolves to), equal for every path that
// leads to the same folder; empty when the folder cannot be looked at.
std::string FolderIdentity(std::string_view path);

}  // namespace platform
