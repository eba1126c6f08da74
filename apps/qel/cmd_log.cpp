// `qel log`: the message viewer. Listens on the prefix's message-displayer socket, where Log of the
// shared library sends its debug texts, and prints each text as it arrives with the time it came
// in, until Ctrl-C (SIGINT) or SIGTERM ends it (status 0).
//
// - Log appends 35 blanks to every text; they are taken off again (other trailing blanks too).
// - Only one viewer can listen per prefix; a second says so and ends with status 2. A socket file
//   left by a viewer that was killed is taken over.
#include <cstdio>
#include <string>

#include "apps/qel/Commands.h"
#include "platform/DatagramReceiver.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "platform/Regional.h"
#include "tools/ExtMsg.h"

namespace {

int CmdLog(const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "Aufruf: qel log\n");
        return 2;
    }
    try {
        platform::EnsurePrefix();
        const std::string address = qel::MessageDisplayerAddress();
        platform::CatchStopSignals();
        platform::TDatagramReceiver receiver(address);
        std::fprintf(stderr, "Meldungen an %s (Strg+C beendet):\n", address.c_str());
        std::string text;
        while (!platform::StopRequested()) {
            if (!receiver.Receive(text, 500)) continue;  // a signal just before the wait ends it within 0.5 s
            const size_t end = text.find_last_not_of(' ');
            text.erase(end == std::string::npos ? 0 : end + 1);
            const std::string stamp = platform::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", platform::Now());
            std::printf("%s  %s\n", stamp.c_str(), text.c_str());
            std::fflush(stdout);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qel log: %s\n", e.what());
        return 2;
    }
}

}  // namespace

QEL_COMMAND("log", "log   (zeigt, was die Programme mit Log melden, bis Strg+C)", CmdLog);
