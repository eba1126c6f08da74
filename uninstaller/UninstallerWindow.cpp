// TUninstForm: the uninstaller's window and the course of one uninstallation (see UninstallerWindow.h).
#include "uninstaller/UninstallerWindow.h"

#include <exception>
#include <memory>

#include "platform/Application.h"
#include "platform/Classes.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/RunLock.h"
#include "platform/SysUtils.h"
#include "tools/ExtMsg.h"

namespace qel {

TUninstForm* UninstForm = nullptr;

TUninstForm::TUninstForm(TComponent* owner) : TGlobalForm(owner, "UninstForm") {
    SetCaption("QEL Deinstallation");
    BorderStyle = bsSingle;
    Position = poScreenCenter;
    SetClientSize(440, 250);
    Label1 = Place<TLabel>(this, "Label1", {8, 8, 424, 16}, "Bereite die Deinstallation vor...");
    ProgressBar1 = Place<TProgressBar>(this, "ProgressBar1", {8, 30, 424, 17});
    Memo1 = Place<TMemo>(this, "Memo1", {8, 55, 424, 187});
    Memo1->ReadOnly = true;
    Memo1->ScrollBars = TMemo::ssVertical;
    Timer1 = new TTimer(this);
    Timer1->SetName("Timer1");
    Timer1->SetInterval(100);
    Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };
    pd = new TParamDismantler(this, true);
    Created();
}

void TUninstForm::Timer1Timer(TObject*) {
    Timer1->SetEnabled(false);
    try {
        Uninstall();
    } catch (const std::exception& e) {
        ErrMessage(std::string("Die Deinstallation wurde wegen eines Fehlers abgebrochen:\r\n") + e.what());
        ExitStatus = 2;
    }
    RunEnded = true;
    Close();
}

void TUninstForm::Announce(const std::string& text) {
    if (!text.empty()) Memo1->Lines().Add(text);
    platform::Application().ProcessMessages();
}

std::unique_ptr<platform::TLockedFile> TUninstForm::WaitForLock(const std::string& hostFile,
                                                                const std::string& waiting) {
    auto lock = platform::TLockedFile::TryOpen(hostFile);
    if (lock) return lock;
    Label1->SetCaption(waiting + "...");
    Announce(waiting);
    auto& app = platform::Application();
    while (!(lock = platform::TLockedFile::TryOpen(hostFile))) {
        if (app.Terminated()) return nullptr;
        app.HandleMessage(200);
    }
    Label1->SetCaption("Bereite die Deinstallation vor...");
    return lock;
}

namespace {

// The question before an information file that no installed package names is acted on.
std::string UnregisteredQuestion(const std::string& file, const TUndoPlan& plan) {
    std::string q = "Die Deinstallationsdatei " + file + " gehört zu keinem installierten Package. Sie kann "
                    "beschädigt oder von Hand erstellt sein.";
    if (!plan.Outside.empty()) {
        q += "\r\nFolgende Dateien liegen außerhalb der Ordner, die die Installation angelegt hat:";
        for (const std::string& f : plan.Outside) q += "\r\n" + f;
        if (plan.OutsideCount > plan.Outside.size())
            q += "\r\n... und " + std::to_string(plan.OutsideCount - plan.Outside.size()) + " weitere";
    }
    return q + "\r\nSoll trotzdem alles entfernt werden, was sie nennt?";
}

}  // namespace

