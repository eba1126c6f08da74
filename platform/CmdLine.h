// The process's arguments as the runtime delivers them (ParamCount / ParamStr), after the entry
// conversion of host paths to Windows paths. ParamStr(0) is the program's own Windows path.
#pragma once
#include <string>
#include <vector>

namespace platform {

// Stores the arguments; programs call this first thing in main (after converting host paths).
void SetCommandLineArgs(std::vector<std::string> args);
// What every program of the family does first: makes sure the prefix exists (mapping host paths
// needs its drive links), converts host-path arguments to Windows paths by the entry rule, and
// stores them with the program's own Windows path as argument 0. Raises when the prefix fails.
void InitProgramArguments(int argc, char** argv);
int ParamCount();
std::string ParamStr(int index);

}  // namespace platform
