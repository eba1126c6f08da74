// The multi-language text table: built-in table, live list, language files and the hook through
// which the forms layer has its windows translated.
#include "tools/MultiLang.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/Paths.h"
#include "platform/Text.h"
#include "tools/QELTools_Folders.h"
#include "tools/QELTools_RWReg.h"

namespace qel {

using platform::TComponent;
using platform::TMemIniFile;

namespace {

const char* const kSection = "MLStrings";
const char* const kLanguageKey = "MultiLang.pas";
constexpr int kMaxGeneralForms = 64;

// The built-in table: registration order kept, last text of a number wins.
struct BuiltInTable {
    std::mutex lock;
    std::vector<std::pair<int, std::string>> entries;
    std::map<int, size_t> index;
    bool generalAdded = false;
};
BuiltInTable& Table() {
    static BuiltInTable t;
    return t;
}

// Adds or replaces one entry; the caller holds the table lock.
void PutEntry(BuiltInTable& t, int n, std::string text) {
    auto it = t.index.find(n);
    if (it != t.index.end()) {
        t.entries[it->second].second = std::move(text);
    } else {
        t.index.emplace(n, t.entries.size());
        t.entries.emplace_back(n, std::move(text));
    }
}

std::vector<std::pair<int, std::string>> TableCopy() {
    auto& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    return t.entries;
}

std::atomic<TMultiLang*> gInstance{nullptr};
std::mutex gInstanceLock;
IMultiLangWindows* gWindows = nullptr;

const char* const kLanguageNames[LanguageNameCount] = {
    "Neutral", "Arabic", "Bulgarian", "Catalan", "Chinese", "Czech", "Dansk", "Deutsch", "Greek",
    "English", "Espanol", "Finnish", "Francais", "Hebrew", "Magyar", "Islenska", "Italiano",
    "Japanese", "Korean", "Dutch", "Norsk", "Polish", "Portuguese", "", "Romanian", "Russian",
    "Hrvatski", "Slovak", "lbanian", "Swedish", "Thai", "Turkish", "Urdu", "Indonesian",
    "Ukrainian", "Belarusian", "Slovenian", "Estonian", "Latvian", "Lithuanian", "", "Farsi",
    "Vietnamese", "Armenian", "Azeri", "Basque", "", "Macedonian", "", "", "", "", "", "",
    "Afrikaans", "Georgian", "Faeroese", "Hindi", "", "", "", "", "Malay", "Kazak", "", "Swahili",
    "", "Uzbek", "Tatar", "Bengali", "Punjabi", "Gujarati", "Oriya", "Tamil", "Telugu", "Kannada",
    "Malayalam", "Assamese", "Marathi", "Sanskrit", "", "", "", "", "", "", "", "Konkani",
    "Manipuri", "Sindhi", "", "", "", "", "", "", "Kashmiri", "Nepali"};

// ISO 639-1 codes of the host's locale names and the Windows primary language identifiers.
struct LangCode {
    const char* code;
    int id;
};
const LangCode kLangCodes[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
    {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0a}, {"fi", 0x0b}, {"fr", 0x0c},
    {"he", 0x0d}, {"hu", 0x0e}, {"is", 0x0f}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12},
    {"nl", 0x13}, {"no", 0x14}, {"nb", 0x14}, {"nn", 0x14}, {"pl", 0x15}, {"pt", 0x16},
    {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1a}, {"sk", 0x1b}, {"sq", 0x1c}, {"sv", 0x1d},
    {"th", 0x1e}, {"tr", 0x1f}, {"ur", 0x20}, {"id", 0x21}, {"uk", 0x22}, {"be", 0x23},
    {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27}, {"fa", 0x29}, {"vi", 0x2a},
    {"hy", 0x2b}, {"az", 0x2c}, {"eu", 0x2d}, {"mk", 0x2f}, {"af", 0x36}, {"ka", 0x37},
    {"fo", 0x38}, {"hi", 0x39}, {"ms", 0x3e}, {"kk", 0x3f}, {"sw", 0x41}, {"uz", 0x43},
    {"tt", 0x44}, {"bn", 0x45}, {"pa", 0x46}, {"gu", 0x47}, {"or", 0x48}, {"ta", 0x49},
    {"te", 0x4a}, {"kn", 0x4b}, {"ml", 0x4c}, {"as", 0x4d}, {"mr", 0x4e}, {"sa", 0x4f},
    {"kok", 0x57}, {"mni", 0x58}, {"sd", 0x59}, {"ks", 0x60}, {"ne", 0x61},
};

}  // namespace

// ---- built-in table ----------------------------------------------------------------------------

