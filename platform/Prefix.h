// Creation of the prefix: the drive links, the fixed folder layout of C:, the registry values
// that describe it, and the family's own files linked in from beside the running program.
//
// Every program calls EnsurePrefix() at start. It creates whatever is missing and never changes
// what is there: existing folders, drive links and registry values (a user's change) are kept.
// Only the links to the family's files are refreshed when they point elsewhere; a regular file
// in their place (put there by an update) is left alone.
//
// Other units seed their own registry values through RegisterPrefixSeeder: a seeder is a plain
// function called by EnsurePrefix/InitPrefix after the prefix's own values are written. It must
// only add what is missing (check with RegQueryValueEx first) and must be cheap, since it runs
// once in every process. Register from a static initializer of the unit, e.g.
//     static const bool registered = (platform::RegisterPrefixSeeder(&SeedMyValues), true);
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The fixed layout, as Windows paths without trailing "\".
struct PrefixLayout {
    std::string userName;        // host login name
    std::string windows;         // C:\Windows
    std::string system;          // C:\Windows\System32
    std::string temp;            // C:\Windows\Temp
    std::string programFiles;    // C:\Program Files
    std::string profile;         // C:\Users\<user>
    std::string appData;         // C:\Users\<user>\AppData\Roaming
    std::string desktop, documents, startMenu, programs, startup;
    std::string commonAppData;   // C:\ProgramData
    std::string commonDesktop, commonDocuments, commonStartMenu, commonPrograms, commonStartup;
};
const PrefixLayout& DefaultLayout();

// The host login name (the user folder's name below C:\Users).
std::string HostUserName();

// Creates the prefix where missing (see above) and links the family's files found in
// `familyDir` (default: the folder of the running program). Safe to call any number of times, also
// from several processes at once. Raises Exception when the prefix cannot be created.
void InitPrefix(const std::string& familyDir = {});

// What programs call at start: InitPrefix once per process and prefix root; later calls return
// at once.
void EnsurePrefix();

using PrefixSeeder = void (*)();
// Adds a seeder (see above); registering the same function twice keeps one entry.
void RegisterPrefixSeeder(PrefixSeeder seeder);

// The drives of the prefix in letter order: letter ('C') and the host folder its link names.
std::vector<std::pair<char, std::string>> PrefixDrives();

// The family's files linked into the prefix: name beside the program -> Windows path. The
// programs name them (SetFamilyFiles, before their first InitPrefix/EnsurePrefix); the platform
// knows none of its own, so a process that names none links none.
struct FamilyFile {
    const char* hostName;
    const char* winPath;
};
void SetFamilyFiles(std::vector<FamilyFile> files);
std::vector<FamilyFile> FamilyFiles();

// The folder of the running program (from /proc/self/exe).
std::string OwnProgramDir();

}  // namespace platform
