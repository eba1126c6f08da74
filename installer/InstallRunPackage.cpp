// TForm1, the package part of the install run: opening the package, reading its header and mask,
// checking the mask's checksum, the temporary mask file, and closing and deleting it again.
//
// Choices made here:
// - The mask is checked (checksum, then that it is text) before anything is written; only then
//   is the temporary mask file made.
// - The temporary mask file is created exclusively; when two runs share the stamp (the DOS time
//   has a resolution of two seconds) the later one adds "_1", "_2", ... to the stamp in the file's
//   name. The run's Stamp stays the plain DOS time.
#include <cstdint>
#include <memory>

#include "family/PackageFormat.h"
#include "installer/InstallerWindow.h"
#include "platform/FileSystem.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools.h"

namespace qel {

void TForm1::OpenPackage() {
    // The behaviour keys of the mask take effect once it is read; until then both are on.
    DoSleep = true;
    AutoClose = true;

    // 1. The package file, kept open for the whole run; others may read it, not write it.
    Announce("Das Package öffnen");
    UninstallInfo = std::make_unique<platform::TSpoolStream>();
    PackageFile = std::make_unique<platform::TFileStream>(PackageFileName,
                                                         platform::fmOpenRead | platform::fmShareDenyWrite);

    // 2. The trailing package position and the header.
    Announce("Die Hauptdaten einlesen");
    const TPackageHeader header = ReadPackageHeader(*PackageFile);
    MaskSize = header.MaskSize;
    MaskCRC = header.MaskCRC;
    ComprRate = header.ComprRate;

    // 3. The mask and its checksum; the file is left at the start of the compressed data.
    Announce("Die Maske einlesen");
    const std::string mask = ReadPackageMask(*PackageFile, header);
    if (CRC32(mask.data(), uint32_t(mask.size())) != MaskCRC) {
        if (ShowErrors && !(pd && pd->IsSwitch("acrc32")))
            ErrMessage("Die CRC-32 Checksumme ist nicht korrekt. Die Datei ist beschädigt oder wurde manuell geändert.");
        throw EStopRun{2};
    }
    CheckMaskIsText(mask);

    // 4. The run's stamp: the DOS file time of this moment, in decimal.
    Stamp = CurrentStampText();

    // 5. The mask through a temporary file into an INI object held in memory.
    Announce("Die Maske temporär speichern");
    MaskFileName = CreateStampedTempFile(BSA(GetTempDir()), Stamp, ".masktempfile.ini", mask);
    Mask = std::make_unique<platform::TMemIniFile>(MaskFileName);
}

void TForm1::CloseAndDeleteMask() {
    Announce("Maske schließen und löschen");
    DiscardMask();
}

void TForm1::DiscardMask() {
    Mask.reset();
    // A dry run leaves the file for inspection.
    if (!Debugging && !MaskFileName.empty()) {
        platform::DeleteFile(MaskFileName);
        MaskFileName.clear();
    }
}

}  // namespace qel
