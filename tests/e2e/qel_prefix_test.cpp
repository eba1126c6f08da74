// `qel prefix` and `qel path` as a user runs them: creating the prefix twice, its exact layout and
// links, the listing, path mapping both ways and the error status.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/Registry.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using QelPrefix = qeltest::ScratchPrefix;

// Splits on '\n' with no empty entry after a final newline: "a\n\nb\n" gives {"a", "", "b"}, and
// an empty string gives an empty list.
std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find('\n', i);
        if (j == std::string::npos) j = s.size();
        out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// Every entry below `dir`, relative, with "-> target" for links; sorted.
std::vector<std::string> Tree(const std::string& dir) {
    std::vector<std::string> out;
    // The recursive iterator does not descend into linked folders by default, so links such as "z:
    // -> /" are listed but not walked.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        // Strips `dir` and the following slash, so entries are relative.
        std::string rel = it->path().string().substr(dir.size() + 1);
        // The link test comes first because `is_directory` follows links; a link to a folder would
        // otherwise show as a folder with "/".
        if (it->is_symlink()) rel += " -> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) rel += "/";
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(QelPrefix, InitTwiceGivesTheSameLayoutAndLinks) {
    auto r = qeltest::Run("qel", {"prefix", "init"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The user folder is named after the login name of the effective user running the test.
    std::string u = "Users/" + std::string(getpwuid(geteuid())->pw_name);
    std::string bin = qeltest::BinDir();
    std::vector<std::string> expected = {
        "dosdevices/",
        "dosdevices/c: -> ../drive_c",
        "dosdevices/unc/",
        "dosdevices/z: -> /",
        "drive_c/",
        "drive_c/Program Files/",
        "drive_c/ProgramData/",
        "drive_c/ProgramData/Microsoft/",
        "drive_c/ProgramData/Microsoft/Windows/",
        "drive_c/ProgramData/Microsoft/Windows/Start Menu/",
        "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/",
        "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Startup/",
        "drive_c/Users/",
        "drive_c/Users/Public/",
        "drive_c/Users/Public/Desktop/",
        "drive_c/Users/Public/Documents/",
        "drive_c/" + u + "/",
        "drive_c/" + u + "/AppData/",
        "drive_c/" + u + "/AppData/Roaming/",
        "drive_c/" + u + "/AppData/Roaming/Microsoft/",
        "drive_c/" + u + "/AppData/Roaming/Microsoft/Windows/",
        "drive_c/" + u + "/AppData/Roaming/Microsoft/Windows/Start Menu/",
        "drive_c/" + u + "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/",
        "drive_c/" + u + "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup/",
        "drive_c/" + u + "/Desktop/",
        "drive_c/" + u + "/Documents/",
        "drive_c/Windows/",
        "drive_c/Windows/System32/",
        "drive_c/Windows/System32/CommonQELTools.bpl -> " + bin + "/libCommonQELTools.so",
        "drive_c/Windows/Temp/",
    };
    // The family's other files are linked when they are built beside qel.
    if (qeltest::Exists(bin + "/QELInstaller"))
        expected.push_back("drive_c/Windows/QELInstaller.exe -> " + bin + "/QELInstaller");
    if (qeltest::Exists(bin + "/QELUninstaller"))
        expected.push_back("drive_c/Windows/QELUninstaller.exe -> " + bin + "/QELUninstaller");
    if (qeltest::Exists(bin + "/CommonQELTools.cf"))
        expected.push_back("drive_c/Windows/System32/CommonQELTools.cf -> " + bin + "/CommonQELTools.cf");
    std::sort(expected.begin(), expected.end());

    auto tree = Tree(root);
    // Drops registry.db and every file whose name starts with it, such as journal files. They are
    // checked elsewhere, and their presence varies.
    std::erase_if(tree, [](const std::string& e) { return e.rfind("registry.db", 0) == 0; });
    EXPECT_EQ(tree, expected);

    // A user's change survives the second run; a family link pointing elsewhere is refreshed.
    platform::HKEY h = 0;
    // Before the second run, a registry value is set and the library link is replaced by one with
    // a wrong target.
    ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE,
                                       "Software\\Microsoft\\Windows\\CurrentVersion", &h),
              platform::ERROR_SUCCESS);
    ASSERT_EQ(platform::RegSetValueEx(h, "ProgramFilesDir", platform::REG_SZ,
                                      platform::RegStringData("C:\\Programme")),
              platform::ERROR_SUCCESS);
    std::string bpl = root + "/drive_c/Windows/System32/CommonQELTools.bpl";
    fs::remove(bpl);
    fs::create_symlink("/nonexistent/libCommonQELTools.so", bpl);

    r = qeltest::Run("qel", {"prefix", "init"});
    ASSERT_EQ(r.status, 0) << r.err;
    tree = Tree(root);
    std::erase_if(tree, [](const std::string& e) { return e.rfind("registry.db", 0) == 0; });
    // The same tree after the second run shows the wrong link pointing at the build again.
    EXPECT_EQ(tree, expected);
    std::string data;
    // The value written before the second run is read back unchanged, through the key opened
    // before that run.
    ASSERT_EQ(platform::RegQueryValueEx(h, "ProgramFilesDir", nullptr, &data), platform::ERROR_SUCCESS);
    EXPECT_EQ(platform::RegDataToString(data), "C:\\Programme");
    platform::RegCloseKey(h);
}

TEST_F(QelPrefix, ListingShowsTheRootAndEachDrive) {
    // Listing without `init` first creates the prefix, then prints the root and each drive as
    // "<letter>: -> <target>".
    auto r = qeltest::Run("qel", {"prefix"});  // creates the prefix on first use
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"root: " + root, "C: -> " + root + "/drive_c",
                                                        "Z: -> /"}));
    fs::create_directories(tmp + "/data");
    // A new link in dosdevices appears in the listing as drive D, between C and Z.
    fs::create_symlink(tmp + "/data", root + "/dosdevices/d:");
    r = qeltest::Run("qel", {"prefix"});
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"root: " + root, "C: -> " + root + "/drive_c",
                                                        "D: -> " + tmp + "/data", "Z: -> /"}));

    // --root names another prefix for this run.
    std::string other = tmp + "/other";
    // --root applies to this run only; the listing's first line names the other root.
    r = qeltest::Run("qel", {"prefix", "init", "--root", other});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out).at(0), "root: " + other);
    EXPECT_TRUE(fs::is_symlink(other + "/dosdevices/c:"));
    EXPECT_TRUE(fs::is_directory(other + "/drive_c/Windows/Temp"));

    // An unknown option gives status 2 and a message that names the command.
    r = qeltest::Run("qel", {"prefix", "--bogus"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("qel prefix"), std::string::npos);
}

