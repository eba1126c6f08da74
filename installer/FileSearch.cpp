// The install run's file searches: the family's usual folders (SearchTheFile) and a folder tree
// (SearchFile).
#include "installer/FileSearch.h"

#include <cstdlib>
#include <set>

#include "family/ParamDismantler.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/HostFiles.h"
#include "platform/Paths.h"
#include "platform/SysUtils.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools.h"

namespace qel {

// Returns false at once when the name exists as given, leaving `fileName` unchanged; only a name
// that does not exist goes on to the folder search and, possibly, the question.
bool SearchTheFile(std::string& fileName, const std::string& message, bool dontPrompt, const TFileSearchRun& run) {
    if (platform::FileExists(fileName)) return false;
    const std::string wanted = fileName;
    // The order of this array is the search order; the first folder that holds the file wins, so
    // the target folder is tried before InstallPath.
    const std::string folders[] = {
        run.TargetDir,
        InstallPath,
        UDPath,
        GetWinDir(),
        GetSystemDir(),
        GetTempDir(),
        GetDesktopDir(),
        GetStartMenuDir(),
        GetProgramGroupDir(),
    };
    for (const std::string& folder : folders) {
        // Folders that are empty (not settled) or that hold the ComponentsNotInstalled mark are
        // passed over, so no candidate is built from them.
        if (folder.empty() || folder == ComponentsNotInstalled) continue;
        std::string candidate = BSA(folder) + wanted;
        if (platform::FileExists(candidate)) {
            fileName = candidate;
            return false;
        }
    }
    // The name is emptied before any pre-answer or question, so the caller gets an empty name even
    // when the run goes on.
    fileName.clear();
    if (dontPrompt) return false;
    const TParamDismantler* pd = run.Params;
    // nfnf is checked before yfnf, so a command line that carries both gives true.
    if (pd && pd->IsSwitch("nfnf")) return true;
    if (pd && pd->IsSwitch("yfnf")) return false;
    if (!run.ShowErrors) return false;
    // The box's result is compared with 256 alone: that answer gives true, and any other result
    // gives false.
    uint32_t answer = ExtMessage(mtError, "Die Datei " + wanted + " kann nicht gefunden werden." + message +
                                              "\r\nTrotzdem fortfahren?",
                                 768);
    return answer != 256;
}

namespace {

// The host folder behind a Windows folder, with its links resolved; empty when it has none.
std::string RealFolder(const std::string& folder) {
    // A folder that cannot be mapped to a host path gives empty, and an empty result turns off the
    // repeat check for that folder.
    std::string host;
    try {
        host = platform::ToHostPath(folder);
    } catch (const std::exception&) {
        return {};
    }
    return platform::RealHostPath(host);
}

std::string SearchIn(const std::string& folder, const std::string& fileName, std::set<std::string>& seen,
                     const std::function<bool()>& stopping) {
    // Messages are processed at every folder visited, which keeps the window responsive during a
    // long search and gives `stopping` a chance to change.
    platform::Application().ProcessMessages();
    // The file test comes before the repeat test, so a folder reached a second time through a link
    // still reports a file directly inside it; only its sub-folders are not searched again.
    if (platform::FileExists(folder + fileName)) return folder;
    std::string real = RealFolder(folder);
    // insert() gives false when the real folder was seen before, and that branch returns empty. A
    // folder with no real path is always searched.
    if (!real.empty() && !seen.insert(real).second) return {};
    std::vector<std::string> subFolders;
    platform::TSearchRec rec;
    // The sub-folder names are collected and the find handle is closed before any recursion, so no
    // find handle stays open during the deeper searches. FindClose runs only when FindFirst
    // succeeded.
    if (platform::FindFirst(folder + "*", platform::faAnyFile, rec) == 0) {
        do {
            if (!rec.Name.empty() && rec.Name[0] != '.' && (rec.Attr & platform::faDirectory))
                subFolders.push_back(rec.Name);
        } while (platform::FindNext(rec) == 0);
        platform::FindClose(rec);
    }
    for (const std::string& name : subFolders) {
        // The stop test runs before each sub-folder. Because the search returns as soon as a match
        // turns up, a stop always means nothing was found, so the result is empty.
        if (stopping && stopping()) return {};
        // The backslash is appended so that each sub-folder passed on ends with "\", as SearchIn
        // expects of `folder`.
        std::string found = SearchIn(folder + name + "\\", fileName, seen, stopping);
        if (!found.empty()) return found;
    }
    return {};
}

}  // namespace

std::string SearchFile(const std::string& folder, const std::string& fileName, const std::function<bool()>& stopping) {
    // The set of visited real folders is new for each call, so separate searches do not affect one
    // another.
    std::set<std::string> seen;
    return SearchIn(folder, fileName, seen, stopping);
}

}  // namespace qel