void AddConstant(int number, const char* text) {
    std::string s = text ? text : "";
    {
        auto& t = Table();
        std::lock_guard<std::mutex> g(t.lock);
        PutEntry(t, number, s);
    }
    // Not under the instance lock: the object takes its own lock, and a window hook running under
    // that lock may register texts itself.
    if (TMultiLang* m = gInstance.load()) m->ConstantAdded(number, s);
}

void AddConstants(const TMLConst* table, size_t count) {
    for (size_t i = 0; i < count; ++i) AddConstant(table[i].Number, table[i].Text);
}

bool BuiltInText(int number, std::string& out) {
    auto& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.index.find(number);
    if (it == t.index.end()) return false;
    out = t.entries[it->second].second;
    return true;
}

// Defined with the library's texts (Mlconstsgeneral.cpp).
void RegisterGeneralTexts(void (*add)(int, const char*));

void AddGeneralConstants() {
    {
        auto& t = Table();
        std::lock_guard<std::mutex> g(t.lock);
        if (t.generalAdded) return;
        t.generalAdded = true;
    }
    RegisterGeneralTexts(&AddConstant);
}

std::string LanguageName(int primaryLangId) {
    if (primaryLangId < 0 || primaryLangId >= LanguageNameCount) return {};
    return kLanguageNames[primaryLangId];
}

int UserDefaultPrimaryLangId() {
    const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string loc;
    for (const char* v : vars) {
        const char* s = std::getenv(v);
        if (s && *s) {
            loc = s;
            break;
        }
    }
    if (loc.empty() || loc == "C" || loc == "POSIX" || loc.rfind("C.", 0) == 0) return 0x07;
    size_t end = loc.find_first_of("_.@");
    std::string code = platform::LowerCase(loc.substr(0, end));
    for (const auto& c : kLangCodes)
        if (code == c.code) return c.id;
    return 0;
}

// ---- TMultiLang --------------------------------------------------------------------------------

TMultiLang* TMultiLang::Instance() { return gInstance.load(); }

void TMultiLang::SetWindowsHook(IMultiLangWindows* hook) { gWindows = hook; }
IMultiLangWindows* TMultiLang::WindowsHook() { return gWindows; }

TMultiLang::TMultiLang() {
    {
        std::lock_guard<std::mutex> g(gInstanceLock);
        if (gInstance.load()) throw EMultiLangExc("Error: More than one TMultiLang components");
        gInstance.store(this);
    }
    try {
        AddGeneralConstants();
        UseDefaultLanguage(nullptr, false);
        StartLanguage();
    } catch (...) {
        std::lock_guard<std::mutex> g(gInstanceLock);
        gInstance.store(nullptr);
        throw;
    }
}

TMultiLang::~TMultiLang() {
    try {
        StoreLanguage();
    } catch (...) {
        // A registry that cannot be written must not stop the process from ending.
    }
    std::lock_guard<std::mutex> g(gInstanceLock);
    if (gInstance.load() == this) gInstance.store(nullptr);
}

std::string TMultiLang::TextKey(int n) { return platform::Format("0x%x", {n}); }

std::string TMultiLang::GetString(int n) const {
    std::lock_guard<std::recursive_mutex> g(FLock);
    auto it = FStrings.find(n);
    if (it != FStrings.end()) return it->second;
    auto zero = FStrings.find(0);
    std::string fmt = zero != FStrings.end() ? zero->second
                                             : std::string("Missing language string for constant 0x%x and 0x0");
    std::string msg;
    try {
        msg = platform::Format(fmt, {n});
    } catch (const platform::Exception&) {
        // A text 0 that is not a usable pattern must not hide the real error.
        msg = platform::Format("Missing language string for constant 0x%x and 0x0", {n});
    }
    throw EMultiLangExc(msg);
}

void TMultiLang::SetString(int n, std::string_view text) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    FStrings[n] = std::string(text);
}

bool TMultiLang::HasString(int n) const {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return FStrings.count(n) != 0;
}

std::vector<int> TMultiLang::Numbers() const {
    std::lock_guard<std::recursive_mutex> g(FLock);
    std::vector<int> out;
    out.reserve(FStrings.size());
    for (const auto& [n, s] : FStrings) out.push_back(n);
    return out;
}

void TMultiLang::ConstantAdded(int n, const std::string& text) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    std::string value = text;
    const TMemIniFile* ini = n >= FirstGeneralText ? FGeneralFile.get() : FProgramFile.get();
    std::string key = TextKey(n);
    if (ini && ini->ValueExists(kSection, key)) value = ini->ReadString(kSection, key, value);
    FStrings[n] = std::move(value);
}

