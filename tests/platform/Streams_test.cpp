// Streams and lists that keep large jobs small: the spool stream that moves from memory to an
// unnamed temporary file, the temporary file created open, and deleting a block of list entries.
#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/Classes.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "support/TestSupport.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

class StreamsTest : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        InitPrefix(tmp);
        fs::create_directories(root + "/drive_c/Work");
    }
    // The names in a host folder.
    static std::vector<std::string> Names(const std::string& dir) {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7) % 26);
    return s;
}

TEST_F(StreamsTest, SpoolStreamKeepsItsContentAcrossTheMoveToAFile) {
    TSpoolStream s(100);
    const std::string data = Pattern(1000);
    s.WriteBuffer(data.data(), 60);
    EXPECT_FALSE(s.Spooled());
    s.WriteBuffer(data.data() + 60, 940);  // past the limit
    EXPECT_TRUE(s.Spooled());
    EXPECT_EQ(s.Size(), 1000);
    EXPECT_EQ(s.Position(), 1000);
    EXPECT_EQ(s.DataString(), data);
    EXPECT_EQ(s.Position(), 1000);  // reading the whole content keeps the position

    // Overwriting in the middle, appending at the end, reading a part.
    s.SetPosition(10);
    s.WriteBuffer("XYZ", 3);
    s.Seek(0, soEnd);
    s.WriteBuffer("END", 3);
    std::string expected = data;
    expected.replace(10, 3, "XYZ");
    expected += "END";
    EXPECT_EQ(s.DataString(), expected);
    s.SetPosition(8);
    char buf[7] = {};
    EXPECT_EQ(s.Read(buf, 6), 6);
    EXPECT_EQ(std::string(buf), expected.substr(8, 6));
    s.SetPosition(1000);
    EXPECT_EQ(s.Read(buf, 6), 3);  // only what is there

    // Shrinking, then clearing: back in memory and empty.
    s.SetSize(500);
    EXPECT_EQ(s.DataString(), expected.substr(0, 500));
    s.Clear();
    EXPECT_FALSE(s.Spooled());
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.DataString(), "");

    // The temporary folder holds no named file for it.
    const std::string temp = ToHostPath(GetTempPath());
    if (fs::exists(temp)) {
        for (auto& n : Names(temp)) EXPECT_EQ(n.find("qelspool"), std::string::npos) << n;
    }
}

TEST_F(StreamsTest, SpoolStreamSavesWholeFilesOverOldOnes) {
    const std::string dir = root + "/drive_c/Work";
    qeltest::WriteFile(dir + "/info.bin", "old content");
    for (int64_t limit : {int64_t(1) << 20, int64_t(16)}) {  // in memory, in a file
        TSpoolStream s(limit);
        const std::string data = Pattern(200000);
        s.WriteBuffer(data.data(), int64_t(data.size()));
        s.SaveToFile("C:\\Work\\info.bin");
        EXPECT_EQ(qeltest::ReadFile(dir + "/info.bin"), data) << limit;
        EXPECT_EQ(Names(dir), std::vector<std::string>{"info.bin"}) << limit;  // no temporary left
    }
    // A folder that does not exist: an error, nothing written.
    TSpoolStream s;
    s.WriteBuffer("x", 1);
    EXPECT_THROW(s.SaveToFile("C:\\Missing\\info.bin"), EStreamError);
    EXPECT_FALSE(fs::exists(root + "/drive_c/Missing"));
}

TEST_F(StreamsTest, TemporaryFileStreamIsCreatedOpenAndExclusive) {
    const std::string dir = root + "/drive_c/Work";
    auto a = CreateTempFileStream("C:\\Work", "qel");
    auto b = CreateTempFileStream(dir, "qel");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->FileName().rfind("C:\\Work\\qel", 0), 0u) << a->FileName();
    EXPECT_EQ(b->FileName().rfind(dir + "/qel", 0), 0u) << b->FileName();
    EXPECT_NE(ToHostPath(a->FileName()), b->FileName());
    a->WriteBuffer("abc", 3);
    a.reset();
    EXPECT_EQ(Names(dir).size(), 2u);
    for (auto& n : Names(dir)) {
        const std::string content = qeltest::ReadFile(dir + "/" + n);
        EXPECT_TRUE(content == "abc" || content.empty()) << n;
    }
    EXPECT_EQ(CreateTempFileStream("C:\\NoSuchDir", "qel"), nullptr);
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(CreateTempFileStream("C:\\Work", "a/b"), nullptr);
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_INVALID_NAME));
}

TEST_F(StreamsTest, UnnamedFilesAppearWholeUnderTheirNameOrNotAtAll) {
    const std::string dir = root + "/drive_c/Work";
    auto a = CreateUnnamedFileStream(dir);
    if (!a) GTEST_SKIP() << "this file system makes no files without a name";
    a->WriteBuffer("Inhalt", 6);
    EXPECT_TRUE(Names(dir).empty());  // nothing to see while it is written
    ASSERT_TRUE(LinkUnnamedFile(*a, dir + "/datei.txt"));
    a.reset();
    EXPECT_EQ(qeltest::ReadFile(dir + "/datei.txt"), "Inhalt");

    // A name that is taken is not overwritten; the file can still get a temporary name.
    auto b = CreateUnnamedFileStream(dir);
    ASSERT_TRUE(b);
    b->WriteBuffer("neu", 3);
    EXPECT_FALSE(LinkUnnamedFile(*b, dir + "/datei.txt"));
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_ALREADY_EXISTS));
    const std::string temp = LinkUnnamedFileTemp(*b, dir, "qel");
    ASSERT_EQ(temp.rfind(dir + "/qel", 0), 0u) << temp;
    b.reset();
    EXPECT_EQ(qeltest::ReadFile(temp), "neu");
    EXPECT_EQ(qeltest::ReadFile(dir + "/datei.txt"), "Inhalt");

    // Closed without a name: nothing is left.
    fs::remove(temp);
    auto c = CreateUnnamedFileStream(dir);
    ASSERT_TRUE(c);
    c->WriteBuffer("weg", 3);
    c.reset();
    EXPECT_EQ(Names(dir), std::vector<std::string>{"datei.txt"});
    EXPECT_EQ(CreateUnnamedFileStream(dir + "/fehlt"), nullptr);
}

TEST(StringListBlocks, DeletingABlockKeepsTheRestInOrder) {
    TStringList l;
    l.Reserve(10);
    for (int i = 0; i < 10; ++i) l.AddNumber("s" + std::to_string(i), i);
    int changes = 0;
    l.OnChange = [&] { ++changes; };
    l.Delete(2, 5);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(l.Count(), 5);
    EXPECT_EQ(l[0], "s0");
    EXPECT_EQ(l[2], "s7");
    EXPECT_EQ(l.Numbers(4), 9);
    l.Delete(0, 0);
    EXPECT_EQ(l.Count(), 5);
    EXPECT_THROW(l.Delete(3, 3), Exception);
    EXPECT_THROW(l.Delete(-1, 1), Exception);
    EXPECT_EQ(l.Count(), 5);
}

}  // namespace