TEST_F(QelPrefix, PathMapsBothWaysAndFailsWithStatusTwo) {
    ASSERT_EQ(qeltest::Run("qel", {"prefix", "init"}).status, 0);
    // Drive letter and folder names match regardless of case and come back in the prefix's own
    // spelling.
    auto r = qeltest::Run("qel", {"path", "c:\\WINDOWS\\system32\\x.dll"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, root + "/drive_c/Windows/System32/x.dll\n");
    // ".." cannot climb above the drive root, so the path stays inside drive_c.
    r = qeltest::Run("qel", {"path", "C:\\..\\..\\etc"});
    EXPECT_EQ(r.out, root + "/drive_c/etc\n");
    // Host paths map back: inside drive_c to C:, and anywhere else to Z: through the root link.
    r = qeltest::Run("qel", {"path", root + "/drive_c/Program Files/Ed/a.exe"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "C:\\Program Files\\Ed\\a.exe\n");
    r = qeltest::Run("qel", {"path", "/usr/lib"});
    EXPECT_EQ(r.out, "Z:\\usr\\lib\n");

    // An unmapped drive, a '|' in a name, a UNC path and a missing argument each give status 2,
    // and the first two name the bad part in the message.
    r = qeltest::Run("qel", {"path", "Q:\\data"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Q:"), std::string::npos) << r.err;
    r = qeltest::Run("qel", {"path", "C:\\a|b"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("a|b"), std::string::npos) << r.err;
    r = qeltest::Run("qel", {"path", "\\\\server\\share\\x"});
    EXPECT_EQ(r.status, 2);
    r = qeltest::Run("qel", {"path"});
    EXPECT_EQ(r.status, 2);
    // Nothing was created by the failed calls.
    EXPECT_FALSE(qeltest::Exists(root + "/dosdevices/q:"));
}

}  // namespace
