// The installer's command-line parser: switches, commands, quoting, linked files, errors.
#include "family/ParamDismantler.h"

#include "platform/CmdLine.h"
#include "support/TestSupport.h"

using qel::TParamDismantler;

namespace {

// The parser's switch, command and error lists copied into plain vectors, so tests can compare
// them with EXPECT_EQ against V literals.
struct Parsed {
    std::vector<std::string> sw, cmd, err;
};

// The parser is built locked (second argument true), so the spaces mode is set before SetParams
// splits the text; only after Unlock do the lists show their entries.
Parsed Parse(const std::string& line, qel::TSpacesInCmds mode = qel::scAutodetect) {
    TParamDismantler p(nullptr, true);
    p.SetSpInCm(mode);
    p.SetParams(line);
    p.Unlock();
    Parsed r;
    for (int i = 0; i < p.Switches().Count(); ++i) r.sw.push_back(p.Switches()[i]);
    for (int i = 0; i < p.Commands().Count(); ++i) r.cmd.push_back(p.Commands()[i]);
    for (int i = 0; i < p.Errors().Count(); ++i) r.err.push_back(p.Errors()[i]);
    return r;
}

using V = std::vector<std::string>;

// The tests use the fixture's tmp directory to hold the parameter files that "#" links name.
class ParamDismantlerFiles : public qeltest::ScratchPrefix {};

}  // namespace

TEST(ParamDismantler, EmptyLineGivesEmptyLists) {
    Parsed r = Parse("   ");
    EXPECT_TRUE(r.sw.empty());
    EXPECT_TRUE(r.cmd.empty());
    EXPECT_TRUE(r.err.empty());
}

TEST(ParamDismantler, SwitchesSplitAtUnquotedDashOrSlash) {
    EXPECT_EQ(Parse("/TargetDir:\"C:\\Program Files\\My-App\"").sw, V{"TargetDir:C:\\Program Files\\My-App"});
    // Without quotes the dash in My-App starts a new switch, so the value is cut to "C:\\My" and
    // "App" becomes a second switch.
    EXPECT_EQ(Parse("/TargetDir:C:\\My-App").sw, (V{"TargetDir:C:\\My", "App"}));
    EXPECT_EQ(Parse("/a/b").sw, (V{"a", "b"}));
    EXPECT_EQ(Parse("/a-b").sw, (V{"a", "b"}));
}

// The later "/x:2" matches "/X:1" regardless of case and takes its slot at index 0, so the count
// is 2, not 3.
TEST(ParamDismantler, LastOccurrenceWinsAtFirstPosition) {
    TParamDismantler p(nullptr, false);
    p.SetParams("/X:1 /other /x:2");
    ASSERT_EQ(p.Switches().Count(), 2);
    EXPECT_EQ(p.Switches()[0], "x:2");
    EXPECT_EQ(p.GetSwitch("X", "d"), "2");
}

// "/hd" has no colon and yields the default, while "/Empty:" yields an empty value. The value is
// everything after the first colon, which is why "/Val:a:b" gives "a:b".
TEST(ParamDismantler, GetSwitchDefaultsAndEmptyValues) {
    TParamDismantler p(nullptr, false);
    p.SetParams("/hd /Empty: /Val:a:b");
    EXPECT_EQ(p.GetSwitch("hd", "AB"), "AB");
    EXPECT_EQ(p.GetSwitch("empty", "AB"), "");
    EXPECT_EQ(p.GetSwitch("val", ""), "a:b");
    EXPECT_EQ(p.GetSwitch("missing", "Z"), "Z");
    // No prefix is stripped by GetSwitch.
    EXPECT_EQ(p.GetSwitch("/val", "Z"), "Z");
}

// The prefix on the query and letter case do not matter. A query holding a value matches only that
// same value.
TEST(ParamDismantler, IsSwitchRules) {
    TParamDismantler p(nullptr, false);
    p.SetParams("-NoVCLCheck /Update:CommonQELTools");
    EXPECT_TRUE(p.IsSwitch("/NoVCLCheck"));
    EXPECT_TRUE(p.IsSwitch("novclcheck"));
    EXPECT_TRUE(p.IsSwitch("update"));
    EXPECT_TRUE(p.IsSwitch("UPDATE:commonqeltools"));
    EXPECT_FALSE(p.IsSwitch("Update:Other"));
    EXPECT_FALSE(p.IsSwitch(""));
    EXPECT_FALSE(p.IsSwitch("/"));
}

// scIgnore joins the words between switches into one command and scDivide splits at every space.
// scAutodetect starts a new command only where a drive path such as "D:\\" or a "\\\\" share
// begins.
TEST(ParamDismantler, CommandsJoinedBySpacesMode) {
    EXPECT_EQ(Parse("a b /s c d", qel::scIgnore).cmd, (V{"a b", "c d"}));
    EXPECT_EQ(Parse("a b /s c d", qel::scDivide).cmd, (V{"a", "b", "c", "d"}));
    EXPECT_EQ(Parse("C:\\My Files\\a.pak.exe D:\\b.pak.exe", qel::scAutodetect).cmd,
              (V{"C:\\My Files\\a.pak.exe", "D:\\b.pak.exe"}));
    EXPECT_EQ(Parse("\\\\srv\\share\\x y \\\\srv\\z", qel::scAutodetect).cmd, (V{"\\\\srv\\share\\x y", "\\\\srv\\z"}));
    EXPECT_EQ(Parse("C:\\a C:\\b", qel::scIgnore).cmd, (V{"C:\\a C:\\b"}));
    // "-" and "/" inside a command are ordinary characters.
    EXPECT_EQ(Parse("my-file/x").cmd, V{"my-file/x"});
}

