// TForm1, reading the installation mask into the window's fields and its 18 lists, step by step
// with the announcements, progress and pauses of the install run.
//
// Choices made here:
// - The attached number of RegKey is the root key's 32-bit handle value as an unsigned number
//   (0x80000001, not its negative reading as a signed integer), so it converts to a handle as it
//   is; every other attached number is the key's signed 32-bit value.
// - A list whose Count is larger than the number of keys in its section is refused with an
//   exception (and so ends in the read-failure box): a real mask has at least one key per entry,
//   and a damaged Count must not make the run fill billions of entries. A negative Count is an
//   empty list.
// - Keys are read straight from the mask's INI object, whose lookups take constant time, so a mask
//   with many entries is read in time proportional to its size; each list is allocated once for
//   its number of entries.
#include <cstdint>
#include <string>

#include "installer/InstallerWindow.h"
#include "platform/IniFiles.h"
#include "platform/SysUtils.h"

namespace qel {

namespace {

// The number of entries of a list section.
int32_t ListCount(const platform::TMemIniFile& m, const std::string& section) {
    const int32_t n = m.ReadInteger(section, "Count", 0);
    if (n <= 0) return 0;
    const int keys = m.KeyCount(section);
    if (n > keys)
        throw platform::Exception("Der Abschnitt [" + section + "] der Maske nennt " + std::to_string(n) +
                                  " Einträge (Count), hat aber nur " + std::to_string(keys) + " Schlüssel.");
    return n;
}

std::string Key(const char* name, int32_t i) { return name + std::to_string(i); }

}  // namespace

void TForm1::ReadMask() {
    if (!Mask) throw platform::Exception("Die Maske ist nicht geöffnet.");
    const platform::TMemIniFile& m = *Mask;

    // 1. Names and folders.
    Announce("Diverse Informationen einlesen");
    RealPackageName = m.ReadString("General", "Name", PackageName);
    TargetDir = ExpandRegString(m.ReadString("General", "TargetDir", ""));
    AskTargetDir = m.ReadBool("General", "TargetDirCanBeChanged", true);
    LinkDir = m.ReadString("General", "LinkDir", "");
    AskLinkDir = m.ReadBool("General", "LinkDirCanBeChanged", true);
    Label1->SetCaption("Installation von " + RealPackageName + " wird vorbereitet...");

    // 2. Behaviour. DoSleep and AutoClose take effect from here on.
    Announce("Erweiterte Informationen einlesen");
    ShowTextFile = m.ReadBool("Extended", "ShowTextFile", false);
    TextFileText = m.ReadString("Extended", "TextFile", "");
    TextFileToShow = ExpandRegString(TextFileText);
    ExecuteFile = m.ReadBool("Extended", "ExecFile", false);
    FileToExecuteText = m.ReadString("Extended", "FileNameForExecution", "");
    FileToExecute = ExpandRegString(FileToExecuteText);
    RegOnlyPossible = m.ReadBool("Extended", "RegOnlyInstallation Possible", true);
    Debugging = m.ReadBool("Extended", "Debuging", false);
    ShowErrors = m.ReadBool("Extended", "ShowErrors", true);
    DontCopyFiles = m.ReadBool("Extended", "DontCopyFiles", false);
    DontCreateRegs = m.ReadBool("Extended", "DontCreateRegs", false);
    DoSleep = m.ReadBool("Extended", "DoSleep", true);
    AutoClose = m.ReadBool("Extended", "AutoClose", true);
    DeleteTextFileAfterShown = m.ReadBool("Extended", "DeleteTextFileAfterShown", false);
    DeleteExecFileAfterShown = m.ReadBool("Extended", "DeleteExecFileAfterShown", false);
    UnInstallPossible = m.ReadBool("Extended", "UnInstallPossible", true);
    UseIPAsTargetDir = m.ReadBool("Extended", "UseIPAsTargetDir", false);
    ExpectedQELVersion = m.ReadString("Extended", "Expected QELVersion", "1.4.0.15");
    MainApplication = m.ReadString("Extended", "MainApplication", "");
    PackageLocation = m.ReadString("Extended", "PackageLocation", "");

    // 3. The files to copy, in the order of the compressed data.
    Announce("Die zu kopierenden Dateien einlesen");
    FilesToCopySrc->Clear();
    FilesToCopyTrg->Clear();
    FilesToCopySize->clear();
    uint32_t total = 0;  // 32-bit, as the registered record stores it
    {
        const int32_t n = ListCount(m, "FilesToCopy");
        FilesToCopySrc->Reserve(n);
        FilesToCopyTrg->Reserve(n);
        FilesToCopySize->reserve(size_t(n));
        for (int32_t i = 0; i < n; ++i) {
            FilesToCopySrc->AddNumber("", m.ReadInteger("FilesToCopy", Key("OverwriteType", i), 1));
            FilesToCopyTrg->AddNumber(m.ReadString("FilesToCopy", Key("Target", i), ""),
                                      m.ReadInteger("FilesToCopy", Key("TargetPreffix", i), 0));
            const int32_t size = m.ReadInteger("FilesToCopy", Key("FileSize", i), 0);
            FilesToCopySize->push_back(size);
            total += uint32_t(size);
            ItemCheck(i + 1, n, 5);
        }
    }
    TotalSize = int32_t(total);
    ProgressBar1->SetPosition(0);

    // 4. The shortcuts.
    Announce("Die zu erstellenden Links einlesen");
    for (TNumberedList* l : {LinkTargetTD, LinkToNameTD, LinkWorkDirHK, LinkCommando, LinkDescrSC, LinkIcon}) l->Clear();
    {
        const int32_t n = ListCount(m, "Links");
        for (TNumberedList* l : {LinkTargetTD, LinkToNameTD, LinkWorkDirHK, LinkCommando, LinkDescrSC, LinkIcon}) l->Reserve(n);
        for (int32_t i = 0; i < n; ++i) {
            LinkTargetTD->AddNumber(m.ReadString("Links", Key("LNKFile", i), ""),
                                    m.ReadInteger("Links", Key("LNKFilePreffix", i), 6));
            LinkToNameTD->AddNumber(m.ReadString("Links", Key("Target", i), ""),
                                    m.ReadInteger("Links", Key("TargetPreffix", i), 6));
            LinkWorkDirHK->AddNumber(m.ReadString("Links", Key("WorkingDir", i), ""),
                                     m.ReadInteger("Links", Key("HotKey", i), 0));
            LinkCommando->Add(m.ReadString("Links", Key("Arguments", i), ""));
            LinkDescrSC->AddNumber(m.ReadString("Links", Key("Description", i), ""),
                                   m.ReadInteger("Links", Key("ShowCommand", i), 5));
            LinkIcon->AddNumber(m.ReadString("Links", Key("IconFile", i), ""),
                                m.ReadInteger("Links", Key("Icon-Number", i), 0));
            ItemCheck(i + 1, n, 10);
        }
    }
    ProgressBar1->SetPosition(0);

    // 5. The registry entries.
    Announce("Die zu erstellenden Registry-Einträge einlesen");
    for (TNumberedList* l : {RegKey, RegName, RegVal}) l->Clear();
    {
        const int32_t n = ListCount(m, "Registry-Entries");
        for (TNumberedList* l : {RegKey, RegName, RegVal}) l->Reserve(n);
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t root = uint32_t(m.ReadInteger("Registry-Entries", Key("RootKey", i), int32_t(0x80000001u)));
            RegKey->AddNumber(m.ReadString("Registry-Entries", Key("Key", i), "\\Software"), intptr_t(root));
            RegName->AddNumber(m.ReadString("Registry-Entries", Key("Name", i), ""),
                               m.ReadInteger("Registry-Entries", Key("Type", i), 0));
            RegVal->AddNumber(m.ReadString("Registry-Entries", Key("Value-Str", i), ""),
                              m.ReadInteger("Registry-Entries", Key("Value-Int", i), 0));
            ItemCheck(i + 1, n, 10);
        }
    }
    ProgressBar1->SetPosition(0);

