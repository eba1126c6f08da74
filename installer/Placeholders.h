// The install run's path placeholders (%T%, %IP%, ... and their lower-case forms), the prefix
// codes of the mask's folder numbers, and the short names of the registry's root keys.
#pragma once
#include <cstdint>
#include <string>

namespace qel {

// Placeholder expansion: for each placeholder in the order %T% %IP% %UP% %WD% %SD% %TD% %DD% %MD%
// %GD% %L% %PD% %AD% %OD%, then the lower-case forms in the same order, the first occurrence (case
// matters) is replaced by the folder (upper case: with a trailing "\", lower case: without), and
// at most 1000 characters (not bytes) that follow it are kept. A later occurrence stays as
// written; a folder holding a placeholder of a later row is expanded again by that row. Folders:
// target folder, family installation and user-data paths (as given), Windows, system, temporary,
// desktop, start-menu, program-group folders, shortcut folder (as given), program-files,
// autostart and own-files folders. The system's folders are only looked up when used.
std::string ExpandRegString2(const std::string& text, const std::string& installPath, const std::string& udPath,
                             const std::string& linkDir, const std::string& targetDir);
// The prefix codes: 0 target folder, 1 installation path, 2 user-data path, 3 Windows, 4 system,
// 5 temporary folder, 6 the text unchanged, 7 desktop, 8 start menu, 9 program group, 10 shortcut
// folder, 11 program files, 12 autostart, 13 own files, each with a trailing "\" and the text
// behind it; any other code gives an empty text.
std::string AppendFolder(const std::string& targetDir, const std::string& installPath, const std::string& udPath,
                         const std::string& linkDir, const std::string& text, int code);
// "HKCR", "HKCU", "HKLM", "HKUS", "HKPD", "HKCC", "HKDD" for the root handles 0x80000000 to
// 0x80000006, "????" for anything else.
std::string RootKeyToStr(uint32_t rootKey);

}  // namespace qel
