// The Windows environment on the host: the prefix folder, and the mapping between Windows paths
// (C:\Program Files\..., \\computer\share\...) and host paths through the drive links.
#pragma once
#include <string>
#include <string_view>
#include "platform/SysUtils.h"

namespace platform {

// A Windows path that cannot be mapped (no link for its drive, forbidden characters or device
// names such as NUL or con.txt, malformed).
class EPathError : public Exception { using Exception::Exception; };

// The prefix's host folder: $QEL_ROOT, or ~/.qel; absolute, without trailing "/".
std::string PrefixRoot();

// Windows path -> host path. Accepts "\" and "/" as separators, collapses doubled separators
// (not the leading "\\" of a UNC path), resolves "." and ".." without climbing above the drive
// root, maps the drive through $QEL_ROOT/dosdevices/<letter>: (UNC through dosdevices/unc/...),
// and finds components that differ only in case. A relative path is relative to the current
// folder. Raises EPathError for a drive without a link, forbidden characters or a malformed path.
std::string WinToHost(std::string_view winPath);

// Host path -> Windows path: the drive whose target is the longest prefix of the path.
std::string HostToWin(std::string_view hostPath);

// What the file system calls use: a path starting with "/" is already a host path; anything
// else is a Windows path and goes through WinToHost.
std::string ToHostPath(std::string_view path);

// The absolute Windows form of a path: a relative Windows path is completed with the current
// folder, "." and ".." are resolved, separators become "\"; a host path goes through HostToWin.
// Does not look at the disk (the case is kept as written). Raises EPathError.
std::string ExpandWinPath(std::string_view path);

// The process's current Windows folder (absolute, e.g. "C:\Users" or "C:\"). It starts as the
// host's working folder in Windows form (C:\ when that lies on no drive).
std::string GetCurrentWinDir();
// Makes an existing folder (Windows or host path) the current folder; the host's working folder
// follows. False when it is no existing folder; raises EPathError for a path that cannot be mapped.
bool SetCurrentWinDir(std::string_view path);

// Program entry: turns one process argument written as a host path into a Windows path, before
// the command-line parser sees it. Converted are
// - "#/host/file" (a linked file): "#" + its Windows path;
// - a switch "/Key:value" or "-Key:value" whose value starts with "/" (Key holds no "/"): the
//   value;
// - any other argument starting with "/" that contains a second "/" or names an existing file or
//   folder: the whole argument.
// Everything else, and a host path that no Windows path can express (a name holding ":" and the
// like), is returned unchanged, so it stays a host path for ToHostPath.
std::string ConvertEntryArgument(std::string_view arg);

// The program's own path as a Windows path: the absolute path it was started by (argv[0],
// completed with the working folder or looked up in PATH), the final link not followed; the
// executable's real path when argv[0] is empty or not found.
std::string OwnProgramWinPath(std::string_view argv0);

}  // namespace platform
