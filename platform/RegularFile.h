// Reading a whole file that must be an ordinary file: the readers of the family's file formats
// take their input this way, so a device, a pipe or a folder named as input is refused at once
// (instead of being read without end or blocking), and no file larger than the format allows is
// read into memory.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The bytes of the file (Windows or host path). Raises EFOpenError when it cannot be opened or is
// no regular file, EReadError when it is larger than `limit` bytes or cannot be read.
std::string ReadRegularFileBytes(std::string_view fileName, int64_t limit);

}  // namespace platform
