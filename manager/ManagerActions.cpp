// TForm8's actions on a package: install a found package, update an installed program, uninstall
// one. They are built with the update planning (the plan, the downloads, the installer processes);
// until then the buttons' handlers reach these entries and nothing happens.
#include "manager/ManagerWindow.h"

namespace qel {

void TForm8::InstallPackage(const std::string&) {}
void TForm8::UpdatePackage(int) {}
void TForm8::DeInstallPackage(int) {}

}  // namespace qel
