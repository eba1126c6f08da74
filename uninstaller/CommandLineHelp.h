// The text `QELUninstaller --help` prints.
#pragma once

namespace qel {

const char* UninstallerHelpText();

}  // namespace qel
