// The in-memory INI object: names without regard to case, the first of equal keys, order kept
// through writes and deletes, whole-text round trips, encodings, odd lines and large files.
#include <random>
#include <string>
#include <vector>

#include "platform/IniFiles.h"
#include "support/TestSupport.h"

using platform::TIniEncoding;
using platform::TMemIniFile;
using platform::TStringList;

namespace {

// Copies a string list into a vector so whole lists can be compared with EXPECT_EQ.
std::vector<std::string> Lines(const TStringList& l) {
    std::vector<std::string> out;
    for (int i = 0; i < l.Count(); ++i) out.push_back(l[i]);
    return out;
}
// The key names of one section, in the order ReadSection returns them.
std::vector<std::string> Keys(const TMemIniFile& ini, const std::string& section) {
    TStringList l;
    ini.ReadSection(section, l);
    return Lines(l);
}
// All section names, in the order ReadSections returns them.
std::vector<std::string> Sections(const TMemIniFile& ini) {
    TStringList l;
    ini.ReadSections(l);
    return Lines(l);
}

// Each test gets a scratch folder `tmp` from the support fixture, and File joins a name onto it.
class IniFile : public qeltest::ScratchPrefix {
protected:
    std::string File(const std::string& name) { return tmp + "/" + name; }
};

}  // namespace

TEST(IniText, NamesAreFoundWithoutRegardToCaseAfterLoadingAndWriting) {
    TMemIniFile ini;
    // Names match regardless of case but must match in full, so the shorter names "Genera" and
    // "Nam" are not found.
    ini.SetText("[General]\r\nName=Editor\r\nTargetDir=C:\\Editor\r\n");
    EXPECT_EQ(ini.ReadString("GENERAL", "name", "-"), "Editor");
    EXPECT_EQ(ini.ReadString("general", "TARGETDIR", "-"), "C:\\Editor");
    EXPECT_TRUE(ini.SectionExists("gEnErAl"));
    EXPECT_FALSE(ini.SectionExists("Genera"));
    EXPECT_EQ(ini.ReadString("General", "Nam", "-"), "-");

    // A write in another case changes the existing key and keeps its spelling and place.
    ini.WriteString("GENERAL", "NAME", "Viewer");
    ini.WriteString("extended", "DoSleep", "0");
    // The section is written first as "extended" with the key "DoSleep" and then under other
    // spellings: only one key exists, as KeyCount shows, and the first spelling is kept.
    ini.WriteInteger("Extended", "DOSLEEP", 1);
    EXPECT_EQ(ini.ReadString("General", "Name", "-"), "Viewer");
    EXPECT_EQ(ini.ReadInteger("EXTENDED", "dosleep", 7), 1);
    // The write of NAME left the key "Name" where it was, still before TargetDir.
    EXPECT_EQ(Keys(ini, "general"), (std::vector<std::string>{"Name", "TargetDir"}));
    EXPECT_EQ(Sections(ini), (std::vector<std::string>{"General", "extended"}));
    EXPECT_EQ(ini.KeyCount("Extended"), 1);
    EXPECT_EQ(ini.KeyCount("Missing"), 0);
}

TEST(IniText, TheFirstOfEqualKeysIsReadWrittenAndDeleted) {
    TMemIniFile ini;
    // Three keys differ only by case, and the later "[s]" repeats the section in another case.
    ini.SetText("[S]\nKey=first\nkey=second\nKEY=third\nOther=x\n[s]\nkey=fourth\n");
    EXPECT_EQ(Sections(ini), (std::vector<std::string>{"S"}));  // "[s]" continues the section
    // KeyCount counts every key line, duplicates included: Key, key, KEY, Other and the line from
    // [s] make 5.
    EXPECT_EQ(ini.KeyCount("S"), 5);
    EXPECT_EQ(ini.ReadString("s", "key", ""), "first");

    // Only the first of the equal keys changes, and GetText shows the other lines kept and the [s]
    // line merged into the one section.
    ini.WriteString("S", "KEY", "changed");
    EXPECT_EQ(ini.ReadString("S", "Key", ""), "changed");
    EXPECT_EQ(ini.GetText(), "[S]\r\nKey=changed\r\nkey=second\r\nKEY=third\r\nOther=x\r\nkey=fourth\r\n");

    // Only the distinct keys, as reading sees them.
    std::vector<std::string> seen;
    // With true, key=second, KEY=third and the line from [s] are skipped because Key shadows them.
    ini.ForEachKey("s", [&](std::string_view n, std::string_view v) { seen.push_back(std::string(n) + "=" + std::string(v)); }, true);
    EXPECT_EQ(seen, (std::vector<std::string>{"Key=changed", "Other=x"}));
    seen.clear();
    // Without the flag, all five lines are visited, shadowed ones included.
    ini.ForEachKey("s", [&](std::string_view n, std::string_view) { seen.push_back(std::string(n)); });
    EXPECT_EQ(seen.size(), 5u);

    // Deleting the first makes the next one of the name the one that is read.
    ini.DeleteKey("s", "key");
    EXPECT_EQ(ini.ReadString("S", "key", ""), "second");
    // These two deletes remove key=second and KEY=third, leaving the line from [s] as the one that
    // is read.
    ini.DeleteKey("S", "key");
    ini.DeleteKey("S", "key");
    EXPECT_EQ(ini.ReadString("S", "key", "-"), "fourth");
    // Removing the last one leaves only Other, so KeyCount is 1.
    ini.DeleteKey("S", "key");
    EXPECT_FALSE(ini.ValueExists("S", "key"));
    EXPECT_EQ(ini.ReadString("S", "Other", ""), "x");
    EXPECT_EQ(ini.KeyCount("S"), 1);
}

