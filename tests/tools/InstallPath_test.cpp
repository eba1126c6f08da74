// Tests of the configuration folders: ReadInstallPathFromReg in a scratch prefix, the component
// installation into C:\Program Files\QEL\ and its files, and a second process finding them.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "platform/Regional.h"
#include "platform/TRegistry.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "tools/MultiLang.h"
#include "tools/QELTools_Folders.h"
#include "tools/QELTools_Locate.h"
#include "tools/QELTools_RWReg.h"
#include "tools/QELTools_Versions.h"

using namespace qel;
namespace fs = std::filesystem;

namespace {

// Installation folder the tests expect. The trailing backslash lets file names be appended
// directly, as in kQel + "ErrMsg.avi" further down.
const std::string kQel = "C:\\Program Files\\QEL\\";
// Key read under both HKEY_LOCAL_MACHINE (InstallPath, Version, LastInstallation) and
// HKEY_CURRENT_USER (UDPath, LastExecution).
const std::string kComponents = "\\Software\\QEL\\Components";

// Reads a little-endian 32-bit value from the four bytes at `at`. Each byte goes through uint8_t
// first, so bytes above 0x7F do not sign-extend; for example, bytes 38 00 00 00 hex give 56.
// Nothing is bounds-checked here, so callers must know that at + 4 lies within b.
uint32_t U32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

// Checks the structure of an uncompressed AVI: RIFF size, header list with main header, one video
// stream with its format, the frames in "movi" and an index that points at them. Empty when sound.
std::string AviProblem(const std::string& b) {
    // Needs at least the 12-byte RIFF header: "RIFF", the size, then the form type "AVI ".
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "AVI ") != 0) return "no RIFF AVI";
    // The RIFF size counts everything after its first 8 bytes, so a 1000-byte file must store 992.
    if (U32(b, 4) + 8 != b.size()) return "RIFF size";
    // Values gathered while walking the chunks and cross-checked only after the loop, because
    // hdrl, movi and idx1 each supply part of them.
    uint32_t frames = 0, width = 0, height = 0, imageSize = 0, moviAt = 0, chunks = 0;
    bool hdrl = false, idx = false;
    // Walks the top-level chunks that follow the 12-byte header; `at` always points at a chunk's
    // four-character id.
    for (size_t at = 12; at < b.size();) {
        if (at + 8 > b.size()) return "chunk header past the end";
        const std::string id = b.substr(at, 4);
        const uint32_t size = U32(b, at + 4);
        // Ensures the whole body lies inside the buffer before any field within it is read.
        if (at + 8 + size > b.size()) return "chunk past the end: " + id;
        const size_t body = at + 8;
        if (id == "LIST" && b.compare(body, 4, "hdrl") == 0) {
            // Expects avih as the first chunk of the list, with its fixed 56-byte main header.
            if (b.compare(body + 4, 4, "avih") != 0 || U32(b, body + 8) != 56) return "avih";
            // body + 12 is where the main header's data starts; offsets 16, 32 and 36 in it hold
            // total frames, width and height.
            frames = U32(b, body + 12 + 16);
            width = U32(b, body + 12 + 32);
            height = U32(b, body + 12 + 36);
            // The strl list must follow the 56-byte main header directly; nothing may sit between
            // them.
            const size_t strl = body + 12 + 56;
            if (b.compare(strl, 4, "LIST") != 0 || b.compare(strl + 8, 4, "strl") != 0) return "strl";
            if (b.compare(strl + 12, 4, "strh") != 0 || b.compare(strl + 20, 4, "vids") != 0) return "strh";
            // strh data begins at strl + 20, and its size (read at strl + 16) says where strf
            // starts. The stream type "vids" is the first field of that data.
            const size_t strf = strl + 20 + U32(b, strl + 16);
            if (b.compare(strf, 4, "strf") != 0) return "strf";
            const size_t bih = strf + 8;
            // The 40-byte bitmap info header must repeat the width and height from avih.
            if (U32(b, bih) != 40 || U32(b, bih + 4) != width || U32(b, bih + 8) != height) return "bitmap header";
            // A compression field of 0 means uncompressed pixels, which is what the animations
            // must be.
            if (U32(b, bih + 16) != 0) return "compressed";
            // Image size taken as the exact length every frame chunk must have.
            imageSize = U32(b, bih + 20);
            hdrl = true;
        } else if (id == "LIST" && b.compare(body, 4, "movi") == 0) {
            // Offset of the "movi" type field; idx1 offsets are counted from here.
            moviAt = uint32_t(body);
            // Every chunk inside movi must be a "00db" frame of exactly imageSize bytes. An odd
            // size is followed by one pad byte; for example, a size of 75 moves c forward by 8 +
            // 75 + 1 = 84.
            for (size_t c = body + 4; c < body + size;) {
                if (b.compare(c, 4, "00db") != 0 || U32(b, c + 4) != imageSize) return "frame chunk";
                ++chunks;
                c += 8 + U32(b, c + 4) + (U32(b, c + 4) & 1);
            }
        } else if (id == "idx1") {
            // idx1 is checked against the count taken from movi, so the file must place movi
            // before idx1, or chunks is still 0 here. Each entry is 16 bytes.
            if (size != chunks * 16) return "index length";
            for (uint32_t i = 0; i < chunks; ++i) {
                const size_t e = body + i * 16;
                // The entry's offset at +8 is relative to moviAt and must land on a "00db" chunk
                // header; the size at +12 must equal the frame size.
                const size_t target = moviAt + U32(b, e + 8);
                if (b.compare(e, 4, "00db") != 0 || target + 8 > b.size() || b.compare(target, 4, "00db") != 0 ||
                    U32(b, e + 12) != imageSize)
                    return "index entry";
            }
            idx = true;
        }
        // RIFF chunks are padded to even length; a body of 7 bytes puts the next chunk at body +
        // 8.
        at = body + size + (size & 1);
    }
    // The header's frame count must be nonzero and equal the number of frame chunks found.
    if (!hdrl || !idx || frames == 0 || frames != chunks) return "frames";
    if (width == 0 || height == 0) return "size";
    // An empty result means no problem was found, which is why tests compare with "".
    return {};
}

