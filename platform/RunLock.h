// Files that one process at a time holds: the lock and journal file of a run. The lock is the
// system's advisory lock on the open file (flock), so it ends with the process that held it,
// however that process ends; a file left behind by a killed process can be taken by the next one.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class TLockedFile {
public:
    // Opens (creating it and its folder when missing) the host file `hostPath` and locks it,
    // exclusively or (`exclusive` false) shared with other shared holders; nullptr when another
    // open file holds a lock that excludes this one. Raises EFOpenError when the file cannot be
    // opened or made.
    static std::unique_ptr<TLockedFile> TryOpen(const std::string& hostPath, bool exclusive = true);
    // Unlocks and closes; the file stays.
    ~TLockedFile();
    TLockedFile(const TLockedFile&) = delete;
    TLockedFile& operator=(const TLockedFile&) = delete;

    const std::string& Path() const { return FPath; }
    // Appends bytes at the end (one write, so a process killed meanwhile leaves a whole prefix of
    // them); raises EWriteError when not all of them could be written.
    void Append(std::string_view bytes);
    // The whole content, at most `limit` bytes (raises EReadError beyond that).
    std::string ReadAll(int64_t limit);
    // Empties the file.
    void Truncate();
    int64_t Size() const;

private:
    TLockedFile(int fd, std::string path) : FFd(fd), FPath(std::move(path)) {}
    int FFd;
    std::string FPath;
};

// The names (not paths) of the regular files directly in a host folder whose name ends with
// `suffix`, sorted; empty when the folder is missing.
std::vector<std::string> ListFilesEndingWith(const std::string& hostDir, std::string_view suffix);

}  // namespace platform
