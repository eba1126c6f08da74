// The file system calls against real files in a scratch prefix: folders, copy/move/delete with
// their Windows error codes, attributes, enumeration, time stamps, drives and temporary files.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "support/TestSupport.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// C: is the folder drive_c under the scratch root, so "C:\\Work" lands in c + "/Work". Work is
// created up front so the tests can check that case-insensitive lookups reuse it.
class FileSystemTest : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        InitPrefix(tmp);  // no family files there
        c = root + "/drive_c";
        fs::create_directories(c + "/Work");
    }
    void TearDown() override {
        // Enumeration changes the current folder with SetCurrentDir; resetting it keeps relative
        // paths in later tests from resolving against a folder that is gone.
        SetCurrentWinDir("/");
        ScratchPrefix::TearDown();
    }
    std::string c;
};

// Collects the names in the order FindFirst and FindNext yield them and stops at the first nonzero
// code; FindClose runs even when FindFirst found nothing. The expectations below pin that order as
// byte order: "." before upper case before lower case.
std::vector<std::string> FindAll(const std::string& mask, int32_t attr) {
    std::vector<std::string> names;
    TSearchRec sr;
    for (int rc = FindFirst(mask, attr, sr); rc == 0; rc = FindNext(sr)) names.push_back(sr.Name);
    FindClose(sr);
    return names;
}

TEST_F(FileSystemTest, FoldersAreCreatedCheckedAndRemoved) {
    // CreateDir makes only the last level, so a missing parent fails with ERROR_PATH_NOT_FOUND,
    // while ForceDirectories builds the whole chain.
    EXPECT_FALSE(CreateDir("C:\\Work\\a\\b"));
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(ForceDirectories("c:\\work\\a\\b\\c"));
    EXPECT_TRUE(fs::is_directory(c + "/Work/a/b/c"));  // the existing "Work" was reused
    EXPECT_TRUE(ForceDirectories("C:\\Work\\a"));      // already there
    EXPECT_FALSE(CreateDir("C:\\Work\\a"));
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(CreateDir("C:\\Work\\a\\d"));

    EXPECT_TRUE(DirectoryExists("C:\\WORK\\A\\B"));
    // The existence checks tell folders from files, and a miss reports FILE_NOT_FOUND when the
    // folder exists but PATH_NOT_FOUND when a folder on the way is missing.
    EXPECT_FALSE(FileExists("C:\\Work\\a"));
    qeltest::WriteFile(c + "/Work/a/f.txt", "x");
    EXPECT_TRUE(FileExists("C:\\Work\\A\\F.TXT"));
    EXPECT_FALSE(DirectoryExists("C:\\Work\\a\\f.txt"));
    EXPECT_FALSE(FileExists("C:\\Work\\a\\missing.txt"));
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(FileExists("C:\\Work\\nodir\\missing.txt"));
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_PATH_NOT_FOUND));

    // RemoveDir removes only empty folders and refuses a file, which stays in place.
    EXPECT_FALSE(RemoveDir("C:\\Work\\a"));
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_DIR_NOT_EMPTY));
    EXPECT_FALSE(RemoveDir("C:\\Work\\a\\f.txt"));
    EXPECT_TRUE(fs::exists(c + "/Work/a/f.txt"));
    EXPECT_TRUE(RemoveDir("C:\\Work\\a\\d"));
    EXPECT_FALSE(fs::exists(c + "/Work/a/d"));

    // Unmappable paths fail without touching anything.
    EXPECT_FALSE(ForceDirectories("D:\\x"));
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_PATH_NOT_FOUND));
    // A "|" cannot appear in a Windows name, so the call fails with ERROR_INVALID_NAME and creates
    // nothing.
    EXPECT_FALSE(CreateDir("C:\\Work\\bad|name"));
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_INVALID_NAME));
    EXPECT_FALSE(FileExists(""));
}

