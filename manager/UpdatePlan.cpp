// The installation plan of an update (see UpdatePlan.h).
#include "manager/UpdatePlan.h"

#include "platform/Text.h"
#include "tools/QELTools_Versions.h"

namespace qel {

namespace {

bool SameName(const std::string& a, const std::string& b) { return platform::AnsiSameText(a, b); }

// The record's version text is parsed as a file version, so every comparison below is between
// parsed versions, not strings.
TFileVersion VersionOf(const TAvailPackage& a) { return StrToFileVer(a.pki.Version, false); }

// Step 1: appends the chain of updates that apply from `cur`.
void ContinueChain(TInstallationPlan& plan, const std::string& name, TFileVersion& cur, TFileVersion& best,
                   const std::vector<std::unique_ptr<TAvailPackage>>& updates) {
    // Each pass takes the highest update that still applies. Example: installed 1.0, updates 1.1
    // (min 1.0), 1.3 (min 1.0), 1.4 (min 1.3): pass one takes 1.3, pass two takes 1.4, pass three
    // finds nothing and returns. The loop ends because best only grows.
    for (;;) {
        const TAvailPackage* take = nullptr;
        TFileVersion takeVersion;
        for (const auto& u : updates) {
            if (!SameName(u->pki.Name, name)) continue;
            const TFileVersion v = VersionOf(*u);
            if (CompareFileVersions(v, best) <= 0 || CompareFileVersions(u->MinPreVersion, cur) > 0) continue;
            // The strict comparison keeps the first of equal versions.
            if (!take || CompareFileVersions(v, takeVersion) > 0) {
                take = u.get();
                takeVersion = v;
            }
        }
        if (!take) return;
        plan.push_back(TPlanEntry{*take, true, {}});
        cur = best = takeVersion;
    }
}

}  // namespace

TInstallationPlan ComputeUpdatePlan(const TInstPackage& p, const std::vector<std::unique_ptr<TAvailPackage>>& updates,
                                    const std::vector<std::unique_ptr<TAvailPackage>>& packages) {
    TInstallationPlan plan;
    TFileVersion cur = p.Version, best = p.Version;
    ContinueChain(plan, p.Name, cur, best, updates);
    // Only the first full package newer than the chain's result is taken; it discards the chain
    // and the update chain restarts from its version.
    for (const auto& f : packages) {
        if (!SameName(f->pki.Name, p.Name)) continue;
        const TFileVersion v = VersionOf(*f);
        if (CompareFileVersions(v, best) <= 0) continue;
        plan.clear();
        plan.push_back(TPlanEntry{*f, false, {}});
        cur = best = v;
        ContinueChain(plan, p.Name, cur, best, updates);
        break;
    }
    return plan;
}

std::string PlanFileCaption(const TAvailPackage& pkg) {
    // Example: FTP, DirOrURL "srv/pk" and FileName "a.qel" give "srv/pk/a.qel"; a local "C:\P\"
    // gets no second "\".
    const char sep = (pkg.Location == lcFTP || pkg.Location == lcWWW) ? '/' : '\\';
    std::string dir = pkg.DirOrURL;
    if (dir.empty() || dir.back() != sep) dir += sep;
    return dir + pkg.FileName;
}

std::string ServerFolderName(const std::string& server) {
    std::string s = server;
    if (!s.empty() && s.back() == '/') s.pop_back();
    std::string name;
    for (char c : s) {
        if (c == '/') name += '_';
        else if (std::string_view("\"*:<>?\\|").find(c) == std::string_view::npos) name += c;
    }
    return name;
}

}  // namespace qel
