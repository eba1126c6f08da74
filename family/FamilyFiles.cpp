// The family's own files in the prefix (see FamilyFiles.h).
#include "family/FamilyFiles.h"

#include "platform/Prefix.h"

namespace qel {

void UseFamilyFiles() {
    platform::SetFamilyFiles({
        {"QELInstaller", "C:\\Windows\\QELInstaller.exe"},
        {"QELUninstaller", "C:\\Windows\\QELUninstaller.exe"},
        {"libCommonQELTools.so", "C:\\Windows\\System32\\CommonQELTools.bpl"},
        {"CommonQELTools.cf", "C:\\Windows\\System32\\CommonQELTools.cf"},
    });
}

}  // namespace qel