TEST_F(FileSystemTest, CopyMoveRenameAndDeleteFollowWindowsRules) {
    qeltest::WriteFile(c + "/Work/src.bin", std::string(100000, 'a'));
    qeltest::WriteFile(c + "/Work/old.bin", "old");
    // Gives the source a known time so that the copy's time stamp can be compared below.
    ASSERT_TRUE(FileSetDate("C:\\Work\\src.bin", DateTimeToFileDate(43000.5)));

    // A true third argument refuses an existing target; with false the target is replaced, found
    // here through a name that differs only in case.
    EXPECT_FALSE(CopyFile("C:\\Work\\src.bin", "C:\\Work\\old.bin", true));
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_FILE_EXISTS));
    EXPECT_EQ(qeltest::ReadFile(c + "/Work/old.bin"), "old");
    EXPECT_TRUE(CopyFile("C:\\Work\\src.bin", "C:\\Work\\OLD.BIN", false));
    EXPECT_EQ(qeltest::ReadFile(c + "/Work/old.bin"), std::string(100000, 'a'));
    EXPECT_EQ(FileAge("C:\\Work\\old.bin"), FileAge("C:\\Work\\src.bin"));  // time kept
    // Copying a file onto itself fails with a sharing violation and leaves the source at its full
    // 100000 bytes.
    EXPECT_FALSE(CopyFile("C:\\Work\\src.bin", "C:\\Work\\src.bin", false));
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(GetFileSize("C:\\Work\\src.bin"), 100000);
    EXPECT_FALSE(CopyFile("C:\\Work\\none.bin", "C:\\Work\\x.bin", false));
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(CopyFile("C:\\Work\\src.bin", "C:\\Work\\nodir\\x.bin", false));
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_PATH_NOT_FOUND));

    // A read-only target is not replaced; a read-only file is not deleted.
    ASSERT_TRUE(FileSetAttr("C:\\Work\\old.bin", faReadOnly));
    EXPECT_FALSE(CopyFile("C:\\Work\\src.bin", "C:\\Work\\old.bin", false));
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteFile("C:\\Work\\old.bin"));
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_ACCESS_DENIED));
    // The copy of a read-only file is read-only too.
    EXPECT_TRUE(CopyFile("C:\\Work\\old.bin", "C:\\Work\\ro-copy.bin", true));
    EXPECT_TRUE(FileGetAttr("C:\\Work\\ro-copy.bin") & faReadOnly);
    ASSERT_TRUE(FileSetAttr("C:\\Work\\old.bin", 0));
    EXPECT_TRUE(DeleteFile("C:\\Work\\old.bin"));
    EXPECT_FALSE(fs::exists(c + "/Work/old.bin"));
    EXPECT_FALSE(DeleteFile("C:\\Work\\old.bin"));
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_FILE_NOT_FOUND));
    // DeleteFile does not delete a folder; it reports access denied rather than not found.
    EXPECT_FALSE(DeleteFile("C:\\Work"));
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_ACCESS_DENIED));

    // A link in the target's place is replaced, its target stays untouched.
    qeltest::WriteFile(tmp + "/outside.txt", "keep");
    fs::create_symlink(tmp + "/outside.txt", c + "/Work/link.txt");
    EXPECT_TRUE(CopyFile("C:\\Work\\src.bin", "C:\\Work\\link.txt", false));
    EXPECT_EQ(qeltest::ReadFile(tmp + "/outside.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(c + "/Work/link.txt"));
    EXPECT_EQ(GetFileSize("C:\\Work\\link.txt"), 100000);

    // Move and rename.
    qeltest::WriteFile(c + "/Work/a.txt", "A");
    qeltest::WriteFile(c + "/Work/b.txt", "B");
    // RenameFile never replaces an existing target; MoveFile replaces it only when its third
    // argument is true.
    EXPECT_FALSE(RenameFile("C:\\Work\\a.txt", "C:\\Work\\b.txt"));
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(MoveFile("C:\\Work\\a.txt", "C:\\Work\\B.TXT", false));
    EXPECT_TRUE(MoveFile("C:\\Work\\a.txt", "C:\\Work\\B.TXT", true));
    EXPECT_EQ(qeltest::ReadFile(c + "/Work/b.txt"), "A");
    EXPECT_FALSE(fs::exists(c + "/Work/a.txt"));
    EXPECT_TRUE(RenameFile("C:\\Work\\b.txt", "C:\\Work\\Sub.TXT"));
    EXPECT_TRUE(fs::exists(c + "/Work/Sub.TXT"));
    // A change of case only renames the entry.
    EXPECT_TRUE(RenameFile("C:\\Work\\sub.txt", "C:\\Work\\sub.txt"));
    EXPECT_TRUE(fs::exists(c + "/Work/sub.txt"));
    EXPECT_FALSE(fs::exists(c + "/Work/Sub.TXT"));
    // Folders move too; into a missing folder fails with "path not found".
    ASSERT_TRUE(ForceDirectories("C:\\Work\\dir\\inner"));
    EXPECT_TRUE(RenameFile("C:\\Work\\dir", "C:\\Work\\dir2"));
    EXPECT_TRUE(DirectoryExists("C:\\Work\\dir2\\inner"));
    EXPECT_FALSE(MoveFile("C:\\Work\\sub.txt", "C:\\Work\\nodir\\sub.txt", true));
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_PATH_NOT_FOUND));
    // A folder is never replaced by a file.
    EXPECT_FALSE(MoveFile("C:\\Work\\sub.txt", "C:\\Work\\dir2", true));
    EXPECT_TRUE(fs::exists(c + "/Work/sub.txt"));
    // Host paths work as well.
    EXPECT_TRUE(CopyFile(c + "/Work/sub.txt", tmp + "/copied.txt", true));
    EXPECT_EQ(qeltest::ReadFile(tmp + "/copied.txt"), "A");
}