// Returns "<missing>" rather than an empty string, so tests can tell an absent value from one
// stored empty.
std::string Reg(platform::HKEY root, const std::string& key, const std::string& name) {
    platform::TRegistry reg;
    reg.SetRootKey(root);
    if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name)) return "<missing>";
    return reg.ReadString(name);
}

// Opens the key with creation allowed. ASSERT_TRUE inside this void helper only leaves the helper,
// not the calling test.
void SetReg(platform::HKEY root, const std::string& key, const std::string& name, const std::string& value) {
    platform::TRegistry reg;
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString(name, value);
}

// Every test starts and ends with the install-path state reset and no path-change hook set.
class InstallPathTest : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        // Points the prefix at the test binary's folder before any path is resolved.
        platform::InitPrefix(qeltest::BinDir());
        // Without a reset, ReadInstallPathFromReg would not run again within this process, as the
        // end of the first test shows.
        ResetInstallPathState();
        // Known starting values for the two settings. Tests then see whether registry values
        // replaced them or were written from them.
        ShowShortErrorMsgs = true;
        ForceExceptionHandling = false;
        SetPathChangeHook(nullptr);
    }
    void TearDown() override {
        // The hooks set in tests capture locals by reference, so clearing the hook first keeps any
        // later call from reaching a lambda whose locals are gone.
        SetPathChangeHook(nullptr);
        ResetInstallPathState();
        ScratchPrefix::TearDown();
    }
    // The uninstaller the prefix provides once it is built; tests decide whether it exists.
    void SetUninstaller(bool present) {
        // The uninstaller's Windows path inside the scratch prefix, mapped to the host file
        // system.
        const std::string host = platform::WinToHost("C:\\Windows\\QELUninstaller.exe");
        std::error_code ec;
        // The error_code overload keeps a file that is already absent from throwing.
        fs::remove(host, ec);
        // A tiny shell script that exits with 0, so the uninstaller is a runnable file at that
        // path.
        if (present) qeltest::WriteFile(host, "#!/bin/sh\nexit 0\n");
    }
    std::string Host(const std::string& win) { return platform::WinToHost(win); }
    // Runs ReadInstallPathFromReg in a new process of this test program.
    qeltest::RunResult RunChild() {
        char buf[4096];
        // readlink does not append a terminator, so the returned length builds the string, and one
        // byte of the buffer is kept back.
        const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        EXPECT_GT(n, 0);
        // Starts this same test binary restricted to the ChildProcess tests, including the
        // disabled one, with QEL_FOLDERS_CHILD set so its body actually runs.
        return qeltest::Run(std::string(buf, size_t(n)),
                            {"--gtest_filter=ChildProcess.*", "--gtest_also_run_disabled_tests"},
                            {"QEL_FOLDERS_CHILD=1"});
    }
};

}  // namespace

