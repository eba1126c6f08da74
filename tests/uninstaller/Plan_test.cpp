// The uninstaller's undo planning from record lists, and the undo carried out on real files and
// the real registry of a scratch prefix (records written with the uninstall information writer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "family/UninstallInfo.h"
#include "platform/Classes.h"
#include "platform/FaultInjection.h"
#include "platform/FileSystem.h"
#include "platform/Prefix.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"
#include "ui/console/ConsoleFrontEnd.h"
#include "uninstaller/Uninstall.h"

using namespace qel;
using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;

namespace {

// Sets only the kind, the path and the origin; every other field keeps its default, so a file
// record made here carries root 0 and an empty key.
TUninstallRecord Rec(TUninstallRecordKind kind, std::string path = {}, std::string from = {}) {
    TUninstallRecord r;
    r.Kind = kind;
    r.Path = std::move(path);
    r.From = std::move(from);
    return r;
}
// Builds a registry value record; a created value is left with the default TOldValue, since there
// is nothing to restore for it.
TUninstallRecord Val(TUninstallRecordKind kind, uint32_t root, std::string key, std::string name,
                     TOldValue old = {}) {
    TUninstallRecord r;
    r.Kind = kind;
    r.Root = root;
    r.Key = std::move(key);
    r.Name = std::move(name);
    r.Old = std::move(old);
    return r;
}
TUninstallRecord KeyRec(uint32_t root, std::string key) {
    TUninstallRecord r;
    r.Kind = urKeyCreated;
    r.Root = root;
    r.Key = std::move(key);
    return r;
}

// Planning checks paths against the drives of a prefix.
class PlanUndoTest : public qeltest::ScratchPrefix {
protected:
    // The prefix is ensured before any test plans, because whether a path is refused depends on
    // the drives it provides.
    void SetUp() override {
        ScratchPrefix::SetUp();
        platform::EnsurePrefix();
    }
};

}  // namespace

TEST_F(PlanUndoTest, FreshInstallationDeletesFilesAndOrdersFoldersDeepestFirst) {
    const std::vector<TUninstallRecord> recs = {
        Rec(urDependenceWarning, "Wirklich?"),
        Rec(urRunOnUninstall, "C:\\P\\E\\cleanup.exe"),
        Rec(urFolder, "C:\\P\\E\\"),
        Rec(urFolder, "C:\\P\\E\\bin\\sub\\"),
        Rec(urFile, "C:\\P\\E\\bin\\sub\\a.dll"),
        Rec(urFolder, "C:\\P\\E\\"),
        Rec(urFile, "C:\\P\\E\\e.exe"),
        Rec(urFolder, "C:\\Start\\E\\"),
        Rec(urFile, "C:\\Start\\E\\E.lnk"),
        Rec(urUninstallKey, "Editor"),
    };
    const TUndoPlan p = PlanUndo(recs);
    EXPECT_EQ(p.Question, "Wirklich?");
    EXPECT_EQ(p.RunFile, "C:\\P\\E\\cleanup.exe");
    // A fresh installation backed nothing up, so every file's restore source is empty and the file
    // is deleted.
    const std::vector<TFileUndo> files = {
        {"C:\\P\\E\\bin\\sub\\a.dll", ""}, {"C:\\P\\E\\e.exe", ""}, {"C:\\Start\\E\\E.lnk", ""}};
    EXPECT_EQ(p.Files, files);
    EXPECT_TRUE(p.Backups.empty());
    ASSERT_EQ(p.Folders.size(), 3u);
    EXPECT_EQ(p.Folders[0], "C:\\P\\E\\bin\\sub\\");
    EXPECT_EQ(p.UninstallKeys, std::vector<std::string>{"Editor"});
}

