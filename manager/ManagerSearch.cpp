// TForm8's searches: the common frame, the search dialog's choice, the searches on web and FTP
// servers (their index file), in the network neighbourhood and on this computer, and the folder
// walk.
//
// Choices made here:
// - The all-drives classes skip drives whose link points at the host's root ("/"): they are the
//   host system seen through a drive letter (Z: of every prefix), not a disk of this Windows
//   installation, and walking them would search the whole host. Named on their own ("Z:\"), they
//   are searched like any folder.
// - A folder is entered once per search, whatever path leads to it (links that lead back to a
//   folder above would otherwise make the walk endless).
// - A computer filter matches the computer's name with or without its leading two backslashes.
// - Package files that cannot be read are skipped (CheckFile); when the window is shown, one box
//   at the end of the search names them; without a window they are only logged (the admin tool
//   prints them).
#include <algorithm>
#include <climits>

#include "installer/InstallerWindow.h"
#include "manager/ManagerWindow.h"
#include "manager/SearchDialog.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/Prefix.h"
#include "platform/SysUtils.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools.h"

namespace qel {

namespace {

// The frame every search runs in: "Aktualisieren" disabled, WillClose cleared, UpdatingPkgs set,
// the strip shown; all of it undone however the search ends.
class TSearchFrame {
public:
    TSearchFrame(TForm8& form, bool showProgress) : f(form), progress(showProgress), damaged(form.DamagedPackages.size()) {
        f.SpeedButton4->SetEnabled(false);
        f.WillClose = false;
        f.UpdatingPkgs = true;
        f.SearchedFolders.clear();
        if (progress) {
            f.SetStatus("Initialisiere");
            f.SetHeight(f.Height() + TForm8::StripHeight);
        }
    }
    ~TSearchFrame() {
        f.UpdatingPkgs = false;
        f.SpeedButton4->SetEnabled(true);
        if (progress) f.SetHeight(f.Height() - TForm8::StripHeight);
        f.SearchedFolders.clear();
        f.ListsRefreshed();
        if (f.Showing() && f.DamagedPackages.size() > damaged) {
            std::string list;
            size_t shown = 0;
            for (size_t i = damaged; i < f.DamagedPackages.size() && shown < 10; ++i, ++shown)
                list += "\r\n" + f.DamagedPackages[i];
            if (f.DamagedPackages.size() - damaged > shown) list += "\r\n...";
            try {
                ShowMessage("Die folgenden Packages konnten nicht gelesen werden und wurden übersprungen:" + list);
            } catch (...) {
            }
        }
    }

private:
    TForm8& f;
    bool progress;
    size_t damaged;
};

void Pump() { platform::Application().ProcessMessages(); }

}  // namespace

void TForm8::SetStatus(const std::string& text) { Label1->SetCaption(text); }

std::string TForm8::PackageInfoCacheDir(const std::string& server) {
    std::string s = server;
    if (!s.empty() && s.back() == '/') s.pop_back();
    std::string name;
    for (char c : s) {
        if (c == '/') name += '_';
        else if (std::string_view("\"*:<>?\\|").find(c) == std::string_view::npos) name += c;
    }
    return BSA(InstallPath) + "PackageInfoFiles\\" + name;
}

void TForm8::RunSearchDialog() {
    if (!Form9) return;
    if (Form9->ShowModal() != mrOk) return;
    switch (Form9->RadioGroup1->ItemIndex()) {
        case 0: SearchInInternet(Form9->Edit1->Text(), true); break;
        case 1:
            SearchInFTPServer(Form9->Edit2->Text(), Form9->Edit3->Text(), Form9->Edit4->Text(),
                              platform::StrToIntDef(platform::Trim(Form9->Edit5->Text()), 21), true);
            break;
        case 2:
            SearchInNetwork(TNWSearchType(std::clamp(Form9->RadioGroup2->ItemIndex(), 0, 2)), Form9->Edit6->Text(), true);
            break;
        case 3: SearchOnLocalPC(Form9->ComboBox1->Text(), Form9->CheckBox1->Checked(), true); break;
        default: break;
    }
}

// ---- servers ---------------------------------------------------------------------------------------

void TForm8::SearchInInternet(const std::string& address, bool showProgress) {
    TSearchFrame frame(*this, showProgress);
    const std::string server = ExtractServerName(address);
    SetStatus("Downloade Infos von " + server);
    Pump();
    if (WillClose) return;
    const std::string dir = PackageInfoCacheDir(address);
    platform::ForceDirectories(dir);
    const std::string file = BSA(dir) + "Packages.info";
    if (!DownloadIndexFile(lcWWW, address, "", "", 0, file) || WillClose) return;
    SetStatus("Werte Infos von " + server + " aus");
    Pump();
    if (WillClose) return;
    ReadPackageInfoFile(file, lcWWW, address, "", "", 0);
}

void TForm8::SearchInFTPServer(const std::string& server, const std::string& user, const std::string& password,
                               int32_t port, bool showProgress) {
    TSearchFrame frame(*this, showProgress);
    const std::string name = ExtractServerName(server);
    SetStatus("Downloade Infos von " + name);
    Pump();
    if (WillClose) return;
    const std::string dir = PackageInfoCacheDir(server);
    platform::ForceDirectories(dir);
    const std::string file = BSA(dir) + "Packages.info";
    if (!DownloadIndexFile(lcFTP, server, user, password, port, file) || WillClose) return;
    SetStatus("Werte Infos von " + name + " aus");
    Pump();
    if (WillClose) return;
    ReadPackageInfoFile(file, lcFTP, server, user, password, port);
}

// ---- this computer -----------------------------------------------------------------------------------

void TForm8::SearchOnLocalPC(const std::string& folder, bool subfolders, bool showProgress) {
    TSearchFrame frame(*this, showProgress);
    const bool disks = folder == "<Alle Festplatten>", cds = folder == "<Alle CD-Rom Laufwerke>";
    if (disks || cds) {
        // Drives linked to the host's root are the host itself, not a disk of this installation.
        std::string hostRoot;
        for (auto& [letter, target] : platform::PrefixDrives())
            if (target == "/") hostRoot += letter;
        for (int code = 'A'; code < 'A' + 27; ++code) {
            const char letter = char(code);
            if (HideDrive.find(letter) != std::string::npos || hostRoot.find(letter) != std::string::npos) continue;
            const int drive = code - 'A' + 1;
            const int64_t free = platform::DiskFree(drive);
            const bool take = disks ? free > 0 : (free == 0 && platform::DiskSize(drive) > 0);
            if (!take) continue;
            SearchFiles(std::string(1, letter) + ":\\", true, subfolders);
            if (WillClose) return;
        }
        return;
    }
    if (folder == "<Alle Diskettenlaufwerke>") {
        SearchFiles("A:\\", true, subfolders);
        if (WillClose) return;
        SearchFiles("B:\\", true, subfolders);
        return;
    }
    const bool network = folder.size() >= 2 && folder[0] == '\\' && folder[1] == '\\';
    SearchFiles(BSA(folder), !network, subfolders);
}

void TForm8::SearchFiles(const std::string& folder, bool onThisComputer, bool subfolders) {
    // 1.
    SetStatus("Suche in " + BSN(folder));
    Pump();
    if (WillClose) return;
    const std::string id = platform::FolderIdentity(folder);
    if (!id.empty() && !SearchedFolders.insert(id).second) return;
    // 2. Everything, hidden, system and read-only entries and folders included.
    platform::TSearchRec rec;
    int r = -1;
    try {
        r = platform::FindFirst(folder + "*.*", platform::faAnyFile, rec);
    } catch (const std::exception&) {
        return;  // a folder that cannot be enumerated yields nothing
    }
    struct TCloser {
        platform::TSearchRec& rec;
        bool open;
        ~TCloser() {
            if (open) platform::FindClose(rec);
        }
    } closer{rec, r == 0};
    for (; r == 0; r = platform::FindNext(rec)) {
        if (rec.Name.empty() || rec.Name == "." || rec.Name == "..") continue;
        if (rec.Attr & platform::faDirectory) {
            // 3.
            if (!subfolders) continue;
            SearchFiles(folder + rec.Name + "\\", onThisComputer, true);
            if (WillClose) break;
        } else {
            // 4.
            const int32_t size = rec.Size > INT32_MAX ? INT32_MAX : int32_t(rec.Size);
            CheckFile(folder, rec.Name, size, onThisComputer);
        }
    }
}

// ---- the network neighbourhood -----------------------------------------------------------------

void TForm8::SearchInNetwork(TNWSearchType mode, const std::string& name, bool showProgress) {
    TSearchFrame frame(*this, showProgress);
    platform::TStringList shares;
    int computers = 0;
    SearchNetWork(nullptr, "", "", computers, shares, mode == nwstWorkgroup ? name : "", mode == nwstPC ? name : "");
    for (int i = 0; i < shares.Count() && !WillClose; ++i) SearchFiles(BSA(shares[i]), false, true);
}

void TForm8::SearchNetWork(const platform::TNetResource* container, const std::string& workgroup,
                           const std::string& computer, int& computersFound, platform::TStringList& shares,
                           const std::string& workgroupFilter, const std::string& computerFilter) {
    auto progress = [&] {
        const std::string q = "\"";
        if (workgroup.empty()) SetStatus("Suche Arbeitsgruppen");
        else if (computer.empty())
            SetStatus("Suche Computer in " + q + workgroup + q + " (" + std::to_string(computersFound) +
                      " bisher gefunden)");
        else
            SetStatus("Suche Freigaben von " + q + computer + q + " in " + q + workgroup + q + " (" +
                      std::to_string(shares.Count()) + " bisher gefunden)");
        Pump();
    };
    // 1.
    progress();
    if (WillClose) return;
    // 2., 3. One read of the container's resources.
    std::vector<platform::TNetResource> entries;
    if (!platform::EnumNetResources(container, entries)) return;
    // 4.
    for (const platform::TNetResource& e : entries) {
        switch (e.DisplayType) {
            case platform::RESOURCEDISPLAYTYPE_NETWORK:
                SearchNetWork(&e, "", "", computersFound, shares, workgroupFilter, computerFilter);
                break;
            case platform::RESOURCEDISPLAYTYPE_DOMAIN:
                if (workgroupFilter.empty() || platform::SameText(workgroupFilter, e.RemoteName))
                    SearchNetWork(&e, e.RemoteName, "", computersFound, shares, workgroupFilter, computerFilter);
                break;
            case platform::RESOURCEDISPLAYTYPE_SERVER: {
                const std::string bare = e.RemoteName.substr(std::min<size_t>(2, e.RemoteName.size()));
                if (computerFilter.empty() || platform::SameText(computerFilter, e.RemoteName) ||
                    platform::SameText(computerFilter, bare)) {
                    ++computersFound;
                    SearchNetWork(&e, workgroup, e.RemoteName, computersFound, shares, workgroupFilter, computerFilter);
                }
                break;
            }
            case platform::RESOURCEDISPLAYTYPE_SHARE: shares.Add(e.RemoteName); break;
            default: break;
        }
        progress();
        if (WillClose) return;
    }
}

}  // namespace qel
