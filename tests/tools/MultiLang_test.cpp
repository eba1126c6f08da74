// Tests of the text table: built-in texts, language files (program and general file), saving a
// language with its backups, the registry record of the language and window translation.
#include "tools/MultiLang.h"

#include <filesystem>
#include <map>

#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "tools/QELTools_Folders.h"
#include "tools/QELTools_RWReg.h"

using qel::TMultiLang;

namespace {

// Each test gets a scratch prefix, freshly resolved folders and a German locale. LC_ALL and
// LC_MESSAGES are removed because they would take precedence over LANG.
class MultiLangTest : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        platform::InitPrefix();
        qel::ResetInstallPathState();  // the folders of this test's prefix
        setenv("LANG", "de_DE.UTF-8", 1);
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
    }
    // "<missing>" tells an absent value from one stored empty, as the registry test below relies
    // on.
    static std::string StoredLanguage() {
        qel::TRWReg reg("MultiLang.pas");
        return reg.R2("Language", "<missing>");
    }
    // The language files are written in Windows-1252, as a translator's editor would.
    void WriteLang(const std::string& name, const std::string& utf8) {
        // Files go into the fixture's tmp folder, converted from UTF-8 to Windows-1252.
        qeltest::WriteFile(tmp + "/" + name, platform::Utf8ToCp1252(utf8));
    }
    std::string Lang(const std::string& name) { return tmp + "/" + name; }
};

TEST_F(MultiLangTest, BuiltInTextsWithoutLanguageFiles) {
    TMultiLang m;
    EXPECT_EQ(m.GetString(11001), "Ungültigen Switch gefunden");
    EXPECT_EQ(m.GetString(14043), "Fehler beim Erstellen der Verknüpfung");
    EXPECT_EQ(m.GetString(15041), "dddd, \"den\" d. mmmm yyyy \"um\" hh\":\"nn (s\"s\")");
    EXPECT_EQ(m.GetString(16004), "Ungülgige Positionsangabe: ");
    // ml() returns the object currently alive.
    EXPECT_EQ(&qel::ml(), &m);
}

TEST_F(MultiLangTest, UnknownNumberRaisesWithTextZeroAsPattern) {
    TMultiLang m;
    try {
        m.GetString(0x7abc);
        FAIL() << "no exception";
    } catch (const qel::EMultiLangExc& e) {
        // With no text 0 set, a fixed message names both the missing number and the number of the
        // pattern text, in hex.
        EXPECT_EQ(e.Message, "Missing language string for constant 0x7abc and 0x0");
    }
    // Text 0 serves as a printf-style pattern that receives the missing number, so 42 gives "Text
    // 42 fehlt".
    m.SetString(0, "Text %d fehlt");
    try {
        m.GetString(42);
        FAIL() << "no exception";
    } catch (const qel::EMultiLangExc& e) {
        EXPECT_EQ(e.Message, "Text 42 fehlt");
    }
    // A text 0 that is no usable pattern still gives a message.
    m.SetString(0, "Text %s fehlt");
    EXPECT_THROW(m.GetString(43), qel::EMultiLangExc);
}

// A second object throws in its constructor, and the first one stays registered as the instance.
TEST_F(MultiLangTest, OnlyOneObjectPerProcess) {
    TMultiLang m;
    try {
        TMultiLang second;
        FAIL() << "second object created";
    } catch (const qel::EMultiLangExc& e) {
        EXPECT_EQ(e.Message, "Error: More than one TMultiLang components");
    }
    EXPECT_EQ(TMultiLang::Instance(), &m);
}

TEST_F(MultiLangTest, ProgramTextsRegisteredBeforeAndAfterCreation) {
    // Program texts can be registered before any TMultiLang exists.
    qel::AddConstant(501, "Vorher");
    TMultiLang m;
    EXPECT_EQ(m.GetString(501), "Vorher");
    // 0x1f6 is 502, a number registered only after this file is loaded.
    WriteLang("English.lng", "[MLStrings]\n0x1f6=Afterwards\n");
    ASSERT_TRUE(m.LoadFromFile(Lang("English.lng")));
    // Registered after the language was loaded: the loaded translation applies.
    qel::AddConstant(502, "Nachher");
    // The translation loaded earlier wins over the built-in text supplied later.
    EXPECT_EQ(m.GetString(502), "Afterwards");
    // UseDefaultLanguage returns every text to its built-in form.
    m.UseDefaultLanguage();
    EXPECT_EQ(m.GetString(502), "Nachher");
}