bool TMultiLang::FileExists(std::string_view fileName) {
    if (fileName.empty()) return false;
    try {
        std::error_code ec;
        return std::filesystem::is_regular_file(platform::ToHostPath(fileName), ec);
    } catch (const platform::Exception&) {
        return false;
    }
}

std::string TMultiLang::GetGeneralFName(std::string_view fileName) {
    std::string ext = platform::ExtractFileExt(fileName);
    std::string base(fileName.substr(0, fileName.size() - ext.size()));
    return base + ".gen" + ext;
}

void TMultiLang::AddGeneralForm(std::string_view name, TFormFactory formClass) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (int(FGeneralForms.size()) >= kMaxGeneralForms) return;
    FGeneralForms.emplace_back(std::string(name), std::move(formClass));
}

bool TMultiLang::IsGeneralForm(std::string_view name) const {
    std::lock_guard<std::recursive_mutex> g(FLock);
    for (const auto& f : FGeneralForms)
        if (platform::SameText(f.first, name)) return true;
    return false;
}

std::vector<TComponent*> TMultiLang::WindowsFor(TComponent* form) const {
    if (form) return {form};
    if (!gWindows) return {};
    return gWindows->OpenWindows();
}

bool TMultiLang::LoadFromFile(std::string_view fileName, TComponent* form, bool generalOnly) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    std::string genName = GetGeneralFName(fileName);
    if (!FileExists(generalOnly ? std::string_view(genName) : fileName)) return false;

    // Both files are read before anything changes, so a file that cannot be read leaves the
    // current language as it was.
    std::unique_ptr<TMemIniFile> program, general;
    if (!generalOnly) program = std::make_unique<TMemIniFile>(fileName);
    if (FileExists(genName)) general = std::make_unique<TMemIniFile>(genName);

    // The name is the file name without folder (Windows or host form) and extension.
    std::string_view bare = fileName.substr(fileName.find_last_of("\\/:") + 1);
    FLanguage = platform::ChangeFileExt(bare, "");
    if (!generalOnly) FProgramFile = std::move(program);
    FGeneralFile = std::move(general);

    for (TComponent* w : WindowsFor(form)) TranslateWindow(w, generalOnly);

    for (auto& [n, text] : FStrings) {
        const TMemIniFile* ini = n >= FirstGeneralText ? FGeneralFile.get()
                                                       : (generalOnly ? nullptr : FProgramFile.get());
        if (!ini) continue;
        std::string key = TextKey(n);
        if (ini->ValueExists(kSection, key)) text = ini->ReadString(kSection, key, text);
    }
    return true;
}

void TMultiLang::TranslateWindow(TComponent* window, bool generalOnly) {
    if (!window) return;
    bool general = IsGeneralForm(window->Name());
    if (general ? !FGeneralFile : (generalOnly || !FProgramFile)) return;
    SaveObjectDefaults(window);
    TranslateComponents(window, window->Name(), general);
}

void TMultiLang::TranslateComponents(TComponent* window, std::string_view section, bool general) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    const TMemIniFile* ini = general ? FGeneralFile.get() : FProgramFile.get();
    if (!window || !ini || !gWindows) return;
    platform::TStringList keys;
    ini->ReadSection(section, keys);
    for (int i = 0; i < keys.Count(); ++i)
        gWindows->SetComponentText(window, keys[i], ini->ReadString(section, keys[i], ""));
}

void TMultiLang::SaveComponents(TComponent* window, TMemIniFile& ini, std::string_view section) {
    if (!window || !gWindows) return;
    for (const auto& [key, text] : gWindows->ComponentTexts(window)) ini.WriteString(section, key, text);
}

void TMultiLang::SaveObjectDefaults(TComponent* window) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (!gWindows) return;
    for (TComponent* w : WindowsFor(window)) {
        if (!w) continue;
        for (const auto& [key, text] : gWindows->ComponentTexts(w))
            FObjectDefaults.emplace(w->Name() + ":" + key, text);
    }
}

void TMultiLang::Update(bool translate) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    SaveObjectDefaults(nullptr);
    if (!translate) return;
    for (TComponent* w : WindowsFor(nullptr)) TranslateWindow(w, false);
}

void TMultiLang::Reload(TComponent* form) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    for (auto& [n, text] : TableCopy()) FStrings[n] = text;
    if (!gWindows) return;
    for (TComponent* w : WindowsFor(form)) {
        if (!w) continue;
        std::string prefix = w->Name() + ":";
        for (auto it = FObjectDefaults.lower_bound(prefix);
             it != FObjectDefaults.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
            gWindows->SetComponentText(w, it->first.substr(prefix.size()), it->second);
    }
}

