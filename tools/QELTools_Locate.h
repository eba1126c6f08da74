// QELTools: where the family's files are: a library file in the usual folders (GetLibraryLocation)
// and a file of the configuration folder, the temporary folder or the library's container
// "CommonQELTools.cf" (GetFileLoc).
#pragma once
#include <string>

#include "platform/SysUtils.h"

namespace qel {

class ELibraryNotFound : public platform::Exception { using platform::Exception::Exception; };
// Where a library file is: the name itself when it has a folder and exists, else the first of
// current folder, extraDir, system, Windows, temporary and own-files folder holding the bare
// name. Raises ELibraryNotFound (text 15051) when none does.
std::string GetLibraryLocation(const std::string& libName, const std::string& extraDir = "");
// InstallPath + name, else temporary folder + name, when that exists; else (extract) the file
// taken from the library's container "CommonQELTools.cf" into the temporary folder; else "".
std::string GetFileLoc(const std::string& fileName, bool extract = false);
// The extraction behind GetFileLoc: finds the library's container "CommonQELTools.cf" like the
// library itself and writes its affix `name` to `dest`. False when there is no container or it
// holds no affix of that name; a read or write that fails raises (text 15052).
bool ExtractFromLibraryContainer(const std::string& name, const std::string& dest);

}  // namespace qel
