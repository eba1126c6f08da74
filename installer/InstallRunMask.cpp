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
#include <initializer_list>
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

    // A list section: announced, its lists emptied and sized for its entries, read an entry at a
    // time with the progress and pause of each, the progress bar back at 0 at its end.
    auto readList = [&](const char* step, const char* section, std::initializer_list<TNumberedList*> lists,
                        int sleepMs, auto&& readEntry) {
        Announce(step);
        for (TNumberedList* l : lists) l->Clear();
        const int32_t n = ListCount(m, section);
        for (TNumberedList* l : lists) l->Reserve(n);
        for (int32_t i = 0; i < n; ++i) {
            readEntry(section, i);
            ItemCheck(i + 1, n, sleepMs);
        }
        ProgressBar1->SetPosition(0);
    };

    // 3. The files to copy, in the order of the compressed data.
    FilesToCopySize->clear();
    uint32_t total = 0;  // 32-bit, as the registered record stores it
    readList("Die zu kopierenden Dateien einlesen", "FilesToCopy", {FilesToCopySrc, FilesToCopyTrg}, 5,
             [&](const char* s, int32_t i) {
                 FilesToCopySrc->AddNumber("", m.ReadInteger(s, Key("OverwriteType", i), 1));
                 FilesToCopyTrg->AddNumber(m.ReadString(s, Key("Target", i), ""),
                                           m.ReadInteger(s, Key("TargetPreffix", i), 0));
                 const int32_t size = m.ReadInteger(s, Key("FileSize", i), 0);
                 FilesToCopySize->push_back(size);
                 total += uint32_t(size);
             });
    TotalSize = int32_t(total);

    // 4. The shortcuts.
    readList("Die zu erstellenden Links einlesen", "Links",
             {LinkTargetTD, LinkToNameTD, LinkWorkDirHK, LinkCommando, LinkDescrSC, LinkIcon}, 10,
             [&](const char* s, int32_t i) {
                 LinkTargetTD->AddNumber(m.ReadString(s, Key("LNKFile", i), ""),
                                         m.ReadInteger(s, Key("LNKFilePreffix", i), 6));
                 LinkToNameTD->AddNumber(m.ReadString(s, Key("Target", i), ""),
                                         m.ReadInteger(s, Key("TargetPreffix", i), 6));
                 LinkWorkDirHK->AddNumber(m.ReadString(s, Key("WorkingDir", i), ""),
                                          m.ReadInteger(s, Key("HotKey", i), 0));
                 LinkCommando->Add(m.ReadString(s, Key("Arguments", i), ""));
                 LinkDescrSC->AddNumber(m.ReadString(s, Key("Description", i), ""),
                                        m.ReadInteger(s, Key("ShowCommand", i), 5));
                 LinkIcon->AddNumber(m.ReadString(s, Key("IconFile", i), ""),
                                     m.ReadInteger(s, Key("Icon-Number", i), 0));
             });

    // 5. The registry entries.
    readList("Die zu erstellenden Registry-Einträge einlesen", "Registry-Entries", {RegKey, RegName, RegVal}, 10,
             [&](const char* s, int32_t i) {
                 const uint32_t root = uint32_t(m.ReadInteger(s, Key("RootKey", i), int32_t(0x80000001u)));
                 RegKey->AddNumber(m.ReadString(s, Key("Key", i), "\\Software"), intptr_t(root));
                 RegName->AddNumber(m.ReadString(s, Key("Name", i), ""), m.ReadInteger(s, Key("Type", i), 0));
                 RegVal->AddNumber(m.ReadString(s, Key("Value-Str", i), ""), m.ReadInteger(s, Key("Value-Int", i), 0));
             });

    // 6. The file-type links.
    readList("Die zu erstellenden Datei-Erweiterungsverbindungen einlesen", "FileExtLinks",
             {FileLinkExt, FileLinkName, FileLinkCmdName, FileLinkCmdDescr, FileLinkCommand, FileLinkIcon}, 10,
             [&](const char* s, int32_t i) {
                 FileLinkExt->AddNumber(m.ReadString(s, Key("Extension", i), ""),
                                        m.ReadBool(s, Key("AutoOverwrite", i), false) ? 1 : 0);
                 FileLinkName->AddNumber(m.ReadString(s, Key("Name", i), ""),
                                         m.ReadBool(s, Key("WarnMessage", i), false) ? 1 : 0);
                 FileLinkCmdName->Add(m.ReadString(s, Key("CmdName", i), ""));
                 FileLinkCmdDescr->Add(m.ReadString(s, Key("CmdDescr", i), ""));
                 FileLinkCommand->AddNumber(m.ReadString(s, Key("Command", i), ""),
                                            m.ReadInteger(s, Key("CommandPreffix", i), 6));
                 FileLinkIcon->AddNumber(m.ReadString(s, Key("IconFile", i), "filename.exe,0"),
                                         m.ReadInteger(s, Key("IconFilePreffix", i), 6));
             });
}

}  // namespace qel
