// The process's arguments as the runtime delivers them (ParamCount / ParamStr), after the entry
// conversion of host paths to Windows paths. ParamStr(0) is the program's own Windows path.
#pragma once
#include <string>
#include <vector>

namespace platform {

// Stores the arguments; programs call this first thing in main (after converting host paths).
void SetCommandLineArgs(std::vector<std::string> args);
int ParamCount();
std::string ParamStr(int index);

}  // namespace platform