TEST_F(MultiLangTest, PartialLanguageFileChangesOnlyItsKeys) {
    qel::AddConstant(100, "Hallo");
    qel::AddConstant(101, "Welt");
    TMultiLang m;
    // The program file changes 0x64 (100); the general file changes 0x2afa (11002).
    WriteLang("English.lng", "[MLStrings]\n0x64=Hello\n");
    WriteLang("English.gen.lng", "[MLStrings]\n0x2afa=Parameter file %s not found.\n");
    ASSERT_TRUE(m.LoadFromFile(Lang("English.lng")));
    // The language name is the file's base name.
    EXPECT_EQ(m.LanguageName(), "English");
    EXPECT_EQ(m.GetString(100), "Hello");
    // Text 101 is absent from the file, so it keeps its built-in text.
    EXPECT_EQ(m.GetString(101), "Welt");
    EXPECT_EQ(m.GetString(11002), "Parameter file %s not found.");
    EXPECT_EQ(m.GetString(11001), "Ungültigen Switch gefunden");

    // Windows-1252 bytes in the file arrive as UTF-8.
    WriteLang("Francais.lng", "[MLStrings]\n0x65=Préférences\n");
    ASSERT_TRUE(m.LoadFromFile(Lang("Francais.lng")));
    // 0x65 is 101.
    EXPECT_EQ(m.GetString(101), "Préférences");
    EXPECT_EQ(m.GetString(100), "Hello");  // keys missing from the new file keep the current text
}

TEST_F(MultiLangTest, GeneralTextsAreReadFromTheGeneralFileOnly) {
    TMultiLang m;
    // 0x2af9 is 11001, a general text, which is ignored when it appears in the program file.
    WriteLang("English.lng", "[MLStrings]\n0x2af9=Invalid switch\n");
    ASSERT_TRUE(m.LoadFromFile(Lang("English.lng")));
    EXPECT_EQ(m.GetString(11001), "Ungültigen Switch gefunden");
    WriteLang("English.gen.lng", "[MLStrings]\n0x2af9=Invalid switch found\n");
    // The same load now finds English.gen.lng and takes the general text from it.
    ASSERT_TRUE(m.LoadFromFile(Lang("English.lng")));
    EXPECT_EQ(m.GetString(11001), "Invalid switch found");
}

TEST_F(MultiLangTest, MissingFilesChangeNothing) {
    qel::AddConstant(200, "Eins");
    TMultiLang m;
    std::string before = m.LanguageName();
    // A missing file returns false and leaves the language name as it was.
    EXPECT_FALSE(m.LoadFromFile(Lang("Nirgends.lng")));
    EXPECT_EQ(m.LanguageName(), before);
    // General only: the general file must exist, the program file need not.
    WriteLang("Only.lng", "[MLStrings]\n0xc8=One\n");
    // The true argument loads only the general file; Only.gen.lng does not exist, so this fails
    // although Only.lng exists.
    EXPECT_FALSE(m.LoadFromFile(Lang("Only.lng"), nullptr, true));
    EXPECT_EQ(m.GetString(200), "Eins");
    WriteLang("Gen.gen.lng", "[MLStrings]\n0x2af9=Switch!\n0xc8=not here\n");
    // Gen.lng itself is absent. 0xc8 (200) in the general file is ignored because 200 is a program
    // text.
    EXPECT_TRUE(m.LoadFromFile(Lang("Gen.lng"), nullptr, true));
    EXPECT_EQ(m.GetString(11001), "Switch!");
    EXPECT_EQ(m.GetString(200), "Eins");
    EXPECT_EQ(m.LanguageName(), "Gen");
}

