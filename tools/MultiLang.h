// The multi-language text table: every user-visible text of the family by number, built-in German
// texts overridden by a pair of language files, and the translation of open windows' captions.
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "platform/Classes.h"
#include "platform/IniFiles.h"
#include "platform/SysUtils.h"

namespace qel {

// The unit's exception class.
class EMultiLangExc : public platform::Exception { using platform::Exception::Exception; };

// Texts numbered from here on belong to the shared library ("general" texts) and live in the
// general language file; lower numbers belong to the program.
constexpr int FirstGeneralText = 10000;

// One entry of a registration table.
struct TMLConst {
    int Number;
    const char* Text;
};

// The process-wide built-in table. Programs register their own texts (below 10000) at start-up;
// a registration after the table object exists also reaches its live list (and the open language
// files, so a program registering late still gets the translation). A number registered twice
// keeps the last text.
void AddConstant(int number, const char* text);
void AddConstants(const TMLConst* table, size_t count);
template <size_t N>
void AddConstants(const TMLConst (&table)[N]) { AddConstants(table, N); }
// Registers the shared library's own texts (10000 and above); safe to call more than once.
void AddGeneralConstants();
// The built-in text of a number, or false when none is registered.
bool BuiltInText(int number, std::string& out);

// The language names by the platform's primary language identifier (0..97); empty for the
// identifiers without a name and for anything out of range.
std::string LanguageName(int primaryLangId);
constexpr int LanguageNameCount = 98;
// The user's default language identifier on this host: from LC_ALL / LC_MESSAGES / LANG
// ("de_DE.UTF-8" -> 0x07). An unset, "C" or "POSIX" locale counts as German (the prefix is set up
// as a German Windows); an unknown language code gives 0 ("Neutral").
int UserDefaultPrimaryLangId();

// What the forms layer supplies so that windows can be translated. Texts of a window are addressed
// by key: component name + "." + property ("Button1.Caption", "Button1.Hint", "RadioGroup1.Item3",
// "ListView1.Column2"); the window's own caption is the window's name + ".Caption".
class IMultiLangWindows {
public:
    virtual ~IMultiLangWindows() = default;
    // The windows that are open now.
    virtual std::vector<platform::TComponent*> OpenWindows() = 0;
    // Every translatable text of the window's components, in a stable order.
    virtual std::vector<std::pair<std::string, std::string>> ComponentTexts(platform::TComponent* window) = 0;
    // Sets one text; false when the key names nothing on the window.
    virtual bool SetComponentText(platform::TComponent* window, const std::string& key,
                                  const std::string& text) = 0;
};

// Creates a window of a registered general form class (the caller frees it).
using TFormFactory = std::function<platform::TComponent*()>;

class TMultiLang {
public:
    // Only one object may exist per process ("Error: More than one TMultiLang components"); it is
    // what ml() returns while it lives. Creation registers the library's texts, builds the live
    // list, reads the installation folder and loads the language recorded in the registry (or the
    // user's default language when none is).
    TMultiLang();
    // Writes the current language name as "Language" under
    // HKEY_CURRENT_USER\Software\QEL\MultiLang.pas.
    ~TMultiLang();
    TMultiLang(const TMultiLang&) = delete;
    TMultiLang& operator=(const TMultiLang&) = delete;

    // The text of N; an unknown number raises EMultiLangExc.
    std::string GetString(int n) const;
    // Replaces the text of N, or adds it.
    void SetString(int n, std::string_view text);
    // True when N has a text.
    bool HasString(int n) const;

    // Loads a language: `fileName` is the program file (L + ".lng"), the general file's name is
    // formed from it. With `generalOnly` only the general file is read (and must exist), else the
    // program file must exist. Windows are translated (only `form` when given). Texts below 10000
    // come from the program file, texts from 10000 from the general file only; keys that are
    // missing keep the current text. False, with nothing changed, when the needed file is missing.
    bool LoadFromFile(std::string_view fileName, platform::TComponent* form = nullptr,
                      bool generalOnly = false);
    // Writes the built-in texts as a language (restoring them first), keeping exactly one ".copy"
    // backup of each file that existed before. Raises (before touching the files) when a text
    // cannot be stored in Windows-1252.
    void SaveToFile(std::string_view fileName);
    // Restores the built-in texts and the windows' design-time texts (only `form` when given).
    void Reload(platform::TComponent* form = nullptr);
    // The same, and the language becomes "Deutsch". With `updateWindows` false only the texts.
    void UseDefaultLanguage(platform::TComponent* form = nullptr, bool updateWindows = true);

    // Windows whose texts live in the general file; more than 64 are ignored.
    void AddGeneralForm(std::string_view name, TFormFactory formClass = nullptr);
    bool IsGeneralForm(std::string_view name) const;
    int GeneralFormCount() const { return int(FGeneralForms.size()); }
    // "X\Deutsch.lng" -> "X\Deutsch.gen.lng".
    static std::string GetGeneralFName(std::string_view fileName);

    // Window texts (through the installed IMultiLangWindows; without one these do nothing).
    void TranslateComponents(platform::TComponent* window, std::string_view section, bool general);
    void SaveComponents(platform::TComponent* window, platform::TMemIniFile& ini, std::string_view section);
    // Keeps the design-time texts of a window (all open windows when none) so that Reload can put
    // them back; a text already kept is not replaced.
    void SaveObjectDefaults(platform::TComponent* window = nullptr);
    // Keeps the defaults of every open window, and with `translate` translates them with the
    // language now loaded.
    void Update(bool translate);
    static void SetWindowsHook(IMultiLangWindows* hook);
    static IMultiLangWindows* WindowsHook();

    const std::string& LanguageName() const { return FLanguage; }
    // The numbers of the live list, ascending.
    std::vector<int> Numbers() const;

    // Key of text N in section "MLStrings": "0x" + lower-case hexadecimal.
    static std::string TextKey(int n);

    // The one object, if it exists (no creation).
    static TMultiLang* Instance();

private:
    friend void AddConstant(int, const char*);
    void ConstantAdded(int n, const std::string& text);
    void StartLanguage();
    void StoreLanguage();
    void TranslateWindow(platform::TComponent* window, bool generalOnly);
    std::vector<platform::TComponent*> WindowsFor(platform::TComponent* form) const;
    static bool FileExists(std::string_view fileName);

    std::unique_ptr<platform::TMemIniFile> FProgramFile;
    std::unique_ptr<platform::TMemIniFile> FGeneralFile;
    std::map<int, std::string> FStrings;  // the live list
    std::string FLanguage;
    std::string FStoredLanguage;  // the registry's "Language" as read or last written
    std::vector<std::pair<std::string, TFormFactory>> FGeneralForms;
    std::map<std::string, std::string> FObjectDefaults;  // "Window:Comp.Prop" -> design-time text
    mutable std::recursive_mutex FLock;
};

// The one text table of the process, created on first use and destroyed at process exit.
TMultiLang& ml();

}  // namespace qel