// Not a test of its own: the body of RunChild's process.
TEST(ChildProcess, DISABLED_ReadInstallPath) {
    // Without the variable, a plain run with disabled tests enabled skips this instead of reading
    // paths in a shared state.
    if (!getenv("QEL_FOLDERS_CHILD")) GTEST_SKIP();
    ReadInstallPathFromReg();
    // Writes the key=value lines that the parent searches for; the bool prints as 1 or 0.
    std::cout << "InstallPath=" << InstallPath << "\nUDPath=" << UDPath
              << "\nCorrect=" << CorrectQELInstallation() << "\n";
}

TEST_F(InstallPathTest, FirstRunInstallsComponentsAndSecondProcessFindsThem) {
    SetUninstaller(true);
    int hookCalls = 0;
    std::string seen;
    // Counts the calls and keeps the InstallPath seen at the latest one.
    SetPathChangeHook([&] {
        ++hookCalls;
        seen = InstallPath;
    });
    EXPECT_EQ(hookCalls, 1);  // setting the hook calls it
    ReadInstallPathFromReg();

    EXPECT_EQ(InstallPath, kQel);
    EXPECT_EQ(UDPath, kQel);
    // Reading the paths calls the hook several more times; only a lower bound is fixed.
    EXPECT_GE(hookCalls, 4);
    EXPECT_EQ(seen, kQel);
    EXPECT_TRUE(CorrectQELInstallation());

    // The files of the installation.
    const std::string dir = Host(kQel) + "/";
    // Every installed animation must be a valid uncompressed AVI and byte-identical to the
    // built-in data.
    for (const char* name : MessageAnimationNames) {
        const std::string avi = qeltest::ReadFile(dir + name);
        EXPECT_EQ(AviProblem(avi), "") << name;
        EXPECT_TRUE(avi == GetMessageAnimation(name)) << name;
    }
    EXPECT_TRUE(GetMessageAnimation("ErrMsg.avi") != GetMessageAnimation("WrnMsg.avi"));
    // Animation names are matched without regard to case, and an unknown name gives empty data.
    EXPECT_TRUE(GetMessageAnimation("errmsg.AVI") == GetMessageAnimation("ErrMsg.avi"));
    EXPECT_EQ(GetMessageAnimation("Other.avi"), "");
    EXPECT_EQ(qeltest::ReadFile(dir + "DontShow_Captions.str"), "");
    EXPECT_EQ(qeltest::ReadFile(dir + "DontShow_Classes.str"), "");

    // The Info files hold the note in Windows-1252, so text 18012 is converted before comparing.
    const std::string note = platform::Utf8ToCp1252(ml().GetString(18012));
    const auto common = platform::SplitLines(qeltest::ReadFile(dir + "QEL Common ConfigDir.Info"));
    const auto user = platform::SplitLines(qeltest::ReadFile(dir + "QEL UserDefined ConfigDir.Info"));
    // Each Info file has three lines: the common file has note, blank line, date; the user file
    // has them the other way round.
    ASSERT_EQ(common.size(), 3u);
    ASSERT_EQ(user.size(), 3u);
    EXPECT_EQ(common[0], note);
    EXPECT_EQ(common[1], "");
    EXPECT_EQ(user[2], note);
    EXPECT_EQ(user[1], "");
    // A date line is "Erstellt am " (12 characters) followed by a time. TDateTime counts days, so
    // 1.0 / 24 / 60 * 5 is five minutes.
    for (const std::string& line : {common[2], user[0]}) {
        ASSERT_EQ(line.rfind("Erstellt am ", 0), 0u) << line;
        platform::TDateTime when = 0;
        ASSERT_TRUE(platform::TryStrToDateTime(line.substr(12), when)) << line;
        EXPECT_LT(std::abs(when - platform::Now()), 1.0 / 24 / 60 * 5) << line;
    }
    // The Info files use CRLF line ends.
    EXPECT_NE(qeltest::ReadFile(dir + "QEL Common ConfigDir.Info").find("\r\n"), std::string::npos);

    // The uninstaller link: relative, leading to the Windows folder's uninstaller.
    const fs::path link = dir + "QELUninstaller.exe";
    ASSERT_TRUE(fs::is_symlink(link));
    // The link must be relative and still resolve to the very file in the Windows folder.
    EXPECT_TRUE(fs::read_symlink(link).is_relative()) << fs::read_symlink(link);
    EXPECT_EQ(fs::canonical(link), fs::canonical(Host("C:\\Windows\\QELUninstaller.exe")));

    // The registry: paths with trailing backslashes, times, the library's version, the settings.
    EXPECT_EQ(Reg(platform::HKEY_LOCAL_MACHINE, kComponents, "InstallPath"), kQel);
    EXPECT_EQ(Reg(platform::HKEY_CURRENT_USER, kComponents, "UDPath"), kQel);
    EXPECT_EQ(Reg(platform::HKEY_LOCAL_MACHINE, kComponents, "Version"), FileVerToStr(GetQELVersion()));
    // Kept so that, after the child has run, the test can show that no new installation happened.
    const std::string installed = Reg(platform::HKEY_LOCAL_MACHINE, kComponents, "LastInstallation");
    platform::TDateTime t = 0;
    EXPECT_TRUE(platform::TryStrToDateTime(installed, t)) << installed;
    const std::string executedMachine = Reg(platform::HKEY_LOCAL_MACHINE, kComponents, "LastExecution");
    EXPECT_TRUE(platform::TryStrToDateTime(executedMachine, t)) << executedMachine;
    EXPECT_TRUE(platform::TryStrToDateTime(Reg(platform::HKEY_CURRENT_USER, kComponents, "LastExecution"), t));
    {
        platform::TRegistry reg;
        reg.SetRootKey(platform::HKEY_CURRENT_USER);
        // The settings live under a key of their own; the first run wrote the fixture's starting
        // values there.
        ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\QEL\\QELProcs.pas"));
        EXPECT_FALSE(reg.ReadBool("DontSearchInstallPath"));
        EXPECT_TRUE(reg.ReadBool("ShowShortErrorMsgs"));
        EXPECT_FALSE(reg.ReadBool("ForceExceptionHandling"));
    }
    // With UDPath equal to the installation folder, the file is located in the installation
    // folder.
    EXPECT_EQ(GetFileLoc("ErrMsg.avi"), kQel + "ErrMsg.avi");

    // A second process finds the installation through the registry and installs nothing anew.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const auto run = RunChild();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("InstallPath=" + kQel + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("UDPath=" + kQel + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Correct=1"), std::string::npos) << run.out;
    // An unchanged LastInstallation shows that the child found the installation and did not
    // install again.
    EXPECT_EQ(Reg(platform::HKEY_LOCAL_MACHINE, kComponents, "LastInstallation"), installed);
    EXPECT_NE(Reg(platform::HKEY_LOCAL_MACHINE, kComponents, "LastExecution"), executedMachine);

    // Within one process it runs once.
    SetReg(platform::HKEY_LOCAL_MACHINE, kComponents, "InstallPath", "C:\\Elsewhere\\");
    ReadInstallPathFromReg();
    EXPECT_EQ(InstallPath, kQel);
}

