// SelfUpdate's front-end for message boxes. SelfUpdate cannot load the Qt front-end (the plug-in
// needs libCommonQELTools.so, which SelfUpdate must do without), so with a display a box is shown
// by the desktop's dialog program: the first of zenity, kdialog and xmessage found on the PATH,
// started as a process and waited for. Without a display, with QEL_UI=console, or when no dialog
// program can be started, the box goes to the console front-end (printed on standard error,
// answered by QEL_ANSWERS or the unattended rule) like the other programs' boxes.
#include "selfupdate/DesktopBox.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/Process.h"
#include "platform/SysUtils.h"
#include "skin/Controls.h"
#include "tools/ExtMsg.h"
#include "ui/console/ConsoleFrontEnd.h"

namespace selfupdate {

namespace {

bool EnvSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

bool DisplayPresent() {
    const char* ui = std::getenv("QEL_UI");
    if (ui && std::string(ui) == "console") return false;
    return EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY");
}

// Shows the box's text with a dialog program and waits; false when none could be started.
bool ShowOnDesktop(qel::TForm* form) {
    const std::string caption = form->Caption().empty() ? form->BoxTypeName() : form->Caption();
    const std::string text = platform::StringReplaceAll(form->BoxText(), "\r\n", "\n");
    const auto* box = dynamic_cast<qel::TExtMsgForm*>(form);
    const bool error = box && box->MsgType() == qel::mtError;
    const std::vector<std::vector<std::string>> programs = {
        {"zenity", error ? "--error" : "--info", "--no-markup", "--title=" + caption, "--text=" + text},
        {"kdialog", "--title", caption, error ? "--error" : "--msgbox", text},
        {"xmessage", "-center", "-buttons", "OK:0", caption + "\n\n" + text},
    };
    for (const auto& argv : programs) {
        platform::HPROCESS p = platform::CreateProcess(platform::ArgvToCommandLine(argv), platform::SW_SHOW);
        if (!p) continue;
        while (platform::WaitForSingleObject(p, 100) == platform::WAIT_TIMEOUT) {
        }
        return true;
    }
    return false;
}

class TDesktopBoxFrontEnd : public qel::IFrontEnd {
public:
    void FormShown(qel::TForm* f) override { qel::ConsoleFrontEnd().FormShown(f); }
    void FormHidden(qel::TForm* f) override { qel::ConsoleFrontEnd().FormHidden(f); }
    void FormDestroyed(qel::TForm* f) override { qel::ConsoleFrontEnd().FormDestroyed(f); }
    void ControlChanged(qel::TControl* c) override { qel::ConsoleFrontEnd().ControlChanged(c); }
    void ModalEnded(qel::TForm* f, int r) override { qel::ConsoleFrontEnd().ModalEnded(f, r); }
    bool EndsProgramWithRun() const override { return true; }
    int DecideModal(qel::TForm* form) override {
        // SelfUpdate's boxes have only OK: shown is answered.
        if (form->IsMessageBox() && DisplayPresent() && ShowOnDesktop(form)) return qel::mrOk;
        return qel::ConsoleFrontEnd().DecideModal(form);
    }
};

}  // namespace

void UseDesktopBoxes() {
    static TDesktopBoxFrontEnd frontEnd;
    qel::SetFrontEnd(&frontEnd);
}

}  // namespace selfupdate