TEST_F(MultiLangTest, MalformedLanguageFilesDoNotBreakTheTable) {
    TMultiLang m;
    // The length is given explicitly because the bytes include a zero, which would otherwise end
    // the string early.
    qeltest::WriteFile(tmp + "/Junk.lng", std::string("\x00\xff[MLStrings\n=\n0x2af9\n[\n\x81\x9d=\x01", 23));
    qeltest::WriteFile(tmp + "/Junk.gen.lng", std::string(5000, '['));
    // Loading still reports success, and the built-in texts are unharmed.
    EXPECT_TRUE(m.LoadFromFile(Lang("Junk.lng")));
    EXPECT_EQ(m.GetString(11001), "Ungültigen Switch gefunden");
}

TEST_F(MultiLangTest, SaveToFileWritesBuiltInTextsAndKeepsOneBackup) {
    qel::AddConstant(300, "Speichern");
    TMultiLang m;
    WriteLang("English.lng", "[MLStrings]\n0x12c=Save\n");
    ASSERT_TRUE(m.LoadFromFile(Lang("English.lng")));
    EXPECT_EQ(m.GetString(300), "Save");

    // Saving writes the built-in texts, not the loaded ones, and switches the table back to them.
    m.SaveToFile(Lang("Neu.lng"));
    // The built-in texts are what a new language starts from.
    EXPECT_EQ(m.GetString(300), "Speichern");
    std::string prog = platform::Cp1252ToUtf8(qeltest::ReadFile(Lang("Neu.lng")));
    std::string gen = platform::Cp1252ToUtf8(qeltest::ReadFile(Lang("Neu.gen.lng")));
    // 0x12c (300) is a program text, so it goes only to the program file; 11001 goes only to the
    // general file.
    EXPECT_NE(prog.find("0x12c=Speichern"), std::string::npos);
    EXPECT_EQ(prog.find("0x2af9"), std::string::npos);
    EXPECT_NE(gen.find("0x2af9=Ungültigen Switch gefunden"), std::string::npos);
    EXPECT_EQ(gen.find("0x12c="), std::string::npos);
    // The first save has no earlier file to back up.
    EXPECT_FALSE(qeltest::Exists(Lang("Neu.lng.copy")));

    m.SetString(300, "Zweiter Stand");
    m.SaveToFile(Lang("Neu.lng"));
    // Two further saves still leave exactly one backup per file: the older copy is replaced, not
    // accumulated.
    m.SaveToFile(Lang("Neu.lng"));
    int copies = 0;
    for (auto& e : std::filesystem::directory_iterator(tmp))
        if (e.path().filename().string().find(".copy") != std::string::npos) ++copies;
    EXPECT_EQ(copies, 2);  // one for each of the two files
    EXPECT_TRUE(qeltest::Exists(Lang("Neu.lng.copy")));
    EXPECT_TRUE(qeltest::Exists(Lang("Neu.gen.lng.copy")));

    // The saved files load back.
    m.SetString(300, "anders");
    ASSERT_TRUE(m.LoadFromFile(Lang("Neu.lng")));
    // The file saved earlier held the built-in text, which is what returns on loading.
    EXPECT_EQ(m.GetString(300), "Speichern");
}

TEST_F(MultiLangTest, SaveToFileRefusesTextsOutsideTheCodePageAndKeepsTheOldFile) {
    qel::AddConstant(301, "Grüße");
    TMultiLang m;
    m.SaveToFile(Lang("Alt.lng"));
    std::string before = qeltest::ReadFile(Lang("Alt.lng"));
    // U+2603 has no Windows-1252 byte, so the save must throw and leave the earlier file
    // untouched.
    qel::AddConstant(302, "Snowman \u2603");
    EXPECT_THROW(m.SaveToFile(Lang("Alt.lng")), platform::Exception);
    EXPECT_EQ(qeltest::ReadFile(Lang("Alt.lng")), before);
    qel::AddConstant(302, "Schneemann");  // the table lives as long as the process
    EXPECT_NO_THROW(m.SaveToFile(Lang("Alt.lng")));
}