void TMultiLang::UseDefaultLanguage(TComponent* form, bool updateWindows) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (updateWindows) {
        Reload(form);
    } else {
        for (auto& [n, text] : TableCopy()) FStrings[n] = text;
    }
    FLanguage = "Deutsch";
}

void TMultiLang::SaveToFile(std::string_view fileName) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    std::string genName = GetGeneralFName(fileName);

    // Windows of the general forms, so that their texts are written too.
    std::vector<std::unique_ptr<TComponent>> created;
    if (gWindows) {
        std::vector<TComponent*> open = gWindows->OpenWindows();
        for (const auto& entry : FGeneralForms) {
            // A named variable, not a structured binding: clang 14 cannot capture those.
            const auto& name = entry.first;
            const auto& factory = entry.second;
            if (!factory) continue;
            bool isOpen = std::any_of(open.begin(), open.end(), [&](TComponent* w) {
                return w && platform::SameText(w->Name(), name);
            });
            if (!isOpen) created.emplace_back(factory());
        }
    }
    Reload(nullptr);

    TMemIniFile program, general;
    std::vector<TComponent*> windows = WindowsFor(nullptr);
    for (auto& c : created) windows.push_back(c.get());
    for (TComponent* w : windows) {
        if (!w) continue;
        SaveComponents(w, IsGeneralForm(w->Name()) ? general : program, w->Name());
    }
    for (const auto& [n, text] : FStrings)
        (n >= FirstGeneralText ? general : program).WriteString(kSection, TextKey(n), text);

    // Everything must fit the files' code page before an existing file is touched.
    if (!platform::FitsCp1252(program.GetText()) || !platform::FitsCp1252(general.GetText()))
        throw EMultiLangExc("Der Text enthält Zeichen, die in der Sprachdatei nicht gespeichert werden können: " +
                            std::string(fileName));

    for (const std::string& name : {std::string(fileName), genName}) {
        std::string host = platform::ToHostPath(name);
        std::string backup = platform::ToHostPath(name + ".copy");
        std::error_code ec;
        std::filesystem::remove(backup, ec);
        if (std::filesystem::exists(host, ec)) {
            std::filesystem::rename(host, backup, ec);
            if (ec) throw EMultiLangExc("Kann die Sicherungskopie nicht anlegen: " + name + ".copy");
        }
    }
    program.Rename(fileName, false);
    program.UpdateFile();
    general.Rename(genName, false);
    general.UpdateFile();
}

// Steps 3 to 5 of the creation: the installation folder, then the language recorded for the user,
// else the user's default language.
void TMultiLang::StartLanguage() {
    std::string folder;
    try {
        ReadInstallPathFromReg();
        if (InstallPath != ComponentsNotInstalled) folder = InstallPath;
    } catch (const platform::Exception&) {
        // No configuration folder: no language files, the built-in texts stay in use.
    }
    auto fileOf = [&](const std::string& lang) { return BSA(folder) + lang + ".lng"; };

    std::string lang;
    try {
        TRWReg reg(kLanguageKey);
        lang = reg.R2("Language", "");
    } catch (const platform::Exception&) {
        // Without a registry the built-in texts stay in use.
    }
    FStoredLanguage = lang;
    if (!lang.empty()) {
        if (folder.empty() || !LoadFromFile(fileOf(lang))) lang.clear();
    }
    if (lang.empty()) {
        int id = UserDefaultPrimaryLangId() & 0x3ff;
        if (id > 97) id = 0;
        lang = qel::LanguageName(id);
        if (!folder.empty() && !lang.empty() && FileExists(fileOf(lang))) LoadFromFile(fileOf(lang));
        FLanguage = lang;
    }
}

// Records the language for the next start. Nothing is written when it did not change, and never
// into a prefix whose folder is gone (a process ending after its scratch prefix was removed).
void TMultiLang::StoreLanguage() {
    if (FLanguage == FStoredLanguage) return;
    std::error_code ec;
    if (!std::filesystem::is_directory(platform::PrefixRoot(), ec)) return;
    TRWReg reg(kLanguageKey);
    reg.W("Language", FLanguage);
    FStoredLanguage = FLanguage;
}

// ---- the global object -------------------------------------------------------------------------

TMultiLang& ml() {
    // An object that exists (also one under construction, whose start-up asks for ml()) is the
    // one; otherwise the process's own is made once and destroyed at exit. It is made inside the
    // static's initializer, so statics that its construction brought up (the registry's) are
    // destroyed after it, and its destructor can still record the language.
    if (TMultiLang* m = gInstance.load()) return *m;
    static std::unique_ptr<TMultiLang> owner(new TMultiLang);
    return *owner;
}

}  // namespace qel