TEST_F(InstallPathTest, ExistingFilesAreKeptAndMissingOnesWrittenAgain) {
    SetUninstaller(true);
    ReadInstallPathFromReg();
    ASSERT_TRUE(CorrectQELInstallation());
    const std::string dir = Host(kQel) + "/";
    // Files a user has edited must survive a later run unchanged.
    qeltest::WriteFile(dir + "DontShow_Captions.str", "Mein Fenster\r\n");
    qeltest::WriteFile(dir + "QEL Common ConfigDir.Info", "eigener Inhalt");
    fs::remove(dir + "ErrMsg.avi");
    // One missing animation is enough to make the installation incorrect.
    EXPECT_FALSE(CorrectQELInstallation());

    // The reset is needed, or the second ReadInstallPathFromReg would not run at all.
    ResetInstallPathState();
    ReadInstallPathFromReg();
    EXPECT_EQ(InstallPath, kQel);
    EXPECT_TRUE(CorrectQELInstallation());
    EXPECT_EQ(qeltest::ReadFile(dir + "DontShow_Captions.str"), "Mein Fenster\r\n");
    EXPECT_EQ(qeltest::ReadFile(dir + "QEL Common ConfigDir.Info"), "eigener Inhalt");
    EXPECT_EQ(AviProblem(qeltest::ReadFile(dir + "ErrMsg.avi")), "");

    // A link whose target went away is made again once the uninstaller is back.
    SetUninstaller(false);
    EXPECT_FALSE(CorrectQELInstallation());
    SetUninstaller(true);
    EXPECT_TRUE(CorrectQELInstallation());
}