TEST_F(MultiLangTest, NamesAndGeneralForms) {
    // The general file name replaces ".lng" with ".gen.lng".
    EXPECT_EQ(TMultiLang::GetGeneralFName("C:\\QEL\\Deutsch.lng"), "C:\\QEL\\Deutsch.gen.lng");
    // Keys are lowercase hex with a 0x prefix.
    EXPECT_EQ(TMultiLang::TextKey(11001), "0x2af9");
    EXPECT_EQ(qel::LanguageName(7), "Deutsch");
    EXPECT_EQ(qel::LanguageName(28), "lbanian");
    EXPECT_EQ(qel::LanguageName(97), "Nepali");
    EXPECT_EQ(qel::LanguageName(23), "");
    // Numbers without an entry, or outside the table, give an empty name.
    EXPECT_EQ(qel::LanguageName(98), "");
    TMultiLang m;
    // Only 64 general forms are kept, and names are compared without regard to case, as "FORM63"
    // shows.
    for (int i = 0; i < 70; ++i) m.AddGeneralForm("Form" + std::to_string(i));
    EXPECT_EQ(m.GeneralFormCount(), 64);
    EXPECT_TRUE(m.IsGeneralForm("FORM63"));
    EXPECT_FALSE(m.IsGeneralForm("Form64"));
}

TEST_F(MultiLangTest, LanguageRecordedInTheRegistryIsLoadedAtCreation) {
    qel::AddConstant(400, "Datei");
    {
        TMultiLang m;
        // German user, no language recorded: the default language, nothing to load.
        EXPECT_EQ(m.LanguageName(), "Deutsch");
        EXPECT_EQ(StoredLanguage(), "");  // the default was written when missing
        // The installation folder must exist because the language files are placed there below.
        ASSERT_NE(qel::InstallPath, qel::ComponentsNotInstalled);
    }
    EXPECT_EQ(StoredLanguage(), "Deutsch");  // written at destruction

    std::string folder = platform::ToHostPath(qel::InstallPath);
    // Written directly with CRLF; the text is plain ASCII, so no code page conversion is needed.
    // 0x190 is 400.
    qeltest::WriteFile(folder + "/English.lng", "[MLStrings]\r\n0x190=File\r\n");
    qeltest::WriteFile(folder + "/English.gen.lng", "[MLStrings]\r\n0x2af9=Invalid switch\r\n");
    {
        qel::TRWReg reg("MultiLang.pas");
        reg.W("Language", "English");
    }
    {
        TMultiLang m;
        EXPECT_EQ(m.LanguageName(), "English");
        EXPECT_EQ(m.GetString(400), "File");
        EXPECT_EQ(m.GetString(11001), "Invalid switch");
        // UseDefaultLanguage again switches to the built-in texts.
        m.UseDefaultLanguage();
        EXPECT_EQ(m.GetString(400), "Datei");
    }
    // At destruction the current language is recorded, here the default one.
    EXPECT_EQ(StoredLanguage(), "Deutsch");

    // A recorded language without its file: the name comes from the user's language.
    {
        qel::TRWReg reg("MultiLang.pas");
        reg.W("Language", "Klingonisch");
    }
    // The recorded file does not exist, so the user's language English is used, and English.lng in
    // the installation folder is loaded.
    setenv("LANG", "en_GB.UTF-8", 1);
    {
        TMultiLang m;
        EXPECT_EQ(m.LanguageName(), "English");
        EXPECT_EQ(m.GetString(400), "File");
    }
    EXPECT_EQ(StoredLanguage(), "English");
    setenv("LANG", "xx_XX", 1);
    // A locale with no known language gives 0, while "C" gives 7, the number LanguageName maps to
    // Deutsch.
    EXPECT_EQ(qel::UserDefaultPrimaryLangId(), 0);
    setenv("LANG", "C", 1);
    EXPECT_EQ(qel::UserDefaultPrimaryLangId(), 7);
}

