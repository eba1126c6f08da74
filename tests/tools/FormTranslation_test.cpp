// Tests of window translation on real forms: a language file changes the captions of open forms,
// Reload and UseDefaultLanguage put the design-time texts back, general forms read the general
// file, and SaveToFile writes each window's texts to its file.
#include "tools/FormTranslation.h"

#include <algorithm>
#include <memory>

#include "platform/IniFiles.h"
#include "platform/Prefix.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools_Folders.h"

using namespace qel;

namespace {

// Builds a form with German design texts and one control of each translated kind. DoCreate runs
// only after every control exists.
class TSettingsForm : public TForm {
public:
    explicit TSettingsForm(const std::string& name = "Form9") : TForm(nullptr) {
        SetName(name);
        SetCaption("Einstellungen");
        Label1 = Add<TLabel>("Label1", "Name:");
        Button1 = Add<TButton>("Button1", "Übernehmen");
        Button1->SetHint("Speichert die Angaben");
        Edit1 = Add<TEdit>("Edit1", "Benutzerdaten");
        RadioGroup1 = Add<TRadioGroup>("RadioGroup1", "Auswahl");
        RadioGroup1->Items().Add("Eins");
        RadioGroup1->Items().Add("Zwei");
        ComboBox1 = Add<TComboBox>("ComboBox1", "");
        ComboBox1->Items().Add("Klein");
        Panel1 = Add<TPanel>("Panel1", "");
        // Label2 is owned by the form but placed on the panel. Its key in the language file is
        // still Label2.Caption under the form's section.
        Label2 = new TLabel(this);  // on the panel
        Label2->SetName("Label2");
        Label2->SetParent(Panel1);
        Label2->SetCaption("Innen");
        ListView1 = Add<TListView>("ListView1", "");
        ListView1->AddColumn("Datei", 100);
        ListView1->AddColumn("Größe", 60);
        DoCreate();
    }
    template <class C>
    C* Add(const char* name, const char* caption) {
        auto* c = new C(this);
        c->SetName(name);
        c->SetParent(this);
        c->SetCaption(caption);
        return c;
    }
    TLabel *Label1, *Label2;
    TButton* Button1;
    TEdit* Edit1;
    TRadioGroup* RadioGroup1;
    TComboBox* ComboBox1;
    TPanel* Panel1;
    TListView* ListView1;
};

// LANG is set to German, and LC_ALL and LC_MESSAGES are removed because either would take
// precedence over LANG. Under this setting the default language is reported as "Deutsch".
class FormTranslationTest : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        platform::InitPrefix();
        ResetInstallPathState();
        setenv("LANG", "de_DE.UTF-8", 1);
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
    }
    std::string Lang(const std::string& name) { return tmp + "/" + name; }
    void WriteLang(const std::string& name, const std::string& utf8) {
        // Language files are stored in CP-1252, so the UTF-8 text in the test is converted before
        // it is written.
        qeltest::WriteFile(Lang(name), platform::Utf8ToCp1252(utf8));
    }
    static void ExpectDesignTexts(TSettingsForm& f) {
        EXPECT_EQ(f.Caption(), "Einstellungen");
        EXPECT_EQ(f.Label1->Caption(), "Name:");
        EXPECT_EQ(f.Label2->Caption(), "Innen");
        EXPECT_EQ(f.Button1->Caption(), "Übernehmen");
        EXPECT_EQ(f.Button1->Hint(), "Speichert die Angaben");
        EXPECT_EQ(f.RadioGroup1->Items()[1], "Zwei");
        EXPECT_EQ(f.ComboBox1->Items()[0], "Klein");
        // The column is found by its identity 1 through ColumnPositionOf, so this check still
        // holds after the columns are reordered.
        EXPECT_EQ(f.ListView1->Column(f.ListView1->ColumnPositionOf(1)).Caption, "Größe");
    }
};

// The last three keys name things that cannot be translated: the user's edit text, a component
// that does not exist and an item index out of range. Loading skips them and still succeeds.
const char* kEnglish =
    "[MLStrings]\r\n"
    "0x1=One\r\n"
    "[Form9]\r\n"
    "Form9.Caption=Settings\r\n"
    "Label1.Caption=Name (English):\r\n"
    "Label2.Caption=Inside\r\n"
    "Button1.Caption=Apply\r\n"
    "Button1.Hint=Stores the settings\r\n"
    "RadioGroup1.Item1=Two\r\n"
    "ComboBox1.Item0=Small\r\n"
    "ListView1.Column1=Size\r\n"
    "Edit1.Caption=overwritten\r\n"
    "Nothing.Caption=x\r\n"
    "RadioGroup1.Item7=x\r\n";

