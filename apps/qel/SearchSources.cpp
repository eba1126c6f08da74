// Parsing the package-manager commands' search sources, and searching them (see SearchSources.h).
#include "apps/qel/SearchSources.h"

#include "apps/qel/ManagerLists.h"
#include "manager/ManagerWindow.h"
#include "platform/SysUtils.h"

namespace qel {

bool TSearchSourceOptions::Take(const std::vector<std::string>& args, size_t& i) {
    const std::string& a = args[i];
    // Takes args[i] and at most one following value. The options without a value come before the
    // hasValue check, so --network and --all-disks are taken even as the last argument, while a
    // value option given last returns false with i unchanged.
    const bool hasValue = i + 1 < args.size();
    auto add = [&](TSearchSource::TKind kind, bool withValue) {
        TSearchSource s;
        s.kind = kind;
        if (withValue) s.where = args[++i];
        FSources.push_back(s);
        return true;
    };
    auto value = [&](std::string& out) {
        out = args[++i];
        return true;
    };
    // This is computed before anything is added, so it describes the source before this argument.
    // For example, `--network --workgroup A --computer B` takes --workgroup but not --computer,
    // because by then the last network source has a workgroup.
    const bool afterBareNetwork = !FSources.empty() && FSources.back().kind == TSearchSource::network &&
                                  FSources.back().workgroup.empty() && FSources.back().computer.empty();
    if (a == "--network") return add(TSearchSource::network, false);
    // Without FSearchScopes, --all-disks falls through and ends up rejected like any unknown
    // argument.
    if (a == "--all-disks" && FSearchScopes) return add(TSearchSource::disks, false);
    if (!hasValue) return false;
    if (a == "--local") return add(TSearchSource::local, true);
    if (a == "--web") return add(TSearchSource::web, true);
    if (a == "--ftp") return add(TSearchSource::ftp, true);
    // These values are kept once per call, and a repeated option overwrites the earlier value.
    // Sources() then copies them into every FTP source, whether it came before or after them.
    if (a == "--user") return value(FUser);
    if (a == "--password") return value(FPassword);
    if (a == "--port") return value(FPort);
    if (FSearchScopes && afterBareNetwork) {
        if (a == "--workgroup") return value(FSources.back().workgroup);
        if (a == "--computer") return value(FSources.back().computer);
    }
    return false;
}

std::vector<TSearchSource> TSearchSourceOptions::Sources() const {
    std::vector<TSearchSource> out = FSources;
    for (TSearchSource& s : out)
        if (s.kind == TSearchSource::ftp) {
            s.user = FUser;
            s.password = FPassword;
            // No --port gives 21, "2121" gives 2121, and a non-number such as "abc" also falls
            // back to 21 through StrToIntDef.
            s.port = FPort.empty() ? 21 : platform::StrToIntDef(FPort, 21);
        }
    return out;
}

void SearchSources(TForm8& m, const std::vector<TSearchSource>& sources, bool subfolders) {
    for (const TSearchSource& s : sources) {
        switch (s.kind) {
            // The folder goes through ToolPathArgument, so a host path becomes the prefix's
            // Windows path; if that conversion throws, the text is used as given.
            case TSearchSource::local: m.SearchOnLocalPC(ToolPathArgument(s.where), subfolders, false); break;
            case TSearchSource::disks: m.SearchOnLocalPC("<Alle Festplatten>", subfolders, false); break;
            case TSearchSource::web: m.SearchInInternet(s.where, false); break;
            case TSearchSource::ftp: m.SearchInFTPServer(s.where, s.user, s.password, s.port, false); break;
            case TSearchSource::network:
                // A workgroup wins over a computer. With neither set, the whole network is
                // searched and the name passed is empty.
                m.SearchInNetwork(!s.workgroup.empty() ? nwstWorkgroup : !s.computer.empty() ? nwstPC : nwstWhole,
                                  !s.workgroup.empty() ? s.workgroup : s.computer, false);
                break;
        }
    }
}

}  // namespace qel