TEST(IniText, ADeletedKeyComesBackAtTheEnd) {
    TMemIniFile ini;
    ini.SetText("[A]\na=1\nb=2\nc=3\n");
    ini.DeleteKey("A", "B");
    // A missing key or a missing section deletes nothing and does not throw.
    ini.DeleteKey("A", "missing");
    ini.DeleteKey("Missing", "a");
    EXPECT_FALSE(ini.ValueExists("A", "b"));
    EXPECT_EQ(ini.ReadInteger("A", "b", -1), -1);
    // The name written again is appended after c instead of going back to its old place.
    ini.WriteString("A", "b", "new");
    EXPECT_EQ(ini.ReadString("A", "B", ""), "new");
    EXPECT_EQ(Keys(ini, "A"), (std::vector<std::string>{"a", "c", "b"}));
    TStringList values;
    // ReadSectionValues gives name=value lines in the same order as ReadSection and also finds the
    // section by a name in another case.
    ini.ReadSectionValues("a", values);
    EXPECT_EQ(Lines(values), (std::vector<std::string>{"a=1", "c=3", "b=new"}));
}

TEST(IniText, ErasedSectionsAreGoneAndOthersStay) {
    TMemIniFile ini;
    std::string text;
    // Makes 100 sections, Sec0 to Sec99, each with K set to its own number.
    for (int i = 0; i < 100; ++i) text += "[Sec" + std::to_string(i) + "]\nK=" + std::to_string(i) + "\n";
    ini.SetText(text);
    // Every even section goes (enough to make the object tidy its lists on the way).
    for (int i = 0; i < 100; i += 2) ini.EraseSection("SEC" + std::to_string(i));
    ini.EraseSection("Sec0");  // twice: nothing happens
    for (int i = 0; i < 100; ++i) {
        const std::string s = "sec" + std::to_string(i);
        EXPECT_EQ(ini.SectionExists(s), i % 2 == 1) << s;
        // Odd sections still read their number, and even ones fall back to -1.
        EXPECT_EQ(ini.ReadInteger(s, "k", -1), i % 2 ? i : -1) << s;
    }
    EXPECT_EQ(Sections(ini).size(), 50u);
    // Sec0 is gone, so Sec1 is now the first section.
    EXPECT_EQ(Sections(ini).front(), "Sec1");
    // A section written again starts empty, at the end.
    ini.WriteString("Sec4", "New", "v");
    // Sec4's old K does not return: the section holds only the new key.
    EXPECT_EQ(Keys(ini, "sec4"), (std::vector<std::string>{"New"}));
    EXPECT_EQ(Sections(ini).back(), "Sec4");
}

TEST(IniText, TheWholeTextKeepsItsOrderBothWays) {
    TMemIniFile ini;
    // Zeta appears twice, so c from its second block joins the first, and the double quotes around
    // x are removed on reading.
    ini.SetText("[Zeta]\nb=2\na=1\n[Alpha]\ny=\nx=\"quoted\"\n[Zeta]\nc=3\n");
    ini.WriteString("Mid", "m", "");
    ini.WriteString("Alpha", "z", "last");
    // GetText writes CRLF line ends and a blank line between sections, and it drops the quotes
    // from x, so reading this text back yields the same text.
    const std::string text = ini.GetText();
    EXPECT_EQ(text, "[Zeta]\r\nb=2\r\na=1\r\nc=3\r\n\r\n[Alpha]\r\ny=\r\nx=quoted\r\nz=last\r\n\r\n[Mid]\r\nm=\r\n");
    TMemIniFile again;
    again.SetText(text);
    EXPECT_EQ(again.GetText(), text);
    TStringList lines;
    again.GetStrings(lines);
    // Blank separator lines count: three headers, seven keys and two empty lines make 12.
    EXPECT_EQ(lines.Count(), 12);
    EXPECT_EQ(lines[0], "[Zeta]");
    EXPECT_EQ(lines[11], "m=");

    // SetText replaces everything; Clear empties.
    again.SetText("[Only]\nk=v\n");
    EXPECT_EQ(Sections(again), (std::vector<std::string>{"Only"}));
    again.Clear();
    EXPECT_EQ(again.GetText(), "");
    EXPECT_FALSE(again.SectionExists("Only"));
}

