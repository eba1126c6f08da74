// Special folders by their shell number (CSIDL), read from the registry's shell-folder values of
// the prefix and falling back to the prefix's fixed layout.
#pragma once
#include <string>

namespace platform {

constexpr int CSIDL_PROGRAMS = 0x02, CSIDL_PERSONAL = 0x05, CSIDL_STARTUP = 0x07,
              CSIDL_STARTMENU = 0x0B, CSIDL_DESKTOPDIRECTORY = 0x10,
              CSIDL_COMMON_STARTMENU = 0x16, CSIDL_COMMON_PROGRAMS = 0x17,
              CSIDL_COMMON_STARTUP = 0x18, CSIDL_COMMON_DESKTOPDIRECTORY = 0x19,
              CSIDL_APPDATA = 0x1A, CSIDL_COMMON_APPDATA = 0x23, CSIDL_WINDOWS = 0x24,
              CSIDL_SYSTEM = 0x25, CSIDL_PROGRAM_FILES = 0x26, CSIDL_PROFILE = 0x28,
              CSIDL_COMMON_DOCUMENTS = 0x2E;
// Bits a caller may add to the number, as on Windows: create the folder when missing.
constexpr int CSIDL_FLAG_CREATE = 0x8000;

// The Windows path of a special folder without trailing "\": the user's folders from
// HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders (Desktop, Start Menu,
// Programs, Startup, Personal, AppData), the all-users folders from the same key under HKLM
// (Common Desktop, Common Start Menu, Common Programs, Common Startup, Common Documents,
// Common AppData), program files from HKLM\...\CurrentVersion "ProgramFilesDir"; a missing or
// empty value gives the prefix's layout default. Windows and system folder are fixed. Empty for an
// unknown number. With `create` (or CSIDL_FLAG_CREATE in the number) the folder is created
// when missing; the path is returned even if that fails.
std::string SHGetSpecialFolderPath(int csidl, bool create = false);

}  // namespace platform
