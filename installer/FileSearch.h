// The install run's two file searches: SearchTheFile looks for a file the run needs in the
// family's usual folders (and asks whether to go on without it), SearchFile looks for a file in a
// folder tree. They know nothing of the installer window: the run passes what they need (the
// installer window's members of the same names pass its own fields).
#pragma once
#include <functional>
#include <string>

namespace qel {

class TParamDismantler;

// What SearchTheFile needs of the run it serves.
struct TFileSearchRun {
    std::string TargetDir;                    // the run's target folder ("" when not settled)
    const TParamDismantler* Params = nullptr;  // the command line, for the pre-answers
    bool ShowErrors = true;                   // false: the mask suppresses the question
};

// Looks for `fileName`: as it stands (relative names against the current folder), else in the
// target folder, InstallPath, UDPath, the Windows, system and temporary folders, on the desktop,
// in the start menu and in the program group; the first existing path replaces `fileName`.
// Found: false. Nothing found: `fileName` becomes empty; with `dontPrompt` the result is false;
// otherwise the pre-answers nfnf (true) and yfnf (false) decide, else the question "Die Datei ...
// kann nicht gefunden werden." + message + "Trotzdem fortfahren?" (error box with Ja and Nein):
// true (stop) when it is answered with Nein. A question suppressed by the mask's ShowErrors counts
// as answered with Ja. The question names the file that was looked for.
bool SearchTheFile(std::string& fileName, const std::string& message, bool dontPrompt, const TFileSearchRun& run);

// The folder (ending with "\", as `folder` must) in which `fileName` exists: `folder` itself, else
// its sub-folders depth first in the order the file system lists them (names beginning with "."
// skipped). Window messages are processed at each folder; when `stopping` (if given) returns true
// the search ends with what it found so far. A folder reached a second time through a link is not
// searched again, so link loops end. Empty when nothing matches.
std::string SearchFile(const std::string& folder, const std::string& fileName,
                       const std::function<bool()>& stopping = nullptr);

}  // namespace qel