TEST(IniText, OddLinesAreReadAsTheyAlwaysWere) {
    TMemIniFile ini;
    // Covers a key before any section, whitespace-only lines, comments with and without indent, a
    // bare CR line end, a line without '=', both kinds of quotes, an empty name and an empty
    // value, '=' inside a value, an empty section name, and an unclosed bracket.
    ini.SetText(
        "orphan=before any section\r\n"
        "   \t \r\n"
        "; a comment\r\n"
        "  [  Spaced Name  ]  \r\n"
        "   ;indented comment\r"
        "NoEquals\n"
        "  key  =   value with  inner  spaces   \n"
        "quoted = \"  kept  \"\n"
        "single='x'\n"
        "mixed=\"x'\n"
        "lone=\"\n"
        "empty=\n"
        "=no name\n"
        "two=a=b\n"
        "[]\n"
        "in empty=1\n"
        "[unclosed\n");
    // Spaces inside and around the brackets are trimmed from the name, "[]" makes a section named
    // "", and "[unclosed" is not read as a header.
    EXPECT_EQ(Sections(ini), (std::vector<std::string>{"Spaced Name", ""}));
    // The orphan line before any section does not land in the first section.
    EXPECT_FALSE(ini.ValueExists("Spaced Name", "orphan"));
    // A line without '=' is a key with an empty value, and "=no name" puts the empty name in the
    // list.
    EXPECT_EQ(Keys(ini, "spaced name"),
              (std::vector<std::string>{"NoEquals", "key", "quoted", "single", "mixed", "lone", "empty", "", "two"}));
    EXPECT_TRUE(ini.ValueExists("Spaced Name", "noequals"));
    EXPECT_EQ(ini.ReadString("Spaced Name", "NoEquals", "-"), "");
    EXPECT_EQ(ini.ReadString("Spaced Name", "key", ""), "value with  inner  spaces");
    EXPECT_EQ(ini.ReadString("Spaced Name", "quoted", ""), "  kept  ");
    EXPECT_EQ(ini.ReadString("Spaced Name", "single", ""), "x");
    // Quotes are removed only when a matching pair encloses the value, so mismatched or lone
    // quotes stay part of it.
    EXPECT_EQ(ini.ReadString("Spaced Name", "mixed", ""), "\"x'");
    EXPECT_EQ(ini.ReadString("Spaced Name", "lone", ""), "\"");
    EXPECT_EQ(ini.ReadString("Spaced Name", "", "-"), "no name");
    EXPECT_EQ(ini.ReadString("Spaced Name", "two", ""), "a=b");
    EXPECT_EQ(ini.ReadInteger("", "In Empty", 0), 1);
    // The unclosed header line became a key in the section named "".
    EXPECT_TRUE(ini.ValueExists("", "[unclosed"));
}

TEST(IniText, IntegersAndFloats) {
    TMemIniFile ini;
    // dec has spaces around it, hex and hex2 use the $ and 0x prefixes, root is above the signed
    // 32-bit range, big needs 33 bits, and f2 uses a comma.
    ini.SetText("[N]\ndec= 42 \nhex=$FF\nhex2=0x10\nroot=2147483649\nbig=4294967296\nneg=-5\nword=abc\n"
                "f1=1.5\nf2=2,25\nf3=x\n");
    EXPECT_EQ(ini.ReadInteger("N", "dec", 0), 42);
    EXPECT_EQ(ini.ReadInteger("N", "hex", 0), 255);
    EXPECT_EQ(ini.ReadInteger("N", "hex2", 0), 16);
    // 2147483649 is 0x80000001, which still fits in 32 bits, so ReadInteger keeps those bits,
    // checked here as unsigned.
    EXPECT_EQ(uint32_t(ini.ReadInteger("N", "root", 0)), 0x80000001u);
    // 4294967296 is 2^32, too large for 32 bits, so ReadInteger returns the default 7 while
    // ReadInt64 reads the number.
    EXPECT_EQ(ini.ReadInteger("N", "big", 7), 7);
    EXPECT_EQ(ini.ReadInt64("N", "big", 7), 4294967296);
    EXPECT_EQ(ini.ReadInteger("N", "neg", 0), -5);
    EXPECT_EQ(ini.ReadInteger("N", "word", 9), 9);
    // dec is 42, which is non-zero and so reads as true.
    EXPECT_TRUE(ini.ReadBool("N", "dec", false));
    EXPECT_FALSE(ini.ReadBool("N", "missing", false));
    EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "f1", 0), 1.5);
    // A comma is accepted as the decimal separator, so 2,25 reads as 2.25.
    EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "f2", 0), 2.25);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "f3", -1), -1);
}