int TUninstForm::Uninstall() {
    ExitStatus = 2;
    pd->Unlock();  // parses the command line
    // 1. The uninstall information file, read and checked whole before anything is done.
    if (pd->Commands().Count() == 0) {
        ErrMessage("Es wurde keine Deinstallationsdatei angegeben. Das Deinstallationsprogramm wird mit "
                   "der Datei <Paketname>.ui.info aus dem Programmordner aufgerufen.");
        return ExitStatus = 2;
    }
    std::string file = platform::Trim(pd->Commands()[0]);
    if (file.size() >= 2 && file.front() == '"' && file.back() == '"') file = file.substr(1, file.size() - 2);
    if (!platform::FileExists(file)) {
        ErrMessage("Die Deinstallationsdatei " + file + " konnte nicht gefunden werden. Es wurde nichts "
                   "verändert.");
        return ExitStatus = 2;
    }
    // One install or uninstall run of a package at a time: the install runs' lock of the package,
    // taken before the file is read (an update running now rewrites it).
    const std::string package = FindRegisteredPackage(file);
    std::unique_ptr<platform::TLockedFile> packageLock;
    if (!package.empty()) {
        packageLock = platform::TLockedFile::TryOpen(RunJournalFile(package));
        if (!packageLock) {
            if (ExtMessage(mtWarning,
                           "Das Package " + package + " wird gerade von einem anderen Vorgang installiert oder "
                           "deinstalliert. Soll gewartet werden, bis dieser beendet ist?",
                           mbtYes | mbtNo, "Warnung") != mbtYes)
                return ExitStatus = 1;
            packageLock = WaitForLock(RunJournalFile(package),
                                      "Warte auf das Ende des anderen Vorgangs für " + package);
            if (!packageLock) return ExitStatus = 1;
        }
        // A journal that is not empty belongs to an install run of the package that was killed: its
        // changes are undone by the next install run. Uninstalling before that would let that undo
        // bring back files and values of a package no longer installed.
        if (packageLock->Size() > 0) {
            ErrMessage("Eine abgebrochene Installation von " + package + " ist noch nicht rückgängig gemacht. "
                       "Das geschieht beim nächsten Start einer Installation; danach kann " + package +
                       " deinstalliert werden. Es wurde nichts verändert.");
            return ExitStatus = 2;
        }
    }
    TUndoPlan plan;
    TUninstallInfo info;
    try {
        info = PlanUndoFromFile(file, plan);
    } catch (const std::exception& e) {
        ErrMessage("Die Deinstallationsdatei " + file + " konnte nicht gelesen werden (" + e.what() +
                   "). Es wurde nichts verändert.");
        return ExitStatus = 2;
    }
    if (!info.HeaderValid) {
        ErrMessage("Die Datei " + file + " ist keine Deinstallationsdatei. Es wurde nichts verändert.");
        return ExitStatus = 2;
    }
    if (!info.Complete()) {
        ErrMessage("Die Deinstallationsdatei " + file + " ist beschädigt (" + info.Error + ", bei Byte " +
                   platform::IntToStr(info.ErrorOffset) + "). Es wurde nichts verändert.");
        return ExitStatus = 2;
    }
    const std::string name = PackageDisplayName(file);
    if (package.empty() && !WarnMessage(UnregisteredQuestion(file, plan))) {
        // No installed package names this file: it may be damaged or made by hand. Not even
        // AutoUninstall answers this question.
        return ExitStatus = 1;
    }
    SetCaption("Deinstallation von " + name);

    // 2. The questions.
    const bool automatic = pd->IsSwitch("AutoUninstall");
    if (!plan.Question.empty() && !automatic && !WarnMessage(plan.Question)) return ExitStatus = 1;
    if (!automatic && !WarnMessage("Soll " + name + " wirklich mit allen seinen Bestandteilen von diesem "
                                   "Computer entfernt werden?"))
        return ExitStatus = 1;

    // 3. The file to run before anything is removed.
    if (!plan.RunFile.empty()) {
        Label1->SetCaption("Führe " + plan.RunFile + " aus...");
        Announce("Führe " + plan.RunFile + " aus");
        platform::HPROCESS process;
        const intptr_t rc = platform::ShellExecute("open", plan.RunFile, "", "", platform::SW_SHOWNORMAL, &process);
        if (rc <= 32) {
            if (!automatic && !WarnMessage("Die Datei " + plan.RunFile + " konnte nicht ausgeführt werden. "
                                           "Soll die Deinstallation trotzdem fortgesetzt werden?"))
                return ExitStatus = 1;
        } else if (process) {
            auto& app = platform::Application();
            while (platform::WaitForSingleObject(process, 50) == platform::WAIT_TIMEOUT && !app.Terminated())
                app.ProcessMessages();
        }
    }

    // 4. The undo. Which files another package still needs is decided under the prefix's lock of
    // uninstallations, held to the end of the undo: two packages sharing a file, uninstalled at the
    // same time, would otherwise each keep it for the other; install runs hold it shared from their
    // copy step until they are registered, so their files count as needed.
    std::unique_ptr<platform::TLockedFile> sharedLock =
        WaitForLock(SharedFilesLockFile(), "Warte auf das Ende anderer Installationen und Deinstallationen");
    if (!sharedLock) return ExitStatus = 1;
    KeepSharedFiles(plan, PathsOfOtherPackages(file));
    TUninstallView view;
    view.Activity = [this](const std::string& s) {
        Label1->SetCaption(s);
        platform::Application().ProcessMessages();
    };
    view.Step = [this](const std::string& s) { Announce(s); };
    view.Progress = [this](int p) { ProgressBar1->SetPosition(p); };
    const std::vector<std::string> left = ExecuteUndo(plan, file, view);
    // Install runs wait while it is held: not while the final message waits for a person.
    sharedLock.reset();
    NotifyPackageManagers();
    Label1->SetCaption("Deinstallation abgeschlossen.");

    // 5. The final message.
    if (left.empty()) {
        ShowMessage(name + " wurde erfolgreich deinstalliert.");
        return ExitStatus = 0;
    }
    std::string list;
    for (const std::string& s : left) list += "\r\n" + s;
    ExtMessage(mtWarning, name + " wurde deinstalliert, folgende Bestandteile konnten jedoch nicht entfernt "
                          "werden:" + list, mbtOK);
    return ExitStatus = 2;
}

}  // namespace qel
