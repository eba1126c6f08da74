// The install run's journal on its own: what each record undoes (files byte for byte with their
// mode, folders and keys made, values with their types), a journal cut off in the middle of a
// record (a killed process), and which journals a later run undoes.
#include "installer/InstallJournal.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/Prefix.h"
#include "platform/Registry.h"
#include "platform/RunLock.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using qel::TInstallJournal;

namespace {

class Journal : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        platform::InitPrefix();
        c = root + "/drive_c";
    }
    static void Set(const std::string& key, const std::string& name, uint32_t type, const std::string& data) {
        platform::HKEY k = 0;
        ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, key, &k), platform::ERROR_SUCCESS);
        platform::RegSetValueEx(k, name, type, data);
        platform::RegCloseKey(k);
    }
    static std::string Get(const std::string& key, const std::string& name, uint32_t* type = nullptr) {
        platform::HKEY k = 0;
        if (platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, key, &k) != platform::ERROR_SUCCESS) return "<no key>";
        std::string data;
        const long rc = platform::RegQueryValueEx(k, name, type, &data);
        platform::RegCloseKey(k);
        return rc == platform::ERROR_SUCCESS ? data : "<no value>";
    }
    std::string c;  // host folder of C:
};

// A run's changes as the install run makes them: each recorded before it is made.
void ChangeEverything(TInstallJournal& j, const std::string& c) {
    const uint32_t hkcu = uint32_t(platform::HKEY_CURRENT_USER);
    // A file replaced (read-only, so its mode must come back too) and a new one in new folders.
    j.FileBefore("C:\\Apps\\old.txt");
    qeltest::WriteFile(c + "/Apps/old.txt.new", "neu");
    fs::rename(c + "/Apps/old.txt.new", c + "/Apps/old.txt");
    EXPECT_EQ(j.FoldersBefore("C:\\Apps\\neu\\tief\\").size(), 2u);
    fs::create_directories(c + "/Apps/neu/tief");
    qel::TUninstallRecord file;
    file.Kind = qel::urFile;
    file.Path = "C:\\Apps\\neu\\tief\\a.bin";
    j.Append(file);
    qeltest::WriteFile(c + "/Apps/neu/tief/a.bin", "a");
    // Values: one of a type the uninstall information cannot hold, one new in a new key.
    j.ValueBefore(hkcu, "\\Software\\Alt", "Zahl");
    platform::HKEY k = 0;
    platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, "Software\\Alt", &k);
    platform::RegSetValueEx(k, "Zahl", platform::REG_DWORD, std::string("\x05\0\0\0", 4));
    platform::RegCloseKey(k);
    for (const std::string& made : TInstallJournal::MissingKeys(hkcu, "\\Software\\Neu\\Tief")) {
        qel::TUninstallRecord key;
        key.Kind = qel::urKeyCreated;
        key.Root = hkcu;
        key.Key = made;
        j.Append(key);
    }
    j.ValueBefore(hkcu, "\\Software\\Neu\\Tief", "Wert");
    platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, "Software\\Neu\\Tief", &k);
    platform::RegSetValueEx(k, "Wert", platform::REG_SZ, std::string("x\0", 2));
    platform::RegCloseKey(k);
    // A key whose values are written without names known in advance.
    j.KeyBefore(hkcu, "\\Software\\Alt");
    platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, "Software\\Alt", &k);
    platform::RegSetValueEx(k, "Extra", platform::REG_SZ, std::string("e\0", 2));
    platform::RegCloseKey(k);
}

}  // namespace

TEST_F(Journal, UndoPutsBackEveryChangeExactly) {
    fs::create_directories(c + "/Apps");
    qeltest::WriteFile(c + "/Apps/old.txt", "alt");
    chmod((c + "/Apps/old.txt").c_str(), 0444);
    Set("Software\\Alt", "Zahl", platform::REG_QWORD, std::string("\x07\0\0\0\0\0\0\0", 8));

    auto j = TInstallJournal::TryOpen("Paket");
    ASSERT_TRUE(j);
    j->Begin();
    j->AppendRaw(qel::UninstallInfoHeader());
    ChangeEverything(*j, c);
    j->Undo();

    EXPECT_EQ(qeltest::ReadFile(c + "/Apps/old.txt"), "alt");
    struct stat st;
    ASSERT_EQ(stat((c + "/Apps/old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_FALSE(fs::exists(c + "/Apps/neu"));
    uint32_t type = 0;
    EXPECT_EQ(Get("Software\\Alt", "Zahl", &type), std::string("\x07\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(type, uint32_t(platform::REG_QWORD));
    EXPECT_EQ(Get("Software\\Alt", "Extra"), "<no value>");
    EXPECT_FALSE(platform::RegKeyExists(platform::HKEY_CURRENT_USER, "Software\\Neu"));
    // Nothing is left to undo, and no saved copy stays.
    EXPECT_EQ(fs::file_size(qel::RunJournalFile("Paket")), 0u);
    for (auto& e : fs::directory_iterator(TInstallJournal::Folder())) EXPECT_NE(e.path().extension(), ".saved");
}

TEST_F(Journal, AKilledRunsJournalIsUndoneByTheNextRunOnlyWhenNoRunHoldsIt) {
    fs::create_directories(c + "/Apps");
    qeltest::WriteFile(c + "/Apps/old.txt", "alt");
    {
        auto j = TInstallJournal::TryOpen("Tot");
        ASSERT_TRUE(j);
        j->Begin();
        j->AppendRaw(qel::UninstallInfoHeader());
        ChangeEverything(*j, c);
        // The process dies in the middle of writing a record: a part of one more is there.
        j->AppendRaw(std::string("\x01\x30\x00C:\\", 6));
    }  // the lock ends with the "process"
    auto held = TInstallJournal::TryOpen("Laeuft");
    ASSERT_TRUE(held);
    held->Begin();
    held->AppendRaw(qel::UninstallInfoHeader());
    held->FileBefore("C:\\Apps\\laeuft.txt");

    // A second run of the same package finds it taken.
    EXPECT_FALSE(TInstallJournal::TryOpen("LAEUFT"));
    const auto undone = TInstallJournal::RecoverAbandoned();
    EXPECT_EQ(undone, std::vector<std::string>{"tot.journal"});
    EXPECT_EQ(qeltest::ReadFile(c + "/Apps/old.txt"), "alt");
    EXPECT_FALSE(fs::exists(c + "/Apps/neu"));
    EXPECT_GT(fs::file_size(qel::RunJournalFile("Laeuft")), 0u);  // the running one is untouched
}
