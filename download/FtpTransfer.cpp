// The worker's FTP transfer (DownloadViaFTP). Placeholder until the FTP client is in: an ftp://
// address ends its download with an error, no retry.
#include "download/Download.h"

namespace qel {

void TDownloadThread::DownloadViaFTP() {
    CriticalError = true;
    Log(ltError, Tl("FTP not built yet"));
}

}  // namespace qel
