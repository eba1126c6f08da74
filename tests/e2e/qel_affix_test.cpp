// Runs `qel affix` as a process: adding in each storage form, listing, extracting to a file and to
// standard output, deleting, duplicate handling, and the errors a user sees.
#include <regex>

#include "support/TestSupport.h"


namespace {

// Each test works in a scratch folder `tmp` and a scratch prefix `root`, both from ScratchPrefix;
// the helpers only build paths and command lines.
class QelAffix : public qeltest::ScratchPrefix {
protected:
    // Joins a name onto the scratch folder without creating or checking anything, so it also names
    // files that do not exist yet.
    std::string File(const std::string& name) { return tmp + "/" + name; }
    // Puts "affix" before the given words and runs `qel`; the result carries exit status, standard
    // output and error output.
    qeltest::RunResult Affix(const std::vector<std::string>& args) {
        std::vector<std::string> all{"affix"};
        all.insert(all.end(), args.begin(), args.end());
        return qeltest::Run("qel", all);
    }
};

// Builds exactly `n` bytes of text from numbered lines; `i * 7919 % 10007` varies the number from
// line to line (i=1 gives 7919, i=2 gives 5831), and the loop adds whole lines until `n` is
// reached, after which `resize` cuts the last line short.
std::string Data(size_t n) {
    std::string s;
    for (size_t i = 0; s.size() < n; ++i) s += "Datenzeile " + std::to_string(i * 7919 % 10007) + "\n";
    s.resize(n);
    return s;
}

// Splits `list` output into rows at newlines and each row into fields at tabs; a final newline
// adds no empty row, and empty output gives no rows at all.
std::vector<std::vector<std::string>> Lines(const std::string& out) {
    std::vector<std::vector<std::string>> rows;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::vector<std::string> fields;
        size_t f = start;
        while (true) {
            size_t tab = out.find('\t', f);
            // A tab past this line's newline belongs to a later row, so the rest of the line is
            // its last field.
            if (tab == std::string::npos || tab > end) {
                fields.push_back(out.substr(f, end - f));
                break;
            }
            fields.push_back(out.substr(f, tab - f));
            f = tab + 1;
        }
        rows.push_back(fields);
        // Steps over the newline; at the end of the text this moves past the size and ends the
        // loop.
        start = end + 1;
    }
    return rows;
}

}  // namespace

