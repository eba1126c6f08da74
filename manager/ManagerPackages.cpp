// TForm8's found packages: recognising package files (CheckFile), matching a found package with the
// installed and the shown ones (PackageFound), and the rows of the found list.
//
// Choices made here:
// - Sizes are shown with the 64-bit size text, so a size of 2 GiB or more is not shown wrapped
//   to a negative number.
// - The unpacked size is 100 / rate x size. A rate that is 0 (unknown: the index file's default
//   and the shared library's stubs), negative or not a number, or a result too large for 64 bits,
//   shows "Unbekannt".
// - Update packages, equal versions, N reaching further back (m < 0) while E lies nearer: E is
//   replaced when E cannot update the installed version (it is older than E's MinPreVersion), so
//   the package that can update it is the one shown.
// - A package file the package reader cannot read is skipped; its name and the reader's message
//   are kept in DamagedPackages (and written to the log), and the search goes on.
// - The shared library's unpacked stubs are loaded as a code module (an ELF shared object here)
//   and asked through their exported function `const char* GetVersion(int32_t selector)`:
//   selector 0 gives the version, 6 the minimum previous version ("NOUPD": none).
#include <cmath>

#include "manager/ManagerWindow.h"
#include "platform/Module.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools.h"

namespace qel {

namespace {

// Names compare without regard to case, Latin-1 letters included; ASCII names without copying.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = uint8_t(a[i]), y = uint8_t(b[i]);
        if (x >= 0x80 || y >= 0x80) return platform::AnsiSameText(a, b);
        if (x != y && std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
}

std::string WithoutLastExtension(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

const char* const SharedLibraryDescription = "Von allen QEL Programmen benötigte Komponenten und Bibliotheken";

}  // namespace

std::string ShortText(const std::string& s, size_t count) { return platform::Utf8Left(s, count); }

bool IsUpdatePackageFile(const std::string& fileName) {
    size_t sep = fileName.find_last_of("\\/");
    std::string name = sep == std::string::npos ? fileName : fileName.substr(sep + 1);
    std::string base = WithoutLastExtension(WithoutLastExtension(name));
    return platform::EndsText("_Update", base) || platform::SameText(name, "PackedQELUpdate.exe");
}

std::string TForm8::UnpackedSizeText(int64_t complSize, float comprRate) {
    if (!(comprRate > 0) || !std::isfinite(comprRate)) return UnknownUpdateText;
    const double v = std::trunc(100.0 / double(comprRate) * double(complSize));
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return UnknownUpdateText;
    return FileSizeToStr(int64_t(v));
}

// ---- CheckFile -------------------------------------------------------------------------------------

void TForm8::CheckFile(const std::string& folder, const std::string& fileName, int32_t fileSize, bool onThisComputer) {
    TAvailPackage rec;
    rec.Location = onThisComputer ? lcLocal : lcNetwork;
    rec.DirOrURL = ShortText(folder);
    rec.FileName = ShortText(fileName);

    // 1. A package file.
    std::string tail = platform::LowerCase(fileName.size() >= 8 ? fileName.substr(fileName.size() - 8) : fileName);
    if (tail == ".pak.exe" || tail == "_pak.exe") {
        try {
            ReadPackageInformation(folder + fileName, rec.pki, rec.MinPreVersion, rec.RealName);
        } catch (const std::exception& e) {
            DamagedPackages.push_back(folder + fileName + ": " + e.what());
            Log("CheckFile: " + folder + fileName + ": " + e.what());
            return;
        }
        rec.RealName = ShortText(rec.RealName);
        PackageFound(rec, true);
        return;
    }

    // 2. An unpacked stub of the shared library.
    if (!platform::SameText(fileName, "PackedQELInstProgram.exe") && !platform::SameText(fileName, "PackedQELUpdate.exe"))
        return;
    TFileVersion version, minPre;
    {
        platform::TModule module(folder + fileName);
        using TGetVersion = const char* (*)(int32_t);
        auto getVersion = reinterpret_cast<TGetVersion>(module.Symbol("GetVersion"));
        if (!getVersion) return;  // the zero version: nothing to report
        try {
            const char* v = getVersion(0);
            version = StrToFileVer(v ? v : "", false);
            const char* m = getVersion(6);
            std::string min = m ? m : "";
            minPre = min == "NOUPD" ? ZeroFileVersion() : StrToFileVer(min, false);
        } catch (...) {
            return;
        }
    }
    if (FileVersionIsZero(version)) return;
    rec.pki.Name = "CommonQELTools";
    rec.RealName = "CommonQELTools";
    rec.pki.Description = SharedLibraryDescription;
    rec.pki.Version = FileVerToStr(version);
    rec.pki.ComplSize = fileSize;
    rec.pki.ComprRate = 0;
    rec.pki.ValidCRC = true;
    rec.pki.CRC = 0;
    rec.MinPreVersion = minPre;
    PackageFound(rec, true);
}

// ---- PackageFound ------------------------------------------------------------------------------------

TAvailPackage* TForm8::FoundRecord(TListItem* row) const {
    if (!row) return nullptr;
    const bool update = row->SubItems.Count() > 3 && row->SubItems[3] == "Ja";
    const auto& list = update ? AvailUpds : AvailPkgs;
    return row->Data >= 0 && size_t(row->Data) < list.size() ? list[size_t(row->Data)].get() : nullptr;
}

void TForm8::AddFound(const TAvailPackage& n, bool update) {
    const TFileVersion v = StrToFileVer(n.pki.Version, false);
    // 1. The installed program shows the highest version found for it.
    for (auto& inst : InstPkgs)
        if (SameName(inst->Name, n.pki.Name) && CompareFileVersions(inst->UpdateTo, v) < 0) {
            inst->UpdateTo = v;
            if (inst->LVIndex >= 0 && inst->LVIndex < ListView2->ItemCount()) {
                TListItem* row = ListView2->Item(inst->LVIndex);
                if (row->SubItems.Count() > 1) row->SubItems.SetString(1, "Ja (" + FileVerToStr(v) + ")");
                ListView2->Changed();
            }
        }
    // 2. The record.
    auto& list = update ? AvailUpds : AvailPkgs;
    list.push_back(std::make_unique<TAvailPackage>(n));
    TAvailPackage& rec = *list.back();
    // 3. Its row.
    TListItem* row = ListView1->AddItem();
    row->Caption = rec.RealName;
    row->Data = intptr_t(list.size() - 1);
    row->ImageIndex = int(rec.Location);
    row->SubItems.Add(rec.pki.Version);
    row->SubItems.Add(FileSizeToStr(rec.pki.ComplSize));
    row->SubItems.Add(UnpackedSizeText(rec.pki.ComplSize, rec.pki.ComprRate));
    row->SubItems.Add(update ? "Ja" : "Nein");
    std::string place = rec.DirOrURL;
    const char trailing = (rec.Location == lcFTP || rec.Location == lcWWW) ? '/' : '\\';
    if (!place.empty() && place.back() == trailing) place.pop_back();
    row->SubItems.Add(place);
    row->SubItems.Add(rec.pki.Description);
    // 4. The row's index.
    rec.LVIndex = row->Index();
    ListView1->Changed();
}

void TForm8::RemoveFound(bool update, size_t index) {
    auto& list = update ? AvailUpds : AvailPkgs;
    const int removedRow = list[index]->LVIndex;
    ListView1->DeleteItem(removedRow);
    list.erase(list.begin() + std::ptrdiff_t(index));
    for (auto* l : {&AvailPkgs, &AvailUpds})
        for (auto& rec : *l)
            if (rec->LVIndex > removedRow) --rec->LVIndex;
    RenumberFound();
}

void TForm8::RenumberFound() {
    for (auto* l : {&AvailPkgs, &AvailUpds})
        for (size_t i = 0; i < l->size(); ++i) {
            const int r = (*l)[i]->LVIndex;
            if (r >= 0 && r < ListView1->ItemCount()) ListView1->Item(r)->Data = intptr_t(i);
        }
}

void TForm8::PackageFound(TAvailPackage n, bool store) {
    // 1., 2. Full package or update; every reported package is kept.
    const bool update = IsUpdatePackageFile(n.FileName);
    if (store) (update ? AllAvailUpds : AllAvailPkgs).push_back(std::make_unique<TAvailPackage>(n));

    const TFileVersion nv = StrToFileVer(n.pki.Version, false);
    const TInstPackage* inst = nullptr;
    for (auto& p : InstPkgs)
        if (SameName(p->Name, n.pki.Name)) {
            inst = p.get();
            break;
        }
    auto& shown = update ? AvailUpds : AvailPkgs;
    size_t ei = shown.size();
    for (size_t i = 0; i < shown.size(); ++i)
        if (SameName(shown[i]->pki.Name, n.pki.Name)) {
            ei = i;
            break;
        }
    auto add = [&] { AddFound(n, update); };
    auto replace = [&] {
        RemoveFound(update, ei);
        AddFound(n, update);
    };

    if (!update) {
        // 3. Full package.
        if (inst && CompareFileVersions(nv, inst->Version) <= 0) return;
        if (ei == shown.size()) return add();
        const TAvailPackage& e = *shown[ei];
        const int v = CompareFileVersions(nv, StrToFileVer(e.pki.Version, false));
        if (v < 0) return;
        if (v > 0) return replace();
        if (e.Location > n.Location) return replace();  // the nearer source wins
        return;
    }

    // 4. Update package.
    if (!inst || CompareFileVersions(nv, inst->Version) <= 0) return;
    if (ei == shown.size()) return add();
    const TAvailPackage& e = *shown[ei];
    const int v = CompareFileVersions(nv, StrToFileVer(e.pki.Version, false));
    const int m = CompareFileVersions(n.MinPreVersion, e.MinPreVersion);
    const int sN = n.Location, sE = e.Location;
    const TFileVersion& I = inst->Version;
    const bool nReachesI = CompareFileVersions(I, n.MinPreVersion) >= 0;
    if (v < 0) {
        if (m < 0) return add();  // N reaches further back: beside E
        return;
    }
    if (v > 0) {
        if (m > 0) return add();  // N does not reach as far back: beside E
        return replace();
    }
    if (m == 0) {
        if (sE > sN) return replace();
        return;
    }
    if (m < 0) {
        if (sE >= sN) return replace();
        if (CompareFileVersions(I, e.MinPreVersion) < 0) return replace();  // E cannot update I
        return;
    }
    switch (sN) {
        case lcLocal:
            if (sE != lcLocal && nReachesI) return replace();
            return;
        case lcNetwork:
            if (sE == lcWWW && nReachesI) return replace();
            return;
        case lcFTP: return replace();
        default: return;
    }
}

}  // namespace qel