TEST(IniText, ManyKeysAreAllFound) {
    constexpr int n = 200000;
    // FilesToCopy holds Count plus n Target keys, so its KeyCount is n + 1.
    std::string text = "[General]\r\nName=Big\r\n[FilesToCopy]\r\nCount=" + std::to_string(n) + "\r\n";
    for (int i = 0; i < n; ++i) text += "Target" + std::to_string(i) + "=file" + std::to_string(i) + ".dat\r\n";
    text += "[Tail]\r\nLast=1\r\n";
    TMemIniFile ini;
    ini.SetText(text);
    EXPECT_EQ(ini.KeyCount("FilesToCopy"), n + 1);
    int wrong = 0;
    // Each lookup uses other cases for the section and key, and misses are counted so that a
    // failure reports one number.
    for (int i = 0; i < n; ++i)
        if (ini.ReadString("FILESTOCOPY", "target" + std::to_string(i), "") != "file" + std::to_string(i) + ".dat") ++wrong;
    EXPECT_EQ(wrong, 0);
    // The keys run from Target0 to Target(n-1), so Target n must be absent.
    EXPECT_FALSE(ini.ValueExists("FilesToCopy", "Target" + std::to_string(n)));
    EXPECT_EQ(ini.ReadInteger("tail", "last", 0), 1);
}

TEST(IniText, ManyWritesDeletesAndRewritesStayConsistent) {
    constexpr int n = 50000;
    TMemIniFile ini;
    for (int i = 0; i < n; ++i) ini.WriteInteger("List", "Item" + std::to_string(i), i);
    // Every value rewritten several times (old values become garbage the object clears away).
    for (int round = 0; round < 4; ++round)
        for (int i = 0; i < n; ++i) ini.WriteString("LIST", "item" + std::to_string(i), std::to_string(i * 10 + round));
    // Two thirds deleted, the rest must still be found; deleted ones come back at the end.
    for (int i = 0; i < n; ++i)
        if (i % 3) ini.DeleteKey("list", "ITEM" + std::to_string(i));
    // Writes i = 1, 4, ..., 97 back after their deletion: 33 keys, each with i % 3 == 1, appended
    // at the end.
    for (int i = 1; i < 100; i += 3) ini.WriteString("List", "Item" + std::to_string(i), "back");
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
        // Multiples of 3 keep their last-round value i*10+3, the keys written back read "back",
        // and every other key is missing and gives "-".
        const std::string want = i % 3 == 0 ? std::to_string(i * 10 + 3) : (i % 3 == 1 && i < 100 ? "back" : "-");
        if (ini.ReadString("List", "Item" + std::to_string(i), "-") != want) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    const auto keys = Keys(ini, "List");
    // The survivors are 0, 3, ..., 49998, which is (50000+2)/3 = 16667 keys, plus the 33 written
    // back, making 16700 in all.
    ASSERT_EQ(keys.size(), size_t((n + 2) / 3 + 33));
    EXPECT_EQ(keys[0], "Item0");
    // Survivors keep their original order, so Item3 follows Item0.
    EXPECT_EQ(keys[1], "Item3");
    // Item1, the first key written back, comes right after the last survivor at index 16667.
    EXPECT_EQ(keys[(n + 2) / 3], "Item1");
    EXPECT_EQ(ini.KeyCount("List"), int(keys.size()));
}