TEST_F(QelAffix, AddListGetDelete) {
    const std::string cf = File("prog.exe");
    const std::string host = "#!/bin/sh\necho host\n";
    qeltest::WriteFile(cf, host);
    const std::string big = Data(150000);
    qeltest::WriteFile(File("big.txt"), big);
    qeltest::WriteFile(File("small.bin"), std::string("\x00\x01\x02 binary\xff", 11));

    // The same kind of data goes in three ways: the default form (listed as zlib), `--store`
    // (listed as raw) and `--chunked`.
    auto r = Affix({"add", cf, "Stream.txt", File("big.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Affix({"add", cf, "raw.bin", File("small.bin"), "--store"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Affix({"add", cf, "Größe.dat", File("big.txt"), "--chunked"});
    ASSERT_EQ(r.status, 0) << r.err;

    r = Affix({"list", cf});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each row holds name, original size, stored size, storage form and a time stamp, in the order
    // the entries were added.
    const auto rows = Lines(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    const std::regex when(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 5u);
        EXPECT_TRUE(std::regex_match(row[4], when)) << row[4];
    }
    EXPECT_EQ(rows[0][0], "Stream.txt");
    EXPECT_EQ(rows[0][1], "150000");
    // A stored size below the original shows that the default form really compressed the data.
    EXPECT_LT(std::stol(rows[0][2]), 150000);
    EXPECT_EQ(rows[0][3], "zlib");
    // The time stamp is compared with itself because only its format is checked above; the stored
    // bytes equal the original 11.
    EXPECT_EQ(rows[1], (std::vector<std::string>{"raw.bin", "11", "11", "raw", rows[1][4]}));
    EXPECT_EQ(rows[2][0], "Größe.dat");
    EXPECT_EQ(rows[2][3], "chunked");

    // The pattern filters by name; a pattern that matches nothing still exits with 0 and prints
    // nothing.
    r = Affix({"list", cf, "*.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Lines(r.out).size(), 1u);
    EXPECT_EQ(Lines(r.out)[0][0], "Stream.txt");
    r = Affix({"list", cf, "*.none"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");

    // Extraction to standard output and to a file, in every form.
    r = Affix({"get", cf, "stream.TXT"});
    // The request for "stream.TXT" found the entry added as "Stream.txt", so `get` matches names
    // regardless of case.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, big);
    r = Affix({"get", cf, "raw.bin"});
    EXPECT_EQ(r.out, std::string("\x00\x01\x02 binary\xff", 11));
    // With a fourth argument the data goes to that file and standard output stays empty.
    r = Affix({"get", cf, "Größe.dat", File("out.dat")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(qeltest::ReadFile(File("out.dat")), big);

    // The host stays in front; deleting everything leaves the host and an empty header.
    EXPECT_EQ(qeltest::ReadFile(cf).substr(0, host.size()), host);
    for (const char* n : {"raw.bin", "Stream.txt", "Größe.dat"}) {
        r = Affix({"delete", cf, n});
        EXPECT_EQ(r.status, 0) << n << r.err;
    }
    // With no entries left the file must be the unchanged host followed by a 45-byte empty header.
    EXPECT_EQ(qeltest::ReadFile(cf).size(), host.size() + 45);
    r = Affix({"list", cf});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(QelAffix, Duplicates) {
    const std::string cf = File("c.cf");
    qeltest::WriteFile(File("a"), "first");
    qeltest::WriteFile(File("b"), "second");
    ASSERT_EQ(Affix({"add", cf, "x", File("a")}).status, 0);
    // A second entry under the same name is refused with status 2 and the name in the message; the
    // first entry keeps its content.
    auto r = Affix({"add", cf, "x", File("b")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("x"), std::string::npos);
    EXPECT_EQ(Affix({"get", cf, "x"}).out, "first");

    // `--allow-duplicate` keeps both entries under "x", so the list has two rows.
    ASSERT_EQ(Affix({"add", cf, "x", File("b"), "--allow-duplicate", "--store"}).status, 0);
    EXPECT_EQ(Lines(Affix({"list", cf}).out).size(), 2u);
    // `--replace` under "X" removes both "x" entries, since names match regardless of case, and
    // leaves one row carrying the new spelling and the new content.
    ASSERT_EQ(Affix({"add", cf, "X", File("b"), "--replace"}).status, 0);
    const auto rows = Lines(Affix({"list", cf}).out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "X");
    EXPECT_EQ(Affix({"get", cf, "x"}).out, "second");
}

TEST_F(QelAffix, ErrorsPrintTheUnitsTextsAndExitTwo) {
    const std::string plain = File("plain.exe");
    qeltest::WriteFile(plain, "no affixes here");
    auto r = Affix({"list", plain});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Kann keinen EXE-Affix-Header finden."), std::string::npos) << r.err;

    // A delete on a missing file fails without creating it.
    r = Affix({"delete", File("missing.cf"), "x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Datei nicht gefunden: "), std::string::npos) << r.err;
    EXPECT_FALSE(qeltest::Exists(File("missing.cf")));

    const std::string cf = File("c.cf");
    qeltest::WriteFile(File("a"), "first");
    ASSERT_EQ(Affix({"add", cf, "x", File("a")}).status, 0);
    r = Affix({"get", cf, "nothing"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Datei nicht gefunden: nothing"), std::string::npos) << r.err;
    r = Affix({"delete", cf, "nothing"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Datei nicht gefunden: nothing"), std::string::npos) << r.err;

    // A damaged count: the unit's text, not a crash.
    std::string bytes = qeltest::ReadFile(cf);
    // Overwrites a byte that this test takes to be part of the header's entry count; `list` must
    // then report a damaged file with status 2.
    bytes[37] = '\x7f';
    qeltest::WriteFile(File("bad.cf"), bytes);
    r = Affix({"list", File("bad.cf")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Die Exe-Affix-Datei ist fehlerhaft"), std::string::npos) << r.err;

    // Bad names and bad usage change nothing.
    const std::string before = qeltest::ReadFile(cf);
    // Each of these fails with status 2: a `*` in the name, a missing source, two storage forms at
    // once, an unknown option, an unknown subcommand and no arguments; the file afterwards must be
    // byte for byte the same.
    EXPECT_EQ(Affix({"add", cf, "a*b", File("a")}).status, 2);
    EXPECT_EQ(Affix({"add", cf, "y", File("missing-source")}).status, 2);
    EXPECT_EQ(Affix({"add", cf, "y", File("a"), "--store", "--chunked"}).status, 2);
    EXPECT_EQ(Affix({"add", cf, "y", File("a"), "--bogus"}).status, 2);
    EXPECT_EQ(Affix({"frobnicate", cf}).status, 2);
    EXPECT_EQ(Affix({}).status, 2);
    EXPECT_EQ(qeltest::ReadFile(cf), before);
}

// A `C:\` path is mapped to `root/drive_c`; `get` also takes the container by its host path while
// writing its output through a Windows path.
TEST_F(QelAffix, WindowsPathsGoThroughThePrefix) {
    qeltest::WriteFile(File("a"), "payload");
    auto r = Affix({"add", "C:\\Windows\\Temp\\c.cf", "x", File("a")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(qeltest::Exists(root + "/drive_c/Windows/Temp/c.cf"));
    r = Affix({"get", root + "/drive_c/Windows/Temp/c.cf", "x", "C:\\Windows\\Temp\\x.out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qeltest::ReadFile(root + "/drive_c/Windows/Temp/x.out"), "payload");
}