TEST_F(PlanUndoTest, OldestRunDecidesAboutFilesAndBackups) {
    // Newest run first: run 3 (backups on again, its backup move failed: same backup path),
    // run 2 (backups on: backs up run 1's x.dll and the new y.dll), run 1 (backs up the user's x.dll).
    const std::string bx = "C:\\P\\E-Backup\\x.dll", by = "C:\\P\\E-Backup\\y.dll";
    const std::vector<TUninstallRecord> recs = {
        // run 3
        Rec(urFolder, "C:\\P\\E-Backup\\"), Rec(urBackup, bx, "C:\\P\\x.dll"), Rec(urFile, "C:\\P\\x.dll"),
        // run 2
        Rec(urBackup, bx, "C:\\P\\x.dll"), Rec(urFile, "C:\\P\\X.DLL"),
        Rec(urBackup, by, "C:\\P\\y.dll"), Rec(urFile, "C:\\P\\y.dll"),
        // run 1
        Rec(urFolder, "C:\\P\\"), Rec(urFolder, "C:\\P\\E-Backup\\"), Rec(urBackup, bx, "C:\\P\\x.dll"),
        Rec(urFolder, "C:\\P\\"), Rec(urFile, "C:\\P\\x.dll"), Rec(urFile, "C:\\P\\y.dll"),
        Rec(urUninstallKey, "E"),
    };
    // The records run newest first, so the oldest run, at the end, decides. Run 1 backed up the
    // user's x.dll before writing it, so x.dll is restored from bx. Run 1 had no backup of y.dll,
    // so y.dll is deleted. Run 2's C:\P\X.DLL counts as the same file as C:\P\x.dll, since only
    // two entries result.
    const TUndoPlan p = PlanUndo(recs);
    const std::vector<TFileUndo> files = {{"C:\\P\\x.dll", bx}, {"C:\\P\\y.dll", ""}};
    EXPECT_EQ(p.Files, files);
    // y.dll's backup by run 2 holds run 1's file: deleted; x.dll's backup is the restore source.
    EXPECT_EQ(p.Backups, std::vector<std::string>{by});
}

TEST_F(PlanUndoTest, ReplacedFilesMapToTheRealTarget) {
    const std::string vc = "C:\\Windows\\Temp\\1.QELinst_vc\\lib.dll";
    // With the file record after the replaced record; the first replacement had a backup.
    std::vector<TUninstallRecord> recs = {
        Rec(urFile, vc), Rec(urBackup, "C:\\P\\E-Backup\\lib.dll", "C:\\P\\lib.dll"), Rec(urReplaced),
        Rec(urFile, "C:\\P\\lib.dll"), Rec(urFile, "C:\\P\\other.dll"),
    };
    // The version-check copy in the temp folder does not appear: the replaced record makes it
    // stand for C:\P\lib.dll, which is restored from the backup.
    TUndoPlan p = PlanUndo(recs);
    std::vector<TFileUndo> files = {{"C:\\P\\lib.dll", "C:\\P\\E-Backup\\lib.dll"}, {"C:\\P\\other.dll", ""}};
    EXPECT_EQ(p.Files, files);

    // An older installer without that file record: the backup names the target.
    recs = {Rec(urFile, vc), Rec(urBackup, "C:\\P\\E-Backup\\lib.dll", "C:\\P\\lib.dll"), Rec(urReplaced),
            Rec(urFile, "C:\\P\\other.dll")};
    p = PlanUndo(recs);
    files = {{"C:\\P\\lib.dll", "C:\\P\\E-Backup\\lib.dll"}, {"C:\\P\\other.dll", ""}};
    EXPECT_EQ(p.Files, files);

    // An older copy that was not taken is only the deleted version-check file.
    recs = {Rec(urFile, vc), Rec(urFile, "C:\\P\\other.dll")};
    // Without a replaced record the temp copy stays a file of its own, so two entries result: it
    // and other.dll.
    p = PlanUndo(recs);
    EXPECT_EQ(p.Files.size(), 2u);
}