TEST_F(FormTranslationTest, HookIsInstalledWithTheLibrary) {
    // The hook is already in place without any call made by the test.
    EXPECT_EQ(TMultiLang::WindowsHook(), &FormTranslation());
}

TEST_F(FormTranslationTest, LanguageFileTranslatesOpenFormsAndReloadRestoresThem) {
    TMultiLang m;
    TSettingsForm f;
    // After the move, a column's position differs from its identity, and ListView1.Column1
    // addresses identity 1.
    f.ListView1->MoveColumn(1, 0);  // the user reordered the columns
    WriteLang("English.lng", kEnglish);
    ASSERT_TRUE(m.LoadFromFile(Lang("English.lng")));
    EXPECT_EQ(m.LanguageName(), "English");
    EXPECT_EQ(f.Caption(), "Settings");
    EXPECT_EQ(f.Label1->Caption(), "Name (English):");
    EXPECT_EQ(f.Label2->Caption(), "Inside");
    EXPECT_EQ(f.Button1->Caption(), "Apply");
    EXPECT_EQ(f.Button1->Hint(), "Stores the settings");
    EXPECT_EQ(f.RadioGroup1->Items()[0], "Eins");
    EXPECT_EQ(f.RadioGroup1->Items()[1], "Two");
    EXPECT_EQ(f.ComboBox1->Items()[0], "Small");
    EXPECT_EQ(f.ListView1->Column(0).Caption, "Size");  // identity 1, now shown first
    EXPECT_EQ(f.ListView1->Column(1).Caption, "Datei");
    EXPECT_EQ(f.Edit1->Text(), "Benutzerdaten");  // the user's data is never translated

    // Reload without a file puts the design texts back. UseDefaultLanguage does the same and
    // reports the default language's name.
    m.Reload();
    ExpectDesignTexts(f);
    ASSERT_TRUE(m.LoadFromFile(Lang("English.lng")));
    EXPECT_EQ(f.Caption(), "Settings");
    m.UseDefaultLanguage();
    EXPECT_EQ(m.LanguageName(), "Deutsch");
    ExpectDesignTexts(f);
}

TEST_F(FormTranslationTest, OnlyTheGivenFormAndFormsCreatedLater) {
    TMultiLang m;
    TSettingsForm f;
    TSettingsForm other("Form10");
    WriteLang("English.lng", std::string(kEnglish) + "[Form10]\r\nForm10.Caption=Other\r\n");
    // The second argument limits translation to that form, so the open form f keeps its German
    // caption.
    ASSERT_TRUE(m.LoadFromFile(Lang("English.lng"), &other));
    EXPECT_EQ(other.Caption(), "Other");
    EXPECT_EQ(f.Caption(), "Einstellungen");

    // A form made after the language was loaded translates itself when it is built.
    auto late = std::make_unique<TSettingsForm>("Form9");
    // TranslateNewForm applies the language that is already loaded. Reload with a form argument
    // restores only that form.
    TranslateNewForm(*late);
    EXPECT_EQ(late->Caption(), "Settings");
    m.Reload(late.get());
    ExpectDesignTexts(*late);
}

// A form named in AddGeneralForm is read from the ".gen.lng" file beside the program file. Its
// section in the program file is ignored, and likewise a program form's section in the general
// file.
TEST_F(FormTranslationTest, GeneralFormsReadTheGeneralFile) {
    TMultiLang m;
    m.AddGeneralForm("GenForm");
    TSettingsForm prog;
    TSettingsForm gen("GenForm");
    WriteLang("English.lng", "[GenForm]\r\nGenForm.Caption=from program file\r\n[Form9]\r\nForm9.Caption=Program\r\n");
    WriteLang("English.gen.lng", "[GenForm]\r\nGenForm.Caption=General\r\n[Form9]\r\nForm9.Caption=wrong file\r\n");
    ASSERT_TRUE(m.LoadFromFile(Lang("English.lng")));
    EXPECT_EQ(gen.Caption(), "General");
    EXPECT_EQ(prog.Caption(), "Program");
    m.Reload();
    EXPECT_EQ(gen.Caption(), "Einstellungen");
    // Only the general file: the program's window stays as it is.
    ASSERT_TRUE(m.LoadFromFile(Lang("English.lng"), nullptr, true));
    EXPECT_EQ(gen.Caption(), "General");
    EXPECT_EQ(prog.Caption(), "Einstellungen");
}

