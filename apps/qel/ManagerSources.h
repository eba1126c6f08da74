// What `qel install`, `qel upgrade` and `qel uninstall` share: the search sources given on the
// command line (--web URL, --ftp HOST[/PATH] with --user/--password/--port, --local FOLDER,
// --network), a manager window without a screen that searches them one after the other, the
// answers of --yes, and the download progress on standard error.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/qel/ManagerLists.h"
#include "apps/qel/SearchSources.h"
#include "download/Download.h"
#include "installer/InstallerWindow.h"
#include "manager/DownloadWindow.h"
#include "manager/ManagerWindow.h"
#include "manager/UpdatePlan.h"
#include "manager/UpdatePlanDialog.h"
#include "platform/Application.h"
#include "platform/HostFiles.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "platform/Process.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools.h"
#include "ui/console/ConsoleFrontEnd.h"

namespace qel {

// Writes the rules file that --yes gives the started programs: every box answered "Ja" where it
// has that button (the others take the unattended rule).
inline void SaveAnswerRules(const std::string& hostFile) {
    FILE* f = std::fopen(hostFile.c_str(), "w");
    if (!f) return;
    std::fputs("# qel --yes\n.* => Ja\n", f);
    std::fclose(f);
}

struct TToolOptions {
    std::vector<TSearchSource> sources;
    std::vector<std::string> names;  // the arguments that are no option
    bool dryRun = false, yes = false, all = false;
};

// Parses the arguments; false (with a message) on an unknown option or a missing value.
inline bool ParseToolOptions(const std::vector<std::string>& args, TToolOptions& o, const char* command) {
    TSearchSourceOptions sources(false);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (sources.Take(args, i)) continue;
        if (a == "--dry-run") o.dryRun = true;
        else if (a == "--yes") o.yes = true;
        else if (a == "--all") o.all = true;
        else if (!a.empty() && a[0] != '-') o.names.push_back(a);
        else {
            std::fprintf(stderr, "qel %s: unbekannte oder unvollständige Option %s\n", command, a.c_str());
            return false;
        }
    }
    o.sources = sources.Sources();
    return true;
}

// The manager's windows without a screen, searching the sources in order.
class TToolManager {
public:
    explicit TToolManager(const TToolOptions& o) {
        platform::EnsurePrefix();
        // The family's folder: the index files' cache and SelfUpdate lie there.
        ReadInstallPathFromReg();
        if (HideDrive.empty()) HideDrive = "AB";
        ManagerInstallerProgram = BSA(GetWinDir()) + "QELInstaller.exe";
        // The first form is the main form, whose closing ends the loop: one that stays.
        anchor = std::make_unique<TForm>(nullptr);
        m = std::make_unique<TForm8>(nullptr);
        plan = std::make_unique<TForm16>(nullptr);
        window = std::make_unique<TForm10>(nullptr);
        // The programs started for the packages (installer, uninstaller) answer their questions
        // with "Ja" too, unless the caller gave rules of their own.
        const char* rules = std::getenv("QEL_ANSWERS");
        if (o.yes && (!rules || !*rules)) {
            const std::string file = platform::WinToHost(GetTempDir() + "qel-yes-answers.txt");
            qel::SaveAnswerRules(file);
            ::setenv("QEL_ANSWERS", file.c_str(), 1);
        }
        if (o.yes)
            SetScriptedAnswer([](TForm* form, const std::string&) -> std::optional<std::string> {
                if (!form->IsMessageBox()) return std::string("ok");
                for (TButton* b : form->ResultButtons())
                    if (b->Caption() == "OK" || b->Caption() == "&Ja") return b->Caption() == "OK" ? "OK" : "Ja";
                return std::nullopt;
            });
        m->ListInstalledPackages();
        SearchSources(*m, o.sources, true);
        for (const std::string& d : m->DamagedPackages) std::fprintf(stderr, "übersprungen: %s\n", d.c_str());
        // From here on the downloads print their log lines (their progress on a terminal).
        m->SetUpDownload1();
        m->Download1->SetMaxRetries(5);
        m->Download1->OnLog = [](TDownloadThread*, TLogType t, const std::string& msg) {
            if (t != ltDebug) std::fprintf(stderr, "%s\n", msg.c_str());
        };
        if (platform::StandardErrorIsTerminal())
            m->Download1->OnProgress = [](TDownloadThread* w, uint32_t, const std::string&, uint64_t cur, uint64_t max,
                                          uint32_t, uint32_t rest, bool& stop) {
                std::string line = FileSizeToStr(int64_t(cur));
                if (max != SizeUnknown && max) line += " von " + FileSizeToStr(int64_t(max)) + " (" +
                                                       std::to_string(cur * 100 / max) + " %)";
                line += "  " + FileSizeToStr(w ? int64_t(w->Speed()) : 0) + "/s  " + std::to_string(rest) + " s";
                std::fprintf(stderr, "\r%-70s", line.c_str());
                stop = Form8 && Form8->WillClose;
            };
    }
    ~TToolManager() {
        SetScriptedAnswer(nullptr);
        window.reset();
        plan.reset();
        m.reset();
        anchor.reset();
    }
    // The installed record named NAME (package name or display name), -1 when none.
    int Installed(const std::string& name) const {
        for (size_t i = 0; i < m->InstPkgs.size(); ++i)
            if (platform::AnsiSameText(m->InstPkgs[i]->Name, name)) return int(i);
        for (size_t i = 0; i < m->InstPkgs.size(); ++i)
            if (platform::AnsiSameText(m->InstPkgs[i]->RealName, name)) return int(i);
        return -1;
    }
    // A plan entry as --dry-run prints it: the package file and its source.
    static std::string PlanLine(const TAvailPackage& a) {
        static const char* const kinds[] = {"lokal", "Netzwerk", "FTP", "Web"};
        return PlanFileCaption(a) + "\t" + kinds[std::min<int>(a.Location, 3)];
    }
    // Waits for the program the last action started; its exit code, -1 when none was started.
    int WaitStarted() {
        if (!m->StartedProcess) return -1;
        while (platform::WaitForSingleObject(m->StartedProcess, 100) == platform::WAIT_TIMEOUT) {
        }
        uint32_t code = 0;
        platform::GetExitCodeProcess(m->StartedProcess, code);
        m->StartedProcess.reset();
        return int(code);
    }

    std::unique_ptr<TForm> anchor;
    std::unique_ptr<TForm8> m;
    std::unique_ptr<TForm16> plan;
    std::unique_ptr<TForm10> window;
};

}  // namespace qel