TEST_F(PlanUndoTest, RegistryValuesFollowTheOldestRun) {
    // The values cover a text, an integer, a binary and an ovOther old value, so that each kind is
    // checked against the oldest run.
    TOldValue text{ovText, "alt", 0, {}}, other{ovOther, {}, 0, {}};
    const std::vector<TUninstallRecord> recs = {
        // newest run: changes what run 1 created, and changes B again
        Val(urValueChanged, HKEY_CURRENT_USER, "Software\\E", "A", text),
        Val(urValueChanged, HKEY_CURRENT_USER, "Software\\E", "B", TOldValue{ovInteger, {}, 5, {}}),
        // run 1
        KeyRec(HKEY_CURRENT_USER, "Software\\E"),
        KeyRec(HKEY_CURRENT_USER, "Software\\E\\Deep\\Er"),
        Val(urValueCreated, HKEY_CURRENT_USER, "software\\e", "a"),
        Val(urValueChanged, HKEY_CURRENT_USER, "Software\\E", "B", TOldValue{ovBinary, {}, 0, std::string("\0\1", 2)}),
        Val(urValueChanged, HKEY_CURRENT_USER, "Software\\E", "C", other),
    };
    // "A" of the newest run and "a" of run 1 are one value, since keys and names match regardless
    // of case, so three values result. Run 1's record decides each: "a" was created, so it is
    // deleted under run 1's spelling of the key; "B" gets run 1's binary bytes back, not the newer
    // integer 5.
    const TUndoPlan p = PlanUndo(recs);
    ASSERT_EQ(p.Values.size(), 3u);
    // A missing name yields a placeholder whose key is "missing" and whose Restore is true, so the
    // checks fail visibly instead of reading past the end.
    auto value = [&](const std::string& name) {
        const auto it = std::find_if(p.Values.begin(), p.Values.end(), [&](const TValueUndo& v) { return v.Name == name; });
        return it == p.Values.end() ? TValueUndo{0, "missing", name, true, {}} : *it;
    };
    EXPECT_FALSE(value("a").Restore);
    EXPECT_EQ(value("a").Key, "software\\e");
    EXPECT_TRUE(value("B").Restore);
    EXPECT_EQ(value("B").Old.Kind, ovBinary);
    EXPECT_EQ(value("B").Old.Bytes, std::string("\0\1", 2));
    EXPECT_FALSE(value("C").Restore);  // "other": deleted
    EXPECT_EQ(value("C").Key, "Software\\E");
    // The two created keys are ordered deepest first, so Deep\Er can go before its parent is
    // tried.
    ASSERT_EQ(p.Keys.size(), 2u);
    EXPECT_EQ(p.Keys[0].Key, "Software\\E\\Deep\\Er");
}

// Records no installation writes are never acted on: they are named as refused.
TEST_F(PlanUndoTest, RecordsNamingRootsHostPathsOrOtherKeysAreRefused) {
    const std::vector<TUninstallRecord> recs = {
        Rec(urFolder, "C:\\P\\"),
        Rec(urFile, "C:\\P\\ok.dll"),
        Rec(urFile, "/etc/passwd"),
        Rec(urFile, "Z:\\etc\\passwd"),
        Rec(urFile, "relativ\\x.dll"),
        Rec(urFile, ""),
        Rec(urBackup, "Z:\\tmp\\b", "C:\\P\\x.dll"),
        Rec(urFolder, "Z:\\etc\\"),
        KeyRec(0x80000003u, ""),
        KeyRec(HKEY_CURRENT_USER, "\\"),
        KeyRec(0x12345678u, "Software\\E"),
        KeyRec(HKEY_CURRENT_USER, "Software\\E"),
        Val(urValueCreated, HKEY_CURRENT_USER, "", "V"),
        Rec(urUninstallKey, "..\\..\\Software"),
        Rec(urUninstallKey, "E"),
    };
    const TUndoPlan p = PlanUndo(recs);
    EXPECT_EQ(p.Files, (std::vector<TFileUndo>{{"C:\\P\\ok.dll", ""}}));
    EXPECT_EQ(p.Folders, std::vector<std::string>{"C:\\P\\"});
    ASSERT_EQ(p.Keys.size(), 1u);
    EXPECT_EQ(p.Keys[0].Key, "Software\\E");
    EXPECT_TRUE(p.Values.empty());
    EXPECT_EQ(p.UninstallKeys, std::vector<std::string>{"E"});
    // Ten refusals are counted; the loop looks up only the five refused path names among them.
    EXPECT_EQ(p.Refused.size(), 10u);
    for (const char* named : {"/etc/passwd", "Z:\\etc\\passwd", "relativ\\x.dll", "Z:\\tmp\\b", "Z:\\etc\\"})
        EXPECT_NE(std::find(p.Refused.begin(), p.Refused.end(), named), p.Refused.end()) << named;
}