    // 6. The file-type links.
    Announce("Die zu erstellenden Datei-Erweiterungsverbindungen einlesen");
    for (TNumberedList* l : {FileLinkExt, FileLinkName, FileLinkCmdName, FileLinkCmdDescr, FileLinkCommand, FileLinkIcon})
        l->Clear();
    {
        const int32_t n = ListCount(m, "FileExtLinks");
        for (TNumberedList* l : {FileLinkExt, FileLinkName, FileLinkCmdName, FileLinkCmdDescr, FileLinkCommand, FileLinkIcon})
            l->Reserve(n);
        for (int32_t i = 0; i < n; ++i) {
            FileLinkExt->AddNumber(m.ReadString("FileExtLinks", Key("Extension", i), ""),
                                   m.ReadBool("FileExtLinks", Key("AutoOverwrite", i), false) ? 1 : 0);
            FileLinkName->AddNumber(m.ReadString("FileExtLinks", Key("Name", i), ""),
                                    m.ReadBool("FileExtLinks", Key("WarnMessage", i), false) ? 1 : 0);
            FileLinkCmdName->Add(m.ReadString("FileExtLinks", Key("CmdName", i), ""));
            FileLinkCmdDescr->Add(m.ReadString("FileExtLinks", Key("CmdDescr", i), ""));
            FileLinkCommand->AddNumber(m.ReadString("FileExtLinks", Key("Command", i), ""),
                                       m.ReadInteger("FileExtLinks", Key("CommandPreffix", i), 6));
            FileLinkIcon->AddNumber(m.ReadString("FileExtLinks", Key("IconFile", i), "filename.exe,0"),
                                    m.ReadInteger("FileExtLinks", Key("IconFilePreffix", i), 6));
            ItemCheck(i + 1, n, 10);
        }
    }
    ProgressBar1->SetPosition(0);
}

}  // namespace qel