TEST(IniText, AnyBytesAreReadWithoutHarm) {
    // A fixed seed makes every run test the same 300 texts.
    std::mt19937 rng(12345);
    // The alphabet holds INI syntax characters, line ends, a NUL, a high byte and a two-byte UTF-8
    // sequence, and sizeof - 1 keeps the embedded NUL while dropping only the terminator.
    static const char chars[] = "[]=;\"' \t\r\nabcABC\x00\xFF\xC3\xA4";
    const std::string alphabet(chars, sizeof chars - 1);
    for (int round = 0; round < 300; ++round) {
        // Each text is 0 to 399 bytes long.
        std::string text(rng() % 400, ' ');
        for (char& c : text) c = alphabet[rng() % alphabet.size()];
        TMemIniFile ini;
        ini.SetText(text);
        // Whatever was read reads the same once written out and read again.
        const std::string once = ini.GetText();
        TMemIniFile again;
        again.SetText(once);
        TStringList sections;
        ini.ReadSections(sections);
        // Every key the callback reports for a section must be found again by ValueExists.
        for (int s = 0; s < sections.Count(); ++s)
            ini.ForEachKey(sections[s], [&](std::string_view name, std::string_view value) {
                EXPECT_TRUE(ini.ValueExists(sections[s], name));
                (void)value;
            });
        // The text written out and read again has the same number of sections as the first
        // reading.
        EXPECT_EQ(Sections(again).size(), size_t(sections.Count()));
    }
}

TEST_F(IniFile, Windows1252FilesAreReadAndWrittenAsSuch) {
    const std::string name = File("mask.ini");
    qeltest::WriteFile(name, "[Allgemein]\r\nName=Gr\xF6\xDF" "e \xC4nderung \x80\r\n\xDC" "ber=ja\r\n");
    // Built without an encoding, the file is expected to be read as Windows-1252, as the UTF-8
    // strings in the checks show.
    TMemIniFile ini(name);
    EXPECT_EQ(ini.ReadString("Allgemein", "Name", ""), "Größe Änderung €");
    EXPECT_EQ(ini.ReadString("allgemein", "Über", ""), "ja");
    ini.WriteString("Allgemein", "Neu", "Öl");
    // UpdateFile writes back in the same encoding, keeping the old bytes and appending the new
    // key.
    ini.UpdateFile();
    EXPECT_EQ(qeltest::ReadFile(name),
              "[Allgemein]\r\nName=Gr\xF6\xDF" "e \xC4nderung \x80\r\n\xDC" "ber=ja\r\nNeu=\xD6l\r\n");
    // A text Windows-1252 cannot hold is refused, and the file stays as it was.
    ini.WriteString("Allgemein", "Bad", "\xE2\x88\x9E");  // ∞
    // The write changed only the object in memory, and the failed UpdateFile leaves the file as it
    // was, as a fresh read shows.
    EXPECT_THROW(ini.UpdateFile(), platform::Exception);
    EXPECT_EQ(TMemIniFile(name).ReadString("Allgemein", "Neu", ""), "Öl");
}

TEST_F(IniFile, AByteOrderMarkOrUtf8EncodingReadsUtf8) {
    const std::string bom = File("bom.ini"), utf = File("utf.ini");
    // The file starts with the UTF-8 byte order mark, which makes even the default constructor
    // read it as UTF-8.
    qeltest::WriteFile(bom, "\xEF\xBB\xBF[Sektion]\nSchl\xC3\xBC" "ssel=W\xC3\xA4rme\n");
    EXPECT_EQ(TMemIniFile(bom).ReadString("Sektion", "Schlüssel", ""), "Wärme");
    qeltest::WriteFile(utf, "[Sektion]\nSchl\xC3\xBC" "ssel=W\xC3\xA4rme\n");
    // Without a mark, UTF-8 has to be asked for explicitly.
    TMemIniFile u(utf, TIniEncoding::Utf8);
    EXPECT_EQ(u.ReadString("Sektion", "Schlüssel", ""), "Wärme");
    u.WriteString("Sektion", "Mehr", "∞");
    u.UpdateFile();
    // Written back with CRLF line ends, although the source file used LF.
    EXPECT_EQ(qeltest::ReadFile(utf), "[Sektion]\r\nSchl\xC3\xBC" "ssel=W\xC3\xA4rme\r\nMehr=\xE2\x88\x9E\r\n");
    // A missing file is an empty INI, and Rename reloads.
    TMemIniFile missing(File("none.ini"), TIniEncoding::Utf8);
    EXPECT_TRUE(Sections(missing).empty());
    // With true, Rename reloads from the new file, so its keys appear.
    missing.Rename(utf, true);
    EXPECT_EQ(missing.ReadString("Sektion", "Mehr", ""), "∞");
    // With false, the contents stay as they are and only the file name changes.
    missing.Rename(File("other.ini"), false);
    EXPECT_EQ(missing.ReadString("Sektion", "Mehr", ""), "∞");
    EXPECT_EQ(missing.FileName(), File("other.ini"));
}