TEST(ParamDismantler, Quotes) {
    // A doubled quote inside a word gives one literal quote character.
    EXPECT_EQ(Parse("a\"\"b").cmd, V{"a\"b"});
    EXPECT_EQ(Parse("\"x y\" /s", qel::scDivide).cmd, V{"x y"});
    EXPECT_EQ(Parse("/s:\"a b\"").sw, V{"s:a b"});
}

TEST(ParamDismantler, BadSwitchesBecomeErrorLines) {
    // A prefix followed by no name keeps no switch and adds the German error line instead.
    Parsed r = Parse("/ x");
    EXPECT_TRUE(r.sw.empty());
    EXPECT_EQ(r.err, V{"Ungültigen Switch gefunden"});
    EXPECT_EQ(Parse("//a").err, V{"Ungültigen Switch gefunden"});
}

TEST(ParamDismantler, LockedUntilUnlock) {
    TParamDismantler p(nullptr, true);
    p.SetParams("/a b");
    EXPECT_TRUE(p.GetLockState());
    EXPECT_EQ(p.Switches().Count(), 0);
    p.Unlock();
    EXPECT_FALSE(p.GetLockState());
    EXPECT_EQ(p.Switches().Count(), 1);
    p.Unlock();  // below zero stays zero
    EXPECT_FALSE(p.GetLockState());
}

// The program name is dropped, and arguments with a space or an inner dash come back quoted. The
// quoting keeps "My-App" whole, unlike the unquoted case above. The arguments are cleared at the
// end so later tests see none.
TEST(ParamDismantler, RebuildsTextFromProcessArguments) {
    platform::SetCommandLineArgs({"QELInstaller", "/TargetDir:C:\\My-App", "C:\\Pak Dir\\E.pak.exe", "-x"});
    TParamDismantler p(nullptr, false);
    EXPECT_EQ(p.Parameters(), "\"/TargetDir:C:\\My-App\" \"C:\\Pak Dir\\E.pak.exe\" -x");
    EXPECT_EQ(p.GetSwitch("TargetDir"), "C:\\My-App");
    ASSERT_EQ(p.Commands().Count(), 1);
    EXPECT_EQ(p.Commands()[0], "C:\\Pak Dir\\E.pak.exe");
    EXPECT_TRUE(p.IsSwitch("x"));
    platform::SetCommandLineArgs({});
}

TEST_F(ParamDismantlerFiles, LinkedFilesAddSwitchesAndCommands) {
    std::string a = tmp + "/a.txt", b = tmp + "/b.txt";
    // Blank lines are skipped, and each line is taken whole, so "x y.pak.exe" and "Auto Close"
    // keep their spaces. A "#" line links on to a further file.
    qeltest::WriteFile(a, "/Backup:Yes\r\n\r\nC:\\x y.pak.exe\r\n#" + b + "\r\n");
    qeltest::WriteFile(b, "-Auto Close\r\ncmd2\r\n");
    TParamDismantler p(nullptr, false);
    p.SetParams("first #" + a + " /z");
    // The linked files' entries are inserted where the link stood, so "z" comes last.
    EXPECT_EQ(p.Switches().Text(), "Backup:Yes\r\nAuto Close\r\nz\r\n");
    EXPECT_EQ(p.Commands().Text(), "first\r\nC:\\x y.pak.exe\r\ncmd2\r\n");
    EXPECT_EQ(p.Errors().Count(), 0);
}

TEST_F(ParamDismantlerFiles, MissingAndSelfLinkingFiles) {
    TParamDismantler p(nullptr, false);
    // A missing file adds one error, and parsing goes on past it.
    p.SetParams("#" + tmp + "/none.txt /after");
    ASSERT_EQ(p.Errors().Count(), 1);
    EXPECT_EQ(p.Errors()[0], "Parameter-Datei " + tmp + "/none.txt nicht gefunden.");
    EXPECT_TRUE(p.IsSwitch("after"));

    std::string a = tmp + "/loop1.txt", b = tmp + "/loop2.txt";
    qeltest::WriteFile(a, "/one\r\n#" + b + "\r\n");
    qeltest::WriteFile(b, "/two\r\n#" + a + "\r\n");
    // A second SetParams replaces the earlier lists. The loop back to loop1.txt is reported once
    // and adds no repeated switches.
    p.SetParams("#" + a);
    EXPECT_EQ(p.Switches().Text(), "one\r\ntwo\r\n");
    ASSERT_EQ(p.Errors().Count(), 1);
    EXPECT_NE(p.Errors()[0].find("loop1.txt"), std::string::npos);
}