TEST_F(FormTranslationTest, SaveToFileWritesEachWindowToItsFile) {
    TMultiLang m;
    m.AddGeneralForm("GenForm");
    TSettingsForm prog;
    TSettingsForm gen("GenForm");
    TExtMsgForm box(nullptr, mtError, "Text", mbtOK, "Box");
    WriteLang("English.lng", kEnglish);
    ASSERT_TRUE(m.LoadFromFile(Lang("English.lng")));
    m.SaveToFile(Lang("Neu.lng"));
    // Saving writes the design-time texts and leaves the windows with them.
    ExpectDesignTexts(prog);

    // The program file gets sections only for program forms, and the general file only for general
    // forms. The edit's text is written to neither.
    platform::TMemIniFile program(Lang("Neu.lng"));
    platform::TMemIniFile general(Lang("Neu.gen.lng"));
    EXPECT_EQ(program.ReadString("Form9", "Form9.Caption", "?"), "Einstellungen");
    EXPECT_EQ(program.ReadString("Form9", "Button1.Caption", "?"), "Übernehmen");
    EXPECT_EQ(program.ReadString("Form9", "Button1.Hint", "?"), "Speichert die Angaben");
    EXPECT_EQ(program.ReadString("Form9", "RadioGroup1.Item0", "?"), "Eins");
    EXPECT_EQ(program.ReadString("Form9", "ListView1.Column1", "?"), "Größe");
    EXPECT_EQ(program.ReadString("Form9", "Label2.Caption", "?"), "Innen");
    EXPECT_FALSE(program.ValueExists("Form9", "Edit1.Caption"));
    EXPECT_FALSE(program.SectionExists("GenForm"));
    EXPECT_FALSE(program.SectionExists("ExtMsgForm"));  // message windows are not translated
    EXPECT_EQ(general.ReadString("GenForm", "GenForm.Caption", "?"), "Einstellungen");
    EXPECT_FALSE(general.SectionExists("Form9"));

    // The saved language loads back onto the forms.
    WriteLang("Edit.lng", "[Form9]\r\nForm9.Caption=Bearbeitet\r\n");
    ASSERT_TRUE(m.LoadFromFile(Lang("Edit.lng")));
    EXPECT_EQ(prog.Caption(), "Bearbeitet");
    // Neu.lng holds the design texts, so loading it restores them.
    ASSERT_TRUE(m.LoadFromFile(Lang("Neu.lng")));
    ExpectDesignTexts(prog);
}

// SetComponentText refuses an unknown component or property, a key without a property or without a
// name, an item or column index outside the control's range or unusable as an int, Item on a
// control without items, and the edit's text. Names match without regard to case.
TEST_F(FormTranslationTest, KeysThatNameNothingAreRefused) {
    TSettingsForm f;
    TFormTranslation& t = FormTranslation();
    EXPECT_FALSE(t.SetComponentText(&f, "Nothing.Caption", "x"));
    EXPECT_FALSE(t.SetComponentText(&f, "Label1.Font", "x"));
    EXPECT_FALSE(t.SetComponentText(&f, "Label1", "x"));
    EXPECT_FALSE(t.SetComponentText(&f, ".Caption", "x"));
    EXPECT_FALSE(t.SetComponentText(&f, "RadioGroup1.Item2", "x"));
    EXPECT_FALSE(t.SetComponentText(&f, "RadioGroup1.Item-1", "x"));
    EXPECT_FALSE(t.SetComponentText(&f, "RadioGroup1.Item99999999999", "x"));
    EXPECT_FALSE(t.SetComponentText(&f, "ListView1.Column5", "x"));
    EXPECT_FALSE(t.SetComponentText(&f, "Label1.Item0", "x"));
    EXPECT_FALSE(t.SetComponentText(&f, "Edit1.Caption", "x"));
    EXPECT_TRUE(t.SetComponentText(&f, "label1.caption", "klein"));  // names without regard to case
    EXPECT_EQ(f.Label1->Caption(), "klein");
    TExtMsgForm box(nullptr, mtError, "Text", mbtOK, "Box");
    // OpenWindows lists the form exactly once and leaves out the message window.
    std::vector<platform::TComponent*> open = t.OpenWindows();
    EXPECT_EQ(std::count(open.begin(), open.end(), &f), 1);
    EXPECT_EQ(std::count(open.begin(), open.end(), static_cast<platform::TComponent*>(&box)), 0);
}

}  // namespace
