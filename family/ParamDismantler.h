// TParamDismantler: splits the installer's command line into switches ("/" or "-"), commands
// (plain words, e.g. the package file) and error lines, and reads "#" linked parameter files.
#pragma once
#include <set>
#include <string>
#include <string_view>

#include "platform/Classes.h"

namespace qel {

enum TSpacesInCmds { scDivide = 0, scIgnore = 1, scAutodetect = 2 };

class TParamDismantler : public platform::TComponent {
public:
    TParamDismantler(platform::TComponent* owner, bool locked);
    ~TParamDismantler() override;

    const std::string& Parameters() const { return FParameters; }
    // An empty value rebuilds the text from the process's arguments; both ways parse again.
    void SetParams(std::string_view value);

    platform::TStringList& Switches() { return *FSwitches; }
    platform::TStringList& Commands() { return *FCommands; }
    platform::TStringList& Errors() { return *FErrors; }
    const platform::TStringList& Switches() const { return *FSwitches; }
    const platform::TStringList& Commands() const { return *FCommands; }
    const platform::TStringList& Errors() const { return *FErrors; }

    bool CombinedSwitches() const { return FCombinedSwitches; }
    void SetCmdSw(bool value);
    TSpacesInCmds SpacesInCmds() const { return FSpacesInCmds; }
    void SetSpInCm(TSpacesInCmds value);

    void Dismantle();
    bool IsSwitch(std::string_view name) const;
    void GetSwitch(std::string_view name, std::string_view def, std::string& result) const;
    // Convenience form of GetSwitch returning the result.
    std::string GetSwitch(std::string_view name, std::string_view def = {}) const;
    void Unlock();
    bool GetLockState() const { return FLockCount > 0; }

private:
    void SwFound(const std::string& text);
    void CmdFound(const std::string& text, int lastType);
    void LinkFile(const std::string& fileName);

    std::string FParameters;
    platform::TStringList* FSwitches;
    platform::TStringList* FCommands;
    platform::TStringList* FErrors;
    bool FCombinedSwitches = false;
    TSpacesInCmds FSpacesInCmds = scAutodetect;
    int32_t FLockCount = 0;
    // Linked files being read right now (host paths), so a file that links itself is read once.
    std::set<std::string> FOpenLinks;
};

// The key of a switch entry: the text before the first ":" (all of it without one).
std::string SwitchKey(std::string_view entry);

}  // namespace qel
