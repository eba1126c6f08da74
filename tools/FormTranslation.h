// The translation of windows for the multi-language table: which texts of the forms and their
// controls a language file holds, and how they are read and set (the IMultiLangWindows hook of
// ml(), installed when the library is loaded).
//
// Texts of a window, keyed component name + "." + property:
// - the form itself: Caption and Hint under the form's name;
// - labels, buttons (also speed buttons), check boxes, radio groups, group boxes, panels (also the
//   pages of a notebook): Caption; every control: Hint. Edits, memos, combo boxes and the folder
//   lists hold the user's data, so their text is never translated;
// - radio groups and combo boxes: "Item" + index (0-based) per item;
// - list views: "Column" + the column's identity (its position when the view was built, kept
//   when the user reorders the columns) per column caption.
// Empty captions and hints are not listed (nothing to translate), but a language file may set
// them. Components without a name and windows without a name are left out, and so are message
// windows (their texts come from the text table already).
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "skin/Controls.h"
#include "tools/MultiLang.h"

namespace qel {

class TFormTranslation : public IMultiLangWindows {
public:
    // The forms that exist now (ScreenForms), except message windows and unnamed forms.
    std::vector<platform::TComponent*> OpenWindows() override;
    std::vector<std::pair<std::string, std::string>> ComponentTexts(platform::TComponent* window) override;
    bool SetComponentText(platform::TComponent* window, const std::string& key, const std::string& text) override;
};

// The one hook object; InstallFormTranslation makes it ml()'s windows hook. The library does this
// when it is loaded, so programs need not call it (calling it again is harmless).
TFormTranslation& FormTranslation();
void InstallFormTranslation();

// For a form created after a language was loaded: keeps its design-time texts (for Reload) and
// translates it with the language now in use. Form classes call it at the end of their
// construction.
void TranslateNewForm(TForm& form);

}  // namespace qel
