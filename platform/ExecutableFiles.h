// Execute permission for installed files. Install packages carry no file modes, so a file whose
// content starts as a Linux program does (an ELF header or a "#!" line) is made executable, as a
// Linux user expects; every other file keeps the mode it was created with.
#pragma once
#include <cstddef>
#include <string_view>

namespace platform {

// Whether content beginning with these bytes is a program: "\x7f" "ELF" or "#!".
bool LooksExecutable(const void* data, size_t size);

// Adds the execute bits to the file open as `fd`, each where its read bit is set (0644 -> 0755,
// 0600 -> 0700); false when the mode cannot be read or changed.
bool MakeExecutable(int fd);

// The same rule for a file by name (a Windows path or a host path): reads its first bytes and, when
// they make it a program, adds the execute bits. True when the file is a program and is executable
// now; false otherwise (not a program, missing, or the mode cannot be changed).
bool MakeExecutableIfProgram(std::string_view path);

}  // namespace platform
