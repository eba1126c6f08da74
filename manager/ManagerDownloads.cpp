// TForm8's downloads: the index files of web and FTP servers. They come with the manager's
// download window and the download component; until then no index file is fetched, and a search
// on a server ends without records.
#include "manager/ManagerWindow.h"

namespace qel {

bool TForm8::DownloadIndexFile(TLocation, const std::string&, const std::string&, const std::string&, int32_t,
                               const std::string&) {
    return false;
}

}  // namespace qel