// The planner holds what decides each file, value, key and folder, not the records: a file of a
// million records that name few things plans as few entries. Files outside the recorded folders
// are named; refused names up to a limit.
TEST_F(PlanUndoTest, ManyRecordsOfFewThingsPlanFewEntries) {
    // The records are written and read back through the real writer and reader, so the stream
    // passes through the same parser an uninstaller uses.
    platform::TMemoryStream s;
    TUninstallInfoWriter w(s);
    w.Header();
    for (int i = 0; i < 250000; ++i) {
        w.Folder("");
        w.Folder("C:\\P\\");
        w.File("C:\\P\\a.dll");
        // The two spellings alternate. The last one written, at i = 249999, is odd and therefore
        // the mixed-case form, which is the spelling Outside expects as the oldest record's.
        w.File(i % 2 ? "C:\\Anderswo\\b.dll" : "c:\\anderswo\\B.DLL");
        if (i < 1000) w.File("Z:\\host\\" + std::to_string(i));  // refused: named up to a limit
    }
    size_t seen = 0;
    TUndoPlanner planner;
    // Each record goes straight to the planner as it is read, so the million records are never
    // held together in memory.
    const TUninstallInfo info = ReadUninstallInfo(s, [&](TUninstallRecord&& r) {
        ++seen;
        planner.Add(r);
    });
    ASSERT_TRUE(info.Complete()) << info.Error;
    // 250000 rounds of four records each, plus 1000 host files: 1000000 + 1000 = 1001000.
    EXPECT_EQ(seen, 1001000u);
    const TUndoPlan p = planner.Finish();
    EXPECT_EQ(p.Files.size(), 2u);
    EXPECT_EQ(p.Folders.size(), 1u);
    EXPECT_EQ(p.Outside, std::vector<std::string>{"C:\\Anderswo\\b.dll"});  // as the oldest record writes it
    EXPECT_EQ(p.Refused.size(), TUndoPlan::RefusedNamed);
    // The 1000 refused Z: files split into RefusedNamed names and a count of the rest.
    EXPECT_EQ(p.RefusedMore, 1000 - TUndoPlan::RefusedNamed);
}

// ---- the undo on real files and the real registry ----------------------------------------------

namespace {

class UndoTest : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        platform::EnsurePrefix();
    }
    // Creates the parent folders first, so a test can write into folders that do not exist yet.
    static void Put(const std::string& path, const std::string& data) {
        platform::ForceDirectories(platform::ExtractFilePath(path));
        platform::WriteFileBytes(path, data);
    }
    static void SetText(uint32_t root, const std::string& key, const std::string& name, const std::string& v) {
        platform::HKEY k = 0;
        ASSERT_EQ(platform::RegCreateKeyEx(root, key, &k), platform::ERROR_SUCCESS);
        platform::RegSetValueEx(k, name, platform::REG_SZ, platform::RegStringData(v));
        platform::RegCloseKey(k);
    }
    // Returns an empty string both when the key or value is missing and when the value is empty;
    // `found` tells the two apart.
    static std::string GetText(uint32_t root, const std::string& key, const std::string& name, bool* found = nullptr) {
        platform::HKEY k = 0;
        std::string data;
        uint32_t type = 0;
        bool ok = platform::RegOpenKeyEx(root, key, &k) == platform::ERROR_SUCCESS &&
                  platform::RegQueryValueEx(k, name, &type, &data) == platform::ERROR_SUCCESS;
        // The key is closed only when it was opened: a failed open leaves k at 0.
        if (k) platform::RegCloseKey(k);
        if (found) *found = ok;
        return ok ? platform::RegDataToString(data) : std::string();
    }
};

}  // namespace

