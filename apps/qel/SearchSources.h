// The search sources of the package-manager commands (`qel search`, `install`, `upgrade`,
// `uninstall`) as given on the command line, and the manager window's searches over them:
// --local FOLDER, --network, --web URL, --ftp HOST[/PATH] with --user/--password/--port (they
// apply to every --ftp of the call); for `qel search` also --all-disks, and --workgroup NAME or
// --computer NAME right after a bare --network.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace qel {

class TForm8;

struct TSearchSource {
    enum TKind { local, disks, network, web, ftp } kind = web;
    std::string where;               // folder (as given), URL or server
    std::string workgroup, computer; // network: one of them narrows the search
    std::string user, password;      // ftp
    int port = 21;                   // ftp
};

class TSearchSourceOptions {
public:
    // `searchScopes`: --all-disks, --workgroup and --computer are accepted too.
    explicit TSearchSourceOptions(bool searchScopes) : FSearchScopes(searchScopes) {}
    // Takes args[i] when it is a source option with its value, moving i past the value: true.
    // False (i unchanged) for any other argument, or a source option whose value is missing.
    bool Take(const std::vector<std::string>& args, size_t& i);
    // The sources in the order given, the FTP log-in data filled in.
    std::vector<TSearchSource> Sources() const;

private:
    bool FSearchScopes;
    std::vector<TSearchSource> FSources;
    std::string FUser, FPassword, FPort;
};

// Runs the manager window's search of each source, one after the other, so their finds merge as
// they do in the window across refreshes; local searches include subfolders when asked to.
void SearchSources(TForm8& m, const std::vector<TSearchSource>& sources, bool subfolders);

}  // namespace qel