// Windows as the forms layer shows them: a window with named texts.
struct FakeWindow : platform::TComponent {
    // Texts keyed by "Component.Property", as the language file sections use them.
    std::map<std::string, std::string> texts;
};
struct FakeWindows : qel::IMultiLangWindows {
    std::vector<platform::TComponent*> open;
    std::vector<platform::TComponent*> OpenWindows() override { return open; }
    // Copies the window's map into pairs. The static_cast holds because only FakeWindow objects
    // are ever listed in `open`.
    std::vector<std::pair<std::string, std::string>> ComponentTexts(platform::TComponent* w) override {
        auto& t = static_cast<FakeWindow*>(w)->texts;
        return {t.begin(), t.end()};
    }
    bool SetComponentText(platform::TComponent* w, const std::string& key, const std::string& text) override {
        auto& t = static_cast<FakeWindow*>(w)->texts;
        auto it = t.find(key);
        // Unknown keys are refused rather than added, so "Unknown.Caption" from the file changes
        // nothing.
        if (it == t.end()) return false;
        it->second = text;
        return true;
    }
};

TEST_F(MultiLangTest, WindowsAreTranslatedAndRestored) {
    FakeWindow form1, msg;
    form1.SetName("Form1");
    form1.texts = {{"Form1.Caption", "Installation"}, {"Button1.Caption", "&Weiter"}, {"RadioGroup1.Item2", "Nein"}};
    msg.SetName("ExtMsgForm");
    msg.texts = {{"ExtMsgForm.Caption", "Meldung"}};
    FakeWindows hook;
    hook.open = {&form1, &msg};
    // The hook is set before the object is created and cleared only after it is destroyed.
    TMultiLang::SetWindowsHook(&hook);
    {
        TMultiLang m;
        // As a general form, ExtMsgForm takes its texts from the general file, so the program
        // file's section for it is ignored.
        m.AddGeneralForm("ExtMsgForm");
        WriteLang("English.lng",
                  "[Form1]\nButton1.Caption=&Next\nRadioGroup1.Item2=No\nUnknown.Caption=x\n"
                  "[ExtMsgForm]\nExtMsgForm.Caption=from the program file\n");
        WriteLang("English.gen.lng", "[ExtMsgForm]\nExtMsgForm.Caption=Message\n");
        ASSERT_TRUE(m.LoadFromFile(Lang("English.lng")));
        EXPECT_EQ(form1.texts["Button1.Caption"], "&Next");
        EXPECT_EQ(form1.texts["RadioGroup1.Item2"], "No");
        // Form1.Caption is missing from the file, so it keeps its original text.
        EXPECT_EQ(form1.texts["Form1.Caption"], "Installation");
        EXPECT_EQ(msg.texts["ExtMsgForm.Caption"], "Message");

        // Reload restores only the given window's original texts; the other window keeps its
        // translation.
        m.Reload(&form1);
        EXPECT_EQ(form1.texts["Button1.Caption"], "&Weiter");
        EXPECT_EQ(msg.texts["ExtMsgForm.Caption"], "Message");
        m.UseDefaultLanguage();
        EXPECT_EQ(msg.texts["ExtMsgForm.Caption"], "Meldung");

        // Saving writes each window to its file.
        m.SaveToFile(Lang("Vorlage.lng"));
        std::string prog = platform::Cp1252ToUtf8(qeltest::ReadFile(Lang("Vorlage.lng")));
        std::string gen = platform::Cp1252ToUtf8(qeltest::ReadFile(Lang("Vorlage.gen.lng")));
        // Form1 is saved to the program file, while the general form appears only in the general
        // file.
        EXPECT_NE(prog.find("[Form1]"), std::string::npos);
        EXPECT_NE(prog.find("Button1.Caption=&Weiter"), std::string::npos);
        EXPECT_EQ(prog.find("[ExtMsgForm]"), std::string::npos);
        EXPECT_NE(gen.find("ExtMsgForm.Caption=Meldung"), std::string::npos);
    }
    TMultiLang::SetWindowsHook(nullptr);
}

}  // namespace
