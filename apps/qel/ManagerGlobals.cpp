// The admin tool runs the package manager without the installer window: the global the manager
// reads from it, the drives its disk search skips, lives here (qel search sets it).
#include "installer/InstallerWindow.h"

namespace qel {

std::string HideDrive;

}  // namespace qel