// Without the uninstaller, files are still written and UDPath is recorded, but neither the link
// nor HKEY_LOCAL_MACHINE's InstallPath is.
TEST_F(InstallPathTest, WithoutUninstallerTheFolderIsUsedButNotRecorded) {
    SetUninstaller(false);
    ReadInstallPathFromReg();
    EXPECT_EQ(InstallPath, kQel);
    EXPECT_EQ(UDPath, kQel);
    EXPECT_FALSE(CorrectQELInstallation());
    EXPECT_TRUE(qeltest::Exists(Host(kQel) + "/InfMsg.avi"));
    // symlink_status also counts a dangling link as existing, so this proves that no link was made
    // at all.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Host(kQel) + "/QELUninstaller.exe")));
    EXPECT_EQ(Reg(platform::HKEY_LOCAL_MACHINE, kComponents, "InstallPath"), "<missing>");
    EXPECT_EQ(Reg(platform::HKEY_CURRENT_USER, kComponents, "UDPath"), kQel);

    // Once the uninstaller is there, the next process completes and records the installation.
    SetUninstaller(true);
    const auto run = RunChild();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Correct=1"), std::string::npos) << run.out;
    EXPECT_EQ(Reg(platform::HKEY_LOCAL_MACHINE, kComponents, "InstallPath"), kQel);
}

TEST_F(InstallPathTest, DontSearchInstallPathFallsBackWithoutInstalling) {
    SetUninstaller(true);
    {
        platform::TRegistry reg;
        reg.SetRootKey(platform::HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey("\\Software\\QEL\\QELProcs.pas", true));
        // These registry values must override the fixture's starting values for the two settings.
        reg.WriteBool("DontSearchInstallPath", true);
        reg.WriteBool("ShowShortErrorMsgs", false);
        reg.WriteBool("ForceExceptionHandling", true);
    }
    // A recorded folder that does not exist, written without its trailing backslash.
    SetReg(platform::HKEY_LOCAL_MACHINE, kComponents, "InstallPath", "C:\\Gone");
    ReadInstallPathFromReg();
    // The fallback folder, with its trailing backslash.
    EXPECT_EQ(InstallPath, "C:\\Windows\\Temp\\");
    EXPECT_EQ(UDPath, "C:\\Windows\\Temp\\");
    EXPECT_FALSE(ShowShortErrorMsgs);
    EXPECT_TRUE(ForceExceptionHandling);
    // With DontSearchInstallPath set, no search runs, so the default folder is never created.
    EXPECT_FALSE(platform::DirectoryExists(kQel));
    // The recorded value is only read, not overwritten with the fallback.
    EXPECT_EQ(Reg(platform::HKEY_LOCAL_MACHINE, kComponents, "InstallPath"), "C:\\Gone");
    // The recorded folder became the user-defined one before the fallback (as read).
    EXPECT_EQ(Reg(platform::HKEY_CURRENT_USER, kComponents, "UDPath"), "C:\\Gone\\");

    // An existing folder is taken as it is, complete or not, and gets its backslash.
    ASSERT_TRUE(platform::ForceDirectories("C:\\Cfg"));
    SetReg(platform::HKEY_LOCAL_MACHINE, kComponents, "InstallPath", "C:\\Cfg");
    // The reset is needed so the changed record is read at all.
    ResetInstallPathState();
    ReadInstallPathFromReg();
    EXPECT_EQ(InstallPath, "C:\\Cfg\\");
    EXPECT_EQ(UDPath, "C:\\Cfg\\");  // C:\Gone\ does not exist
    EXPECT_FALSE(platform::DirectoryExists(kQel));
}

TEST_F(InstallPathTest, UserDefinedFolderNeedsItsMarker) {
    SetUninstaller(true);
    ReadInstallPathFromReg();
    ASSERT_EQ(InstallPath, kQel);
    const std::string mine = "C:\\Users\\Config";
    ASSERT_TRUE(platform::ForceDirectories(mine));
    // Only the presence of this marker file is varied in this test.
    qeltest::WriteFile(Host(mine) + "/QEL UserDefined ConfigDir.Info", "marker");
    // Recorded without a trailing backslash; the expected UDPath below has one.
    SetReg(platform::HKEY_CURRENT_USER, kComponents, "UDPath", mine);
    // A recorded path without its backslash gets it, so names glue on correctly.
    SetReg(platform::HKEY_LOCAL_MACHINE, kComponents, "InstallPath", "C:\\Program Files\\QEL");

    ResetInstallPathState();
    ReadInstallPathFromReg();
    EXPECT_EQ(InstallPath, kQel);
    EXPECT_EQ(UDPath, mine + "\\");
    // The user folder holds no WrnMsg.avi here, and the name resolves to the installation folder.
    EXPECT_EQ(GetFileLoc("WrnMsg.avi"), kQel + "WrnMsg.avi");

    // Without the marker the user-defined folder is given up for the installation folder.
    fs::remove(Host(mine) + "/QEL UserDefined ConfigDir.Info");
    ResetInstallPathState();
    ReadInstallPathFromReg();
    // Losing the marker changes both the variable and the recorded value in HKEY_CURRENT_USER.
    EXPECT_EQ(UDPath, kQel);
    EXPECT_EQ(Reg(platform::HKEY_CURRENT_USER, kComponents, "UDPath"), kQel);
}

