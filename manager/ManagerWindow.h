// TForm8: the package manager window. For now it holds the window itself, the online help
// (ShowHelp) and the entry of an automatic update; the lists, searches and actions come with the
// manager's own work.
#pragma once
#include <cstdint>
#include <string>

#include "skin/Controls.h"
#include "skin/FormBuilder.h"

namespace qel {

class TParamDismantler;

// One file of the help pages the program carries: its name and its zlib stream.
struct TPackedHelpFile {
    const char* Name;
    const uint8_t* Data;
    int Size;
};
// The packed help set, in the order the files are written (generated at build time).
extern const TPackedHelpFile PackedHelpFiles[];
extern const int PackedHelpFileCount;

// The web address the help-error box points to (the deployment's choice).
inline constexpr const char* HelpWebAddress = "https://qel.example.org/hilfe/";

class TForm8;
extern TForm8* Form8;

// TForm8: the package manager window.
class TForm8 : public TGlobalForm<TForm8, Form8> {
public:
    explicit TForm8(TComponent* owner);

    TSpeedButton* SpeedButton2;  // "Fenster schließen"
    TSpeedButton* SpeedButton8;  // "Hilfe"

    // Opens the help pages: installed ones beside the program or in the family's folder, else the
    // packed set written into the temporary folder. Opened through the shell.
    void ShowHelp();
    // Automatic update of one installed program. For now: the manager window, shown modally
    // (not at all with the switch DontShowAPWindow).
    void SearchForUpdates(TParamDismantler* params, const std::string& packageName);
    // Refreshes the installed list. For now: nothing (the lists come with the manager's work).
    void UpdatePackageList();

    void SpeedButton2Click(TObject* sender);
    void SpeedButton8Click(TObject* sender);

    // Where ShowHelp found or wrote the start page last time (empty when it opened nothing).
    std::string LastHelpPage;
};

}  // namespace qel
