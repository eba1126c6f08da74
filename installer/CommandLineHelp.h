// The text `QELInstaller --help` prints: the command line and every switch the installer reads.
#pragma once

namespace qel {

const char* InstallerHelpText();

// Whether the arguments ask for the help text only: exactly one argument, "--help" or "/?".
bool AsksForHelp(int argc, char** argv);

}  // namespace qel
