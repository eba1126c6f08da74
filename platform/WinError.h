// The Windows error codes the platform's calls report (GetLastError, the registry calls' results),
// with the numbers Windows gives them.
#pragma once

namespace platform {

// Shared by the file system and the registry calls.
constexpr long ERROR_SUCCESS = 0, ERROR_FILE_NOT_FOUND = 2, ERROR_ACCESS_DENIED = 5,
               ERROR_INVALID_HANDLE = 6, ERROR_INVALID_PARAMETER = 87, ERROR_MORE_DATA = 234,
               ERROR_NO_MORE_ITEMS = 259, ERROR_CANTWRITE = 1013,
               // the database could not be opened or read
               ERROR_REGISTRY_IO_FAILED = 1016,
               // the key behind an open handle was deleted meanwhile
               ERROR_KEY_DELETED = 1018;
// Of the file system calls.
constexpr long ERROR_PATH_NOT_FOUND = 3, ERROR_NOT_SAME_DEVICE = 17, ERROR_NO_MORE_FILES = 18,
               ERROR_WRITE_PROTECT = 19, ERROR_SHARING_VIOLATION = 32, ERROR_FILE_EXISTS = 80,
               ERROR_DISK_FULL = 112, ERROR_INVALID_NAME = 123, ERROR_DIR_NOT_EMPTY = 145,
               ERROR_ALREADY_EXISTS = 183, ERROR_FILENAME_EXCED_RANGE = 206,
               ERROR_DIRECTORY = 267;

}  // namespace platform