TEST_F(UndoTest, RestoresTheStateBeforeTheFirstInstallation) {
    // Before: the user's own shared.dll and a registry value the package changes.
    Put("C:\\Program Files\\E\\shared.dll", "user's");
    SetText(HKEY_CURRENT_USER, "Software\\Tool", "Mode", "old");
    // The package's registration and its uninstall entry are made beforehand so that the undo can
    // be seen removing both.
    SetText(HKEY_LOCAL_MACHINE, "Software\\QEL\\RegisteredPackages\\E", "UninstallFile",
            "C:\\Program Files\\E\\E.ui.info");
    SetText(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\E", "DisplayName", "E");

    // The installation, recorded as the installer records it.
    platform::TMemoryStream s;
    TUninstallInfoWriter w(s);
    w.Header();
    w.Folder("C:\\Program Files\\E\\");
    w.Folder("C:\\Program Files\\E\\E-Backup\\");
    // The backup is recorded before the user's file is moved into the backup folder, in the order
    // the installer keeps.
    w.Backup("C:\\Program Files\\E\\E-Backup\\shared.dll", "C:\\Program Files\\E\\shared.dll");
    platform::ForceDirectories("C:\\Program Files\\E\\E-Backup");
    platform::MoveFile("C:\\Program Files\\E\\shared.dll", "C:\\Program Files\\E\\E-Backup\\shared.dll");
    // The folder is recorded again before its next file, as the installer does before each file it
    // writes.
    w.Folder("C:\\Program Files\\E\\");
    w.File("C:\\Program Files\\E\\shared.dll");
    Put("C:\\Program Files\\E\\shared.dll", "package's");
    w.Folder("C:\\Program Files\\E\\doc\\");
    w.File("C:\\Program Files\\E\\doc\\readme.txt");
    Put("C:\\Program Files\\E\\doc\\readme.txt", "readme");
    w.KeyCreated(HKEY_CURRENT_USER, "Software\\E");
    w.ValueCreated(HKEY_CURRENT_USER, "Software\\E", "Path");
    SetText(HKEY_CURRENT_USER, "Software\\E\\Sub", "Path", "x");  // created parent and key: deep value
    w.KeyCreated(HKEY_CURRENT_USER, "Software\\E\\Sub");
    w.ValueCreated(HKEY_CURRENT_USER, "Software\\E\\Sub", "Path");
    w.ValueChanged(HKEY_CURRENT_USER, "Software\\Tool", "Mode", TOldValue{ovText, "old", 0, {}});
    SetText(HKEY_CURRENT_USER, "Software\\Tool", "Mode", "new");
    w.UninstallKey("E");
    const std::string info = "C:\\Program Files\\E\\E.ui.info";
    // The information file lies inside the installation folder; the undo deletes it, yet the
    // folder stays because the restored user's file is in it.
    platform::WriteFileBytes(info, s.DataString());

    EXPECT_EQ(PackageDisplayName(info), "E");
    const TUninstallInfo read = ReadUninstallInfo(platform::ReadFileBytes(info));
    ASSERT_TRUE(read.Complete());
    std::vector<std::string> steps;
    TUninstallView view;
    view.Step = [&](const std::string& t) { steps.push_back(t); };
    // ExecuteUndo returns the names it could not undo; an empty result means everything was
    // undone.
    const std::vector<std::string> left = ExecuteUndo(PlanUndo(read.Records), info, view);

    EXPECT_TRUE(left.empty());
    EXPECT_FALSE(steps.empty());
    EXPECT_EQ(platform::ReadFileBytes("C:\\Program Files\\E\\shared.dll"), "user's");
    EXPECT_FALSE(platform::FileExists(info));
    EXPECT_FALSE(platform::DirectoryExists("C:\\Program Files\\E\\doc"));
    EXPECT_FALSE(platform::DirectoryExists("C:\\Program Files\\E\\E-Backup"));
    EXPECT_TRUE(platform::DirectoryExists("C:\\Program Files\\E"));  // the user's file is in it
    EXPECT_FALSE(platform::RegKeyExists(HKEY_CURRENT_USER, "Software\\E"));
    EXPECT_EQ(GetText(HKEY_CURRENT_USER, "Software\\Tool", "Mode"), "old");
    EXPECT_FALSE(platform::RegKeyExists(HKEY_LOCAL_MACHINE, "Software\\QEL\\RegisteredPackages\\E"));
    EXPECT_FALSE(platform::RegKeyExists(HKEY_LOCAL_MACHINE,
                                        "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\E"));
}

TEST_F(UndoTest, KeysWithForeignValuesStayAndLockedFilesAreNamed) {
    SetText(HKEY_CURRENT_USER, "Software\\E\\Other", "Foreign", "keep");
    Put("C:\\P\\locked.dll", "x");
    Put("C:\\P\\free.dll", "y");
    // The read-only attribute keeps locked.dll from being deleted. It is cleared again at the end
    // of the test so the file no longer carries it.
    platform::FileSetAttr("C:\\P\\locked.dll", platform::faReadOnly);
    TUndoPlan plan;
    plan.Files = {{"C:\\P\\locked.dll", ""}, {"C:\\P\\free.dll", ""}, {"C:\\P\\gone.dll", ""}};
    plan.Keys = {{HKEY_CURRENT_USER, "Software\\E"}};
    plan.Folders = {"C:\\P\\"};
    Put("C:\\P\\E.ui.info", "x");
    // The unattended console answers "&Ignorieren".
    const std::vector<std::string> left = ExecuteUndo(plan, "C:\\P\\E.ui.info");
    EXPECT_EQ(left, std::vector<std::string>{"C:\\P\\locked.dll"});
    EXPECT_TRUE(platform::FileExists("C:\\P\\locked.dll"));
    EXPECT_FALSE(platform::FileExists("C:\\P\\free.dll"));
    // C:\P stays because locked.dll is still in it.
    EXPECT_TRUE(platform::DirectoryExists("C:\\P"));
    EXPECT_EQ(GetText(HKEY_CURRENT_USER, "Software\\E\\Other", "Foreign"), "keep");
    platform::FileSetAttr("C:\\P\\locked.dll", 0);
}

TEST_F(UndoTest, MissingBackupIsReportedNotDeleted) {
    Put("C:\\P\\a.dll", "package's");
    TUndoPlan plan;
    // The plan names a backup that was never written, so the package's file must stay untouched
    // and be reported.
    plan.Files = {{"C:\\P\\a.dll", "C:\\P\\E-Backup\\a.dll"}};
    Put("C:\\P\\E.ui.info", "x");
    const std::vector<std::string> left = ExecuteUndo(plan, "C:\\P\\E.ui.info");
    EXPECT_EQ(left, std::vector<std::string>{"C:\\P\\a.dll"});
    EXPECT_EQ(platform::ReadFileBytes("C:\\P\\a.dll"), "package's");
}

TEST_F(UndoTest, AFileTheSystemWillNotDeleteIsAskedAboutThenRetriedOrLeft) {
    struct Case {
        const char* answer;
        bool removed;
    };
    // One case per answer: a retry removes the file because the fault fires only once, while
    // "Ignorieren" leaves it and names it.
    for (const Case c : {Case{"Wiederholen", true}, Case{"Ignorieren", false}}) {
        Put("C:\\P\\busy.dll", "x");
        Put("C:\\P\\E.ui.info", "x");
        TUndoPlan plan;
        plan.Files = {{"C:\\P\\busy.dll", ""}};
        plan.Folders = {"C:\\P\\"};
        std::vector<std::string> boxes;
        // The scripted answer records each box's text, so the test can check that exactly one
        // question came and what it said.
        SetScriptedAnswer([&](TForm* form, const std::string&) -> std::optional<std::string> {
            boxes.push_back(form->BoxText());
            return std::string(c.answer);
        });
        // The fault scope lives only for this round of the loop, so each case starts with a fresh
        // one-time failure.
        platform::TFaultScope faults;
        faults.Add({platform::TCall::Unlink, EBUSY, 0, 1, "/busy.dll"});  // refused once
        const std::vector<std::string> left = ExecuteUndo(plan, "C:\\P\\E.ui.info");
        // The script is removed before the assertions, so a failing ASSERT cannot leave it in
        // place for later tests.
        SetScriptedAnswer(nullptr);
        ASSERT_EQ(boxes.size(), 1u) << c.answer;
        EXPECT_NE(boxes[0].find("Die Datei C:\\P\\busy.dll konnte nicht gelöscht werden."), std::string::npos);
        EXPECT_EQ(left.empty(), c.removed) << c.answer;
        EXPECT_EQ(platform::FileExists("C:\\P\\busy.dll"), !c.removed) << c.answer;
    }
}

TEST_F(UndoTest, RestoresIntegerAndBinaryValuesDeletesSupersededBackupsKeepsReadOnly) {
    SetText(HKEY_CURRENT_USER, "Software\\Tool", "Zahl", "package's");
    SetText(HKEY_CURRENT_USER, "Software\\Tool", "Bin", "package's");
    Put("C:\\P\\ro.dll", "package's");
    Put("C:\\P\\E-Backup\\ro.dll", "user's");
    platform::FileSetAttr("C:\\P\\E-Backup\\ro.dll", platform::faReadOnly);
    Put("C:\\P\\E-Backup\\old.dll", "a later run's backup");
    Put("C:\\P\\E.ui.info", "x");
    TUndoPlan plan;
    plan.Files = {{"C:\\P\\ro.dll", "C:\\P\\E-Backup\\ro.dll"}};
    plan.Backups = {"C:\\P\\E-Backup\\old.dll"};
    plan.Folders = {"C:\\P\\E-Backup\\"};
    // The bytes include a zero and 0xFF, so any handling of them as text would cut or change them.
    const std::string bytes("\0\xFF\1", 3);
    // Both values currently hold the package's text and must come back with their old types, not
    // just their old contents.
    plan.Values = {{HKEY_CURRENT_USER, "Software\\Tool", "Zahl", true, TOldValue{ovInteger, {}, -5, {}}},
                   {HKEY_CURRENT_USER, "Software\\Tool", "Bin", true, TOldValue{ovBinary, {}, 0, bytes}}};
    EXPECT_TRUE(ExecuteUndo(plan, "C:\\P\\E.ui.info").empty());

    struct Want {
        const char* name;
        uint32_t type;
        std::string data;
    };
    // -5 written as a REG_DWORD is stored as its 32-bit two's complement, uint32_t(-5) =
    // 4294967291.
    for (const Want& w : {Want{"Zahl", platform::REG_DWORD, platform::RegDwordData(uint32_t(-5))},
                          Want{"Bin", platform::REG_BINARY, bytes}}) {
        platform::HKEY k = 0;
        uint32_t type = 0;
        std::string data;
        ASSERT_EQ(platform::RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Tool", &k), platform::ERROR_SUCCESS);
        EXPECT_EQ(platform::RegQueryValueEx(k, w.name, &type, &data), platform::ERROR_SUCCESS) << w.name;
        platform::RegCloseKey(k);
        EXPECT_EQ(type, w.type) << w.name;
        EXPECT_EQ(data, w.data) << w.name;
    }
    EXPECT_EQ(platform::ReadFileBytes("C:\\P\\ro.dll"), "user's");
    // The file restored from a read-only backup keeps that attribute.
    EXPECT_NE(platform::FileGetAttr("C:\\P\\ro.dll") & platform::faReadOnly, 0u);
    EXPECT_FALSE(platform::FileExists("C:\\P\\E-Backup\\old.dll"));
    EXPECT_FALSE(platform::DirectoryExists("C:\\P\\E-Backup"));
    platform::FileSetAttr("C:\\P\\ro.dll", 0);
}

// A hand-made information file: only keys it records as created go, and only when empty; roots
// and host paths are never touched but named as left.
TEST_F(UndoTest, HandMadeRecordsTouchOnlyWhatAnInstallationCanHaveMade) {
    // Software\Neu is recorded as created but holds the user's empty key Leer, so Neu must stay;
    // only A and B, emptied by the undo, go.
    platform::RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Neu\\Leer", nullptr);  // the user's, empty
    platform::RegCreateKeyEx(platform::HKEY_USERS, "Jemand\\Leer", nullptr);
    SetText(HKEY_CURRENT_USER, "Software\\Neu\\A\\B", "V", "x");
    // The victim is a host file outside the prefix; zVictim names it in Windows form on drive Z:.
    // Both are recorded as package files, and neither may be deleted.
    const std::string victim = tmp + "/victim.txt";
    Put(victim, "host file");
    std::string zVictim = "Z:" + victim;
    std::replace(zVictim.begin(), zVictim.end(), '/', '\\');
    Put("C:\\P\\E.ui.info", "x");
    const TUndoPlan plan = PlanUndo({
        KeyRec(HKEY_CURRENT_USER, "Software\\Neu"), KeyRec(HKEY_CURRENT_USER, "Software\\Neu\\A"),
        KeyRec(HKEY_CURRENT_USER, "Software\\Neu\\A\\B"), Val(urValueCreated, HKEY_CURRENT_USER, "Software\\Neu\\A\\B", "V"),
        KeyRec(platform::HKEY_USERS, ""), KeyRec(platform::HKEY_USERS, "\\"),
        Rec(urFile, zVictim), Rec(urFile, victim)});
    const std::vector<std::string> left = ExecuteUndo(plan, "C:\\P\\E.ui.info");

    EXPECT_FALSE(platform::RegKeyExists(HKEY_CURRENT_USER, "Software\\Neu\\A"));
    EXPECT_TRUE(platform::RegKeyExists(HKEY_CURRENT_USER, "Software\\Neu\\Leer"));
    EXPECT_TRUE(platform::RegKeyExists(platform::HKEY_USERS, "Jemand\\Leer"));
    EXPECT_EQ(qeltest::ReadFile(victim), "host file");
    // Four names are left; the two host-file spellings are among them, and the root key records
    // are never acted on.
    EXPECT_EQ(left.size(), 4u);
    EXPECT_NE(std::find(left.begin(), left.end(), zVictim), left.end());
    EXPECT_NE(std::find(left.begin(), left.end(), victim), left.end());
}
