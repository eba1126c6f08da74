// TUninstForm: the uninstaller's small window (activity line, progress bar, step log) and the
// course of an uninstallation: argument, check of the file, questions, run file, undo, final box.
//
// Choices made here:
// - The argument is the first command of the line (surrounding double quotes are removed); the
//   switch AutoUninstall answers yes to the package's question, to the confirmation and to the
//   question whether to go on when the file to run on uninstall cannot be started.
// - Every failure before the undo (no argument, missing file, no header, a damaged record) is one
//   error box and status 2 with nothing changed.
// - An information file that no registered package names (damaged, copied, made by hand) is acted
//   on only after a question that says so and names the files lying outside the folders the
//   installation recorded; AutoUninstall does not answer it (unattended it is declined: status 1).
// - One run per package: while an install or uninstall run of the same package goes on, the
//   uninstaller asks whether to wait (unattended: declined, status 1) and waits showing so.
// - A package whose last install run was killed and is not yet undone (its journal is not empty)
//   is not uninstalled (status 2, nothing changed): the next install run undoes that run first.
// - Uninstallations in one prefix decide which files another package still needs one after the
//   other (a lock of the prefix, waited for without a question), so two packages sharing a file and
//   uninstalled at the same time do not both keep it.
// - The window closes itself after the final message.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "family/ParamDismantler.h"
#include "platform/RunLock.h"
#include "skin/Controls.h"
#include "skin/FormBuilder.h"
#include "skin/Timer.h"
#include "uninstaller/Uninstall.h"

namespace qel {

class TUninstForm;
extern TUninstForm* UninstForm;

// TUninstForm: the uninstaller's window.
class TUninstForm : public TGlobalForm<TUninstForm, UninstForm> {
public:
    explicit TUninstForm(TComponent* owner);
    const char* ClassName() const override { return "TUninstForm"; }

    TLabel* Label1;            // the activity line
    TProgressBar* ProgressBar1;
    TMemo* Memo1;              // the step log
    TTimer* Timer1;            // starts the uninstallation on its first tick

    // 0 everything undone, 1 stopped on a question, 2 failed or something was left behind.
    int ExitStatus = 2;
    bool RunEnded = false;

    void Timer1Timer(TObject* sender);
    // The whole uninstallation; returns the status (also kept in ExitStatus).
    int Uninstall();

private:
    void Announce(const std::string& text);
    // Takes the lock file, waiting (and saying so with `waiting`) while another process holds it;
    // nullptr when the program is ending meanwhile.
    std::unique_ptr<platform::TLockedFile> WaitForLock(const std::string& hostFile, const std::string& waiting);
    TParamDismantler* pd = nullptr;
};

}  // namespace qel