TEST_F(FileSystemTest, AttributesAsWindowsReportsThem) {
    qeltest::WriteFile(c + "/Work/plain.txt", "12345");
    qeltest::WriteFile(c + "/Work/.hidden", "");
    // A plain file reads as archive only, and a name starting with "." reads as hidden.
    EXPECT_EQ(FileGetAttr("C:\\Work\\plain.txt"), faArchive);
    EXPECT_EQ(FileGetAttr("C:\\Work"), faDirectory);
    EXPECT_EQ(FileGetAttr("C:\\Work\\.hidden"), faArchive | faHidden);
    EXPECT_EQ(FileGetAttr("C:\\Work\\missing"), faInvalid);
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_FILE_NOT_FOUND));

    // Hidden is dropped when set on plain.txt, because the name decides it; read-only becomes the
    // absence of every write permission bit, mask 0222.
    EXPECT_TRUE(FileSetAttr("C:\\Work\\plain.txt", faReadOnly | faHidden | faArchive));
    EXPECT_EQ(FileGetAttr("C:\\Work\\plain.txt"), faArchive | faReadOnly);
    struct stat st;
    ASSERT_EQ(stat((c + "/Work/plain.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);  // really without write permission
    EXPECT_TRUE(FileSetAttr("C:\\Work\\plain.txt", faArchive));
    EXPECT_EQ(FileGetAttr("C:\\Work\\plain.txt"), faArchive);
    EXPECT_FALSE(FileSetAttr("C:\\Work\\missing", 0));
    // Folders keep their write permission: files can still be created in them.
    EXPECT_TRUE(FileSetAttr("C:\\Work", faReadOnly | faDirectory));
    EXPECT_EQ(FileGetAttr("C:\\Work"), faDirectory);

    EXPECT_EQ(GetFileSize("C:\\Work\\plain.txt"), 5);
    // GetFileSize gives -1 both for a missing path and for a folder.
    EXPECT_EQ(GetFileSize("C:\\Work\\missing"), -1);
    EXPECT_EQ(GetFileSize("C:\\Work"), -1);
}

TEST_F(FileSystemTest, EnumerationWithMasksAndAttributeFilter) {
    // Five files and two folders, two of the entries starting with ".", so the attribute filter
    // and the masks can be told apart.
    fs::create_directories(c + "/List/sub");
    fs::create_directories(c + "/List/.hiddendir");
    qeltest::WriteFile(c + "/List/b.txt", "bb");
    qeltest::WriteFile(c + "/List/A.TXT", "a");
    qeltest::WriteFile(c + "/List/c.dat", "cccc");
    qeltest::WriteFile(c + "/List/.hid.txt", "");
    qeltest::WriteFile(c + "/List/noext", "");

    // With attribute 0 only visible files are listed; faHidden adds .hid.txt, faDirectory adds
    // sub, and only faAnyFile brings in .hiddendir too, for seven entries with no "." or ".."
    // among them.
    EXPECT_EQ(FindAll("C:\\List\\*.txt", 0), (std::vector<std::string>{"A.TXT", "b.txt"}));
    EXPECT_EQ(FindAll("c:/list/*.TXT", faHidden),
              (std::vector<std::string>{".hid.txt", "A.TXT", "b.txt"}));
    // "*.*" also matches a name without a dot such as noext, while "*." matches only such names.
    EXPECT_EQ(FindAll("C:\\List\\*.*", 0),
              (std::vector<std::string>{"A.TXT", "b.txt", "c.dat", "noext"}));
    EXPECT_EQ(FindAll("C:\\List\\*", faDirectory),
              (std::vector<std::string>{"A.TXT", "b.txt", "c.dat", "noext", "sub"}));
    EXPECT_EQ(FindAll("C:\\List\\*", faAnyFile).size(), 7u);
    EXPECT_EQ(FindAll("C:\\List\\?.dat", 0), std::vector<std::string>{"c.dat"});
    EXPECT_EQ(FindAll("C:\\List\\*.", 0), std::vector<std::string>{"noext"});
    // A mask without wildcards matches case-insensitively and yields the name as it is on disk.
    EXPECT_EQ(FindAll("C:\\List\\B.Txt", 0), std::vector<std::string>{"b.txt"});

    TSearchRec sr;
    ASSERT_EQ(FindFirst("C:\\List\\*", faDirectory, sr), 0);
    std::map<std::string, TSearchRec> seen;
    do seen[sr.Name] = sr;
    while (FindNext(sr) == 0);
    // After the last entry FindNext fails and leaves ERROR_NO_MORE_FILES as the last error.
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_NO_MORE_FILES));
    FindClose(sr);
    EXPECT_EQ(seen["c.dat"].Size, 4);
    EXPECT_EQ(seen["c.dat"].Attr, faArchive);
    EXPECT_EQ(seen["sub"].Attr, faDirectory);
    // A folder reports size 0, and each entry's Time is the same DOS stamp that FileAge gives.
    EXPECT_EQ(seen["sub"].Size, 0);
    EXPECT_EQ(seen["b.txt"].Time, FileAge("C:\\List\\b.txt"));

    // FindFirst returns the Windows code: FILE_NOT_FOUND for a mask matching nothing in an
    // existing folder, PATH_NOT_FOUND for a missing folder or an unmapped drive; FindNext on the
    // failed record then gives NO_MORE_FILES.
    EXPECT_EQ(FindFirst("C:\\List\\*.xyz", faAnyFile, sr), int(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(FindFirst("C:\\NoList\\*", faAnyFile, sr), int(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(FindFirst("D:\\*", faAnyFile, sr), int(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(FindNext(sr), int(ERROR_NO_MORE_FILES));

    // Relative to the current folder.
    ASSERT_TRUE(SetCurrentDir("C:\\List"));
    EXPECT_EQ(GetCurrentDir(), "C:\\List");
    EXPECT_EQ(FindAll("*.dat", 0), std::vector<std::string>{"c.dat"});
    EXPECT_TRUE(FileExists("b.txt"));
    // A file cannot become the current folder, and the failed call keeps the old one.
    EXPECT_FALSE(SetCurrentDir("C:\\List\\b.txt"));
    EXPECT_EQ(GetCurrentDir(), "C:\\List");
}

TEST(MaskTest, QuestionMarksStarsAndCase) {
    EXPECT_TRUE(MatchesMask("file1.txt", "file?.txt"));
    EXPECT_TRUE(MatchesMask("file.txt", "file?.txt"));  // "?" may match nothing before a "."
    EXPECT_FALSE(MatchesMask("file12.txt", "file?.txt"));
    EXPECT_TRUE(MatchesMask("ab", "ab??"));
    EXPECT_FALSE(MatchesMask("abcde", "ab??"));
    EXPECT_TRUE(MatchesMask("Äpfel.TXT", "äPFEL.txt"));
    EXPECT_TRUE(MatchesMask("über", "?ber"));  // one character, two bytes
    EXPECT_TRUE(MatchesMask("Editor_Update.pak.exe", "*_update.PAK.exe"));
    EXPECT_FALSE(MatchesMask("Editor.pak.exe", "*_Update.pak.exe"));
    EXPECT_TRUE(MatchesMask("a.b.c", "*.c"));
    EXPECT_TRUE(MatchesMask("noext", "*.*"));
    EXPECT_FALSE(MatchesMask("a.txt", "*."));
    // Eight stars over a 201-character name; the second name lacks the final "b", so every way of
    // spreading the stars has to fail and the call must still end with false.
    EXPECT_TRUE(MatchesMask(std::string(200, 'a') + "b", "*a*a*a*a*a*a*a*a*b"));
    EXPECT_FALSE(MatchesMask(std::string(200, 'a'), "*a*a*a*a*a*a*a*a*b"));
}

TEST(FileTimeTest, DosTimeConversions) {
    // 2000-01-01 12:00:00 is TDateTime 36526.5.
    int32_t dos = int32_t((20u << 25) | (1u << 21) | (1u << 16) | (12u << 11));
    // DOS fields from the top: years since 1980 in bits 25 to 31, month 21 to 24, day 16 to 20,
    // hour 11 to 15, minute 5 to 10, halved seconds 0 to 4; the 20, 1, 1 and 12 above are year,
    // month, day and hour.
    EXPECT_DOUBLE_EQ(FileDateToDateTime(dos), 36526.5);
    EXPECT_EQ(DateTimeToFileDate(36526.5), dos);
    // Seconds are kept in two-second steps.
    int32_t withSec = int32_t((44u << 25) | (6u << 21) | (15u << 16) | (13u << 11) | (45u << 5) | 15u);
    // 2024-06-15 13:45:30
    EXPECT_NEAR(FileDateToDateTime(withSec), 45458 + (13 * 3600 + 45 * 60 + 30) / 86400.0, 1e-9);
    // Going back through TDateTime and through Unix time both land on the same stamp, with fields
    // 44, 6, 15, 13, 45 and 15 halved seconds, so neither path loses the 30 seconds.
    EXPECT_EQ(DateTimeToFileDate(FileDateToDateTime(withSec)), withSec);
    EXPECT_EQ(UnixTimeToFileDate(FileDateToUnixTime(withSec)), withSec);
    // The Unix time must give back the same fields in local time; tm_year counts from 1900 and
    // tm_mon from 0, so 124 and 5 are 2024 and June.
    struct tm tm {};
    std::time_t t = FileDateToUnixTime(withSec);
    localtime_r(&t, &tm);
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_mon, 5);
    EXPECT_EQ(tm.tm_mday, 15);
    EXPECT_EQ(tm.tm_hour, 13);
    EXPECT_EQ(tm.tm_min, 45);
    EXPECT_EQ(tm.tm_sec, 30);
    EXPECT_NEAR(UnixTimeToDateTime(t), FileDateToDateTime(withSec), 1e-9);
    EXPECT_EQ(DateTimeToUnixTime(FileDateToDateTime(withSec)), t);
    // Before 1980 the earliest DOS time; invalid fields are refused.
    int32_t first = int32_t((1u << 21) | (1u << 16));
    EXPECT_EQ(UnixTimeToFileDate(0), first);
    EXPECT_EQ(DateTimeToFileDate(0.0), first);
    // A stamp of 0 has month and day 0 and is refused with EConvertError; the next one has day 31
    // but hour 25 and gives -1.
    EXPECT_THROW(FileDateToDateTime(0), EConvertError);
    EXPECT_EQ(FileDateToUnixTime(int32_t((1u << 21) | (31u << 16) | (25u << 11))), std::time_t(-1));
    // Dates before 1899-12-30 carry the time as a positive fraction.
    EXPECT_EQ(DateTimeToFileDate(-1.25), first);
}

TEST_F(FileSystemTest, TimeStampsOfFiles) {
    qeltest::WriteFile(c + "/Work/t.txt", "t");
    // 2010-02-28 23:59:58: 30 years after 1980, and 29 halved seconds.
    int32_t dos = int32_t((30u << 25) | (2u << 21) | (28u << 16) | (23u << 11) | (59u << 5) | 29u);
    // Set through an upper-case name and read back through lower case, so both calls must find the
    // same file.
    EXPECT_TRUE(FileSetDate("C:\\Work\\T.TXT", dos));
    EXPECT_EQ(FileAge("C:\\Work\\t.txt"), dos);
    EXPECT_EQ(FileGetDate("C:\\Work\\t.txt"), dos);
    EXPECT_EQ(FileAge("C:\\Work\\none.txt"), -1);
    EXPECT_FALSE(FileSetDate("C:\\Work\\none.txt", dos));
    // A zero stamp is not a valid date and fails with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(FileSetDate("C:\\Work\\t.txt", 0));
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_INVALID_PARAMETER));
}

TEST_F(FileSystemTest, DrivesSpaceAndTemporaryFiles) {
    // Drives are numbered from 1 for A:, so 3 is C:, 4 is D: and 27 lies past Z:.
    EXPECT_GT(DiskFree(3), 0);
    EXPECT_GE(DiskSize(3), DiskFree(3));
    EXPECT_EQ(DiskFree(4), -1);  // D: has no link
    EXPECT_EQ(DiskSize(27), -1);
    EXPECT_EQ(DiskSize("C:"), DiskSize(3));
    EXPECT_EQ(DiskSize("C:\\Windows"), DiskSize(3));
    EXPECT_EQ(DiskFree("D:\\"), -1);
    // Only C: and Z: are mapped, bits 2 and 25 of the mask, and both report as fixed drives.
    uint32_t drives = GetLogicalDrives();
    EXPECT_EQ(drives, (1u << 2) | (1u << 25));
    EXPECT_EQ(GetDriveType("C:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveType("z:"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveType("D:\\"), DRIVE_NO_ROOT_DIR);

    EXPECT_EQ(GetTempPath(), "C:\\Windows\\Temp\\");
    EXPECT_EQ(GetWindowsDirectory(), "C:\\Windows");
    EXPECT_EQ(GetSystemDirectory(), "C:\\Windows\\System32");
    std::set<std::string> names;
    // The name takes the first three characters of the prefix, "QEL" of "QELabc", then one to four
    // hex digits and ".tmp"; each call also creates the file empty, and twenty calls must give
    // twenty names.
    std::regex form(R"(C:\\Windows\\Temp\\QEL[0-9A-F]{1,4}\.tmp)");
    for (int i = 0; i < 20; ++i) {
        std::string name = GetTempFileName(GetTempPath(), "QELabc");
        ASSERT_TRUE(std::regex_match(name, form)) << name;
        EXPECT_TRUE(FileExists(name));
        EXPECT_EQ(GetFileSize(name), 0);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20u);
    // With a host folder the name comes back in host form, beginning with the folder, "/" and the
    // prefix.
    std::string hostName = GetTempFileName(tmp, "x");
    EXPECT_EQ(hostName.rfind(tmp + "/x", 0), 0u) << hostName;
    EXPECT_TRUE(qeltest::Exists(hostName));
    // A backslash in the prefix is refused with ERROR_INVALID_NAME, a missing folder with
    // ERROR_PATH_NOT_FOUND; both give an empty name.
    EXPECT_EQ(GetTempFileName(GetTempPath(), "a\\b"), "");
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_INVALID_NAME));
    EXPECT_EQ(GetTempFileName("C:\\NoSuchDir", "QEL"), "");
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_PATH_NOT_FOUND));
}

TEST(FileErrorTest, CodesAndTexts) {
    // errno values map to Windows codes, and ETXTBSY, a busy executable, maps to the sharing
    // violation.
    EXPECT_EQ(ErrnoToWinError(ENOSPC), uint32_t(ERROR_DISK_FULL));
    EXPECT_EQ(ErrnoToWinError(EACCES), uint32_t(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ErrnoToWinError(ETXTBSY), uint32_t(ERROR_SHARING_VIOLATION));
    // Code 2 yields the German system text for a file that cannot be found.
    EXPECT_EQ(SysErrorMessage(2), "Das System kann die angegebene Datei nicht finden.");
    SetLastError(183);
    EXPECT_EQ(GetLastError(), 183u);
    // The last error belongs to the thread.
    std::thread([] { EXPECT_EQ(GetLastError(), 0u); }).join();
}

}  // namespace