TEST_F(InstallPathTest, SearchesUseTheProgramFilesFolderFromTheRegistry) {
    SetUninstaller(true);
    // Overrides the Program Files folder the search starts from.
    SetReg(platform::HKEY_LOCAL_MACHINE, "\\Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
           "C:\\Programme\\");
    int calls = 0;
    SetPathChangeHook([&] { ++calls; });
    // The search appends "QEL\" to that folder, installs there and sets InstallPath.
    EXPECT_EQ(SearchForInstallPath(), "C:\\Programme\\QEL\\");
    EXPECT_EQ(InstallPath, "C:\\Programme\\QEL\\");
    EXPECT_TRUE(CorrectQELInstallation());
    // One call comes from setting the hook and one from the search.
    EXPECT_EQ(calls, 2);
    // SearchForUDPath keeps an existing installation folder.
    EXPECT_EQ(SearchForUDPath(), "C:\\Programme\\QEL\\");
    InstallPath = "C:\\Nonexistent\\";
    // Even after InstallPath points at a folder that does not exist, the result is still the
    // folder found before.
    EXPECT_EQ(SearchForUDPath(), "C:\\Programme\\QEL\\");
}

// Four processes started together must leave one complete installation behind.
TEST_F(InstallPathTest, ProcessesStartingTogetherInstallOnce) {
    SetUninstaller(true);
    // Sized before the threads start, so each thread writes only its own element and the
    // references stay valid.
    std::vector<qeltest::RunResult> results(4);
    std::vector<std::thread> runs;
    for (auto& r : results) runs.emplace_back([&r, this] { r = RunChild(); });
    for (auto& t : runs) t.join();
    for (const auto& r : results) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("InstallPath=" + kQel + "\n"), std::string::npos) << r.out;
    }
    const std::string dir = Host(kQel) + "/";
    // Every animation must be complete despite the concurrent runs.
    for (const char* name : MessageAnimationNames) EXPECT_EQ(AviProblem(qeltest::ReadFile(dir + name)), "") << name;
    // Three lines means the Info file was written once, with no repeated or interleaved content.
    EXPECT_EQ(platform::SplitLines(qeltest::ReadFile(dir + "QEL Common ConfigDir.Info")).size(), 3u);
    // No file with a ".part" extension may remain in the folder.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_NE(entry.path().extension(), ".part") << "left over: " << entry.path();
    EXPECT_EQ(Reg(platform::HKEY_LOCAL_MACHINE, kComponents, "InstallPath"), kQel);
}

TEST_F(InstallPathTest, SettingsThroughTheRegistryHelper) {
    SetUninstaller(true);
    // A damaged setting counts as missing; DenyWriteQELRegValues keeps the defaults unwritten.
    SetReg(platform::HKEY_CURRENT_USER, "\\Software\\QEL\\QELProcs.pas", "ShowShortErrorMsgs", "nein");
    // Starting from false, so ending with true shows the default was applied.
    ShowShortErrorMsgs = false;
    // Set only around the read and cleared before the checks, so it never leaks into later tests.
    DenyWriteQELRegValues = true;
    ReadInstallPathFromReg();
    DenyWriteQELRegValues = false;
    EXPECT_TRUE(ShowShortErrorMsgs);
    EXPECT_EQ(InstallPath, kQel);
    platform::TRegistry reg;
    reg.SetRootKey(platform::HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\QEL\\QELProcs.pas"));
    EXPECT_FALSE(reg.ValueExists("DontSearchInstallPath"));
    EXPECT_FALSE(reg.ValueExists("ForceExceptionHandling"));
    // The damaged value is left exactly as it was written.
    EXPECT_EQ(reg.ReadString("ShowShortErrorMsgs"), "nein");
}
