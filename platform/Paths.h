// The Windows environment on the host: the prefix folder, and the mapping between Windows paths
// (C:\Program Files\..., \\computer\share\...) and host paths through the drive links.
#pragma once
#include <string>
#include <string_view>
#include "platform/SysUtils.h"

namespace platform {

// A Windows path that cannot be mapped (no link for its drive, forbidden characters, malformed).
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

}  // namespace platform
