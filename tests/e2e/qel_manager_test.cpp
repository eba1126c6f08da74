// `qel list`, `qel search` and `qel index` as processes: the installed list from registered
// packages, a search over a folder of packages made with `qel pack` beside installed ones, a search
// of the network neighbourhood with two computers in two workgroups, and index files checked
// against `qel info` of the packages they describe.
#include <algorithm>
#include <filesystem>
#include <map>

#include "platform/Text.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Splits text at newlines; a final newline adds no empty line, but a blank line in the middle is
// kept as "", which the search tests use to find where the found rows end.
std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find('\n', start);
        if (end == std::string::npos) end = s.size();
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

class QelManager : public qeltest::ScratchPrefix {
protected:
    // Runs `qel` with the given arguments.
    qeltest::RunResult Qel(const std::vector<std::string>& args) { return qeltest::Run("qel", args); }

    // A package made with qel pack: one file, the display name, version and description given.
    void Pack(const std::string& out, const std::string& realName, const std::string& version,
              const std::string& description, const std::string& minimal = "") {
        // The source folder is named after the output file name only, so packages with the same
        // file name in different folders share it; each call overwrites its files before packing.
        const std::string src = tmp + "/src/" + fs::path(out).filename().string();
        fs::create_directories(src);
        fs::create_directories(fs::path(out).parent_path());
        // 5000 repeated bytes with the version at the end give every version different content.
        qeltest::WriteFile(src + "/a.txt", std::string(5000, 'a') + version);
        // The two description lines, the package version and, only when `minimal` is given,
        // MinimalUpdateableVersion; packages with it show as updates ("Ja") in search and get
        // MinPreVersion in the index.
        qeltest::WriteFile(src + "/mask.ini",
                           "[General]\nName=" + realName + "\nTargetDir=C:\\Apps\\X\nDescription-Lines=2\nDescription0=" +
                               description + "\nDescription1=Zweite Zeile\n[Extended]\nPackageVersion=" + version + "\n" +
                               (minimal.empty() ? "" : "MinimalUpdateableVersion=" + minimal + "\n") +
                               "[FilesToCopy]\nCount=1\nTarget0=a.txt\nSource0=a.txt\n");
        auto r = Qel({"pack", src + "/mask.ini", "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Registered packages, as installations leave them.
    void Register(const std::string& name, const std::string& version, const std::string& realName) {
        // Writes TargetPath, Version and "Real PackageName" under the package's key; `/f` lets the
        // same name be written again.
        const std::string key = "HKLM\\Software\\QEL\\RegisteredPackages\\" + name;
        ASSERT_EQ(Qel({"reg", "add", key, "/v", "TargetPath", "/d", "C:\\Apps\\" + name, "/f"}).status, 0);
        ASSERT_EQ(Qel({"reg", "add", key, "/v", "Version", "/d", version, "/f"}).status, 0);
        ASSERT_EQ(Qel({"reg", "add", key, "/v", "Real PackageName", "/d", realName, "/f"}).status, 0);
    }
    // `qel path` gives the Windows form of a host path; only its first output line is kept.
    std::string Win(const std::string& host) {
        auto r = Qel({"path", host});
        return r.out.substr(0, r.out.find('\n'));
    }
};

// A fresh prefix lists only CommonQELTools; registered packages follow sorted by name, so Alpha
// comes before Zeta though it was registered second.
TEST_F(QelManager, ListShowsTheLibraryThenTheRegisteredPackages) {
    auto r = Qel({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    // 30 is the length of the name, the tab, the name again and the second tab.
    EXPECT_EQ(lines[0].substr(0, 30), "CommonQELTools\tCommonQELTools\t");
    const std::string tail = "\tUnbekannt\tC:\\Windows\\System32";
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
    Register("Zeta", "1.5", "Zeta Pro");
    Register("Alpha", "2.0.1", "Alpha Öl");
    r = Qel({"list"});
    lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // Fields: package name, real name, version, the fixed text "Unbekannt" here, and target path.
    EXPECT_EQ(lines[1], "Alpha\tAlpha Öl\t2.0.1\tUnbekannt\tC:\\Apps\\Alpha");
    EXPECT_EQ(lines[2], "Zeta\tZeta Pro\t1.5\tUnbekannt\tC:\\Apps\\Zeta");
    // An extra argument makes `list` fail with status 2.
    EXPECT_EQ(Qel({"list", "x"}).status, 2);
}

TEST_F(QelManager, LocalSearchMatchesPackagesWithTheInstalledOnes) {
    Register("Tool", "1.0", "Das Werkzeug");
    const std::string dir = tmp + "/pakete";
    Pack(dir + "/Tool.pak.exe", "Das Werkzeug", "2.0", "Neue Fassung");
    Pack(dir + "/updates/Tool_Update.pak.exe", "Das Werkzeug", "2.0", "Nur die Änderungen", "1.0");
    Pack(dir + "/Other.pak.exe", "Anderes", "1.0", "Etwas anderes");
    // Shown although the file name starts like Tool's, because its package name differs.
    Pack(dir + "/Tool_Old.pak.exe", "Alt", "0.5", "Alt");  // another package name: shown
    qeltest::WriteFile(dir + "/Broken.pak.exe", "kein Package");
    auto r = Qel({"search", "--local", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = Lines(r.out);
    const std::string win = Win(dir);
    // The search output is the found rows, one blank line, then the installed list; the found rows
    // are everything before the first blank line.
    std::vector<std::string> found(lines.begin(), std::find(lines.begin(), lines.end(), ""));
    // Four packages are found; Broken.pak.exe is not among them.
    ASSERT_EQ(found.size(), 4u) << r.out;
    // Rows in the order found (folders before files: "updates" sorts after the files here).
    std::map<std::string, std::string> byName;
    // Rows are keyed by real name, so both "Das Werkzeug" rows are joined under one key and each
    // is looked for in the joined text.
    for (const std::string& l : found) byName[l.substr(0, l.find('\t'))] += l;
    EXPECT_EQ(byName["Anderes"].substr(0, 12), "Anderes\t1.0\t");
    EXPECT_NE(byName["Anderes"].find("\tNein\t" + win + "\tEtwas anderes"), std::string::npos) << byName["Anderes"];
    EXPECT_NE(byName["Das Werkzeug"].find("\tNein\t" + win + "\tNeue Fassung"), std::string::npos);
    EXPECT_NE(byName["Das Werkzeug"].find("\tJa\t" + win + "\\updates\tNur die Änderungen"), std::string::npos);
    // The installed list follows, with the mark of the highest version found.
    auto installed = std::vector<std::string>(std::find(lines.begin(), lines.end(), "") + 1, lines.end());
    ASSERT_EQ(installed.size(), 2u) << r.out;
    // The registered 1.0 is printed as "1", and the mark names the highest version found for that
    // package.
    EXPECT_EQ(installed[1], "Tool\tDas Werkzeug\t1\tJa (2)\tC:\\Apps\\Tool");
    // The damaged package is named, and did not stop the search.
    EXPECT_NE(r.err.find("übersprungen: " + win + "\\Broken.pak.exe"), std::string::npos) << r.err;

    // Without subfolders the update in "updates" is not found.
    r = Qel({"search", "--local", dir, "--no-subfolders"});
    // With `--no-subfolders` the update in "updates" is not searched.
    EXPECT_EQ(r.out.find("Nur die Änderungen"), std::string::npos);
    // `search` needs a source, and `--workgroup` together with `--local` is refused; both give
    // status 2.
    EXPECT_EQ(Qel({"search"}).status, 2);
    EXPECT_EQ(Qel({"search", "--local", dir, "--workgroup", "X"}).status, 2);
}

TEST_F(QelManager, NetworkSearchOverTwoComputersInTwoWorkgroups) {
    ASSERT_EQ(Qel({"prefix", "init"}).status, 0);
    Pack(tmp + "/pc1/daten/Eins.pak.exe", "Eins", "1.0", "Vom ersten Rechner");
    Pack(tmp + "/pc2/pakete/tief/Zwei.pak.exe", "Zwei", "1.0", "Vom zweiten Rechner");
    // Folders under `dosdevices/unc` stand for `\\PC1` and `\\PC2`, and the links turn the package
    // folders into their shares.
    fs::create_directories(root + "/dosdevices/unc/PC1");
    fs::create_directories(root + "/dosdevices/unc/PC2");
    fs::create_directory_symlink(tmp + "/pc1/daten", root + "/dosdevices/unc/PC1/daten");
    fs::create_directory_symlink(tmp + "/pc2/pakete", root + "/dosdevices/unc/PC2/pakete");
    // Only PC2 gets a workgroup entry; PC1, with none, counts as WORKGROUP in the expected order.
    ASSERT_EQ(Qel({"reg", "add", "HKLM\\Software\\QEL\\Network\\Workgroups", "/v", "PC2", "/d", "BUERO", "/f"}).status, 0);
    // Workgroups in alphabetical order: BUERO (PC2) before WORKGROUP (PC1).
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> names;
    };
    // All computers; one workgroup matched regardless of case; one computer; an unknown workgroup
    // gives no rows yet status 0.
    for (const Case& c : {Case{{"--network"}, {"Zwei", "Eins"}}, Case{{"--network", "--workgroup", "buero"}, {"Zwei"}},
                          Case{{"--network", "--computer", "PC1"}, {"Eins"}},
                          Case{{"--network", "--workgroup", "NIEMAND"}, {}}}) {
        std::vector<std::string> args = {"search"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = Qel(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> names;
        for (const std::string& l : Lines(r.out)) {
            if (l.empty()) break;
            names.push_back(l.substr(0, l.find('\t')));
        }
        EXPECT_EQ(names, c.names) << c.args.back();
    }
    auto r = Qel({"search", "--network", "--computer", "PC2"});
    // A package in a subfolder of a share is shown with its full UNC folder.
    EXPECT_NE(r.out.find("\tNein\t\\\\PC2\\pakete\\tief\tVom zweiten Rechner"), std::string::npos) << r.out;
}

TEST_F(QelManager, IndexDescribesEachPackageAsItsInformationReads) {
    const std::string dir = tmp + "/pub";
    // The dash and the euro sign are outside ASCII, so they show whether the index is written in
    // Windows-1252.
    Pack(dir + "/Tool.pak.exe", "Das Werkzeug – groß", "3.0", "Beschreibung € eins");
    Pack(dir + "/Tool_Update.pak.exe", "Das Werkzeug – groß", "3.0", "Von 2 auf 3", "2.0");
    Pack(dir + "/alt/Tool_Update.pak.exe", "Das Werkzeug – groß", "2.0", "Von 1 auf 2", "1.0");
    auto r = Qel({"index", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string raw = qeltest::ReadFile(dir + "/Packages.info");
    // Converted to UTF-8 before parsing, so the values can be compared with `qel info` output.
    const std::string text = platform::Cp1252ToUtf8(raw);
    EXPECT_NE(raw.find("\x96"), std::string::npos);  // the dash in Windows-1252
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::string current;
    for (std::string l : Lines(text)) {
        // The index lines end with CR LF; the CR is dropped before parsing.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        // A section name is the file's path relative to the folder without `.pak.exe`, e.g.
        // "alt/Tool_Update".
        if (l.size() > 2 && l[0] == '[') current = l.substr(1, l.size() - 2);
        else if (l.find('=') != std::string::npos) sections[current][l.substr(0, l.find('='))] = l.substr(l.find('=') + 1);
    }
    ASSERT_EQ(sections.size(), 3u) << text;
    for (auto& [name, keys] : sections) {
        SCOPED_TRACE(name);
        // Each section names its package file; that file's `qel info` must agree with the section
        // key by key.
        auto info = Qel({"info", dir + "/" + keys["FileName"]});
        ASSERT_EQ(info.status, 0) << info.err;
        auto has = [&](const std::string& line) { return info.out.find(line + "\n") != std::string::npos; };
        EXPECT_TRUE(has("Name: " + keys["Name"]));
        EXPECT_TRUE(has("RealPackageName: " + keys["RealPackageName"]));
        EXPECT_TRUE(has("Version: " + keys["Version"]));
        EXPECT_TRUE(has("ComplSize: " + keys["Size"]));
        EXPECT_TRUE(has("CRC: " + keys["CRC"])) << keys["CRC"];
        EXPECT_TRUE(has("  " + keys["Description0"]));
        // CompressionRate must be a whole number, with no decimal point or comma.
        EXPECT_EQ(keys["CompressionRate"].find_first_of(".,"), std::string::npos);
        // MinPreVersion appears exactly in the sections of `_Update` files.
        EXPECT_EQ(keys.count("MinPreVersion"), keys["FileName"].find("_Update") != std::string::npos ? 1u : 0u);
    }
    EXPECT_EQ(sections["alt/Tool_Update"]["FileName"], "alt/Tool_Update.pak.exe");
    // The given "1.0" is written with four parts.
    EXPECT_EQ(sections["alt/Tool_Update"]["MinPreVersion"], "1.0.0.0");

    // A damaged package is left out and named; another output file; bad arguments.
    qeltest::WriteFile(dir + "/Kaputt.pak.exe", "kein Package");
    // A damaged package makes `index` exit with status 2 and name it, yet the file given with `-o`
    // is still written with the three good sections.
    r = Qel({"index", dir, "-o", tmp + "/anders.info"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Kaputt.pak.exe"), std::string::npos) << r.err;
    const std::string other = qeltest::ReadFile(tmp + "/anders.info");
    EXPECT_EQ(std::count(other.begin(), other.end(), '['), 3);
    // A missing folder argument and a folder that does not exist both give status 2.
    EXPECT_EQ(Qel({"index"}).status, 2);
    EXPECT_EQ(Qel({"index", tmp + "/fehlt"}).status, 2);
}

}  // namespace
