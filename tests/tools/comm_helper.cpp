// Helper process for the communicator's tests. Modes:
//   shm NAME TEXT       creates/opens block NAME (64 bytes), writes TEXT, says "ready", holds it
//                       until standard input ends
//   xp                  registers a cross-process handle, prints "handle HEX", serves messages
//                       (1: w + l, 2: hangs 10 s, 6: waits 200 ms, returns 6) and reads commands
//                       "send HEX MSG W L" (prints "result DELIVERED VALUE") until input ends
//   comm PRG [single] [minimized]
//                       a communicator instance of program PRG (hex); prints what it receives and
//                       reads commands "fire ID INSTANCE TARGET TEXT" (prints "delivered N") and
//                       "prv TEXT" (prints the private memory's text, writes TEXT) and
//                       "quit"; answers inquiries "int" (4711), "str" ("Hallo Welt"), "empty"
//                       (empty answer), "slow" (never), "hang" (handler blocks 3 s)
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/Application.h"
#include "platform/CrossProcess.h"
#include "platform/SharedMemory.h"
#include "skin/Controls.h"
#include "tools/GlobalCommunication.h"

using namespace platform;

static void Say(const std::string& s) {
    std::string line = s + "\n";
    (void)!::write(1, line.data(), line.size());
}

// Runs the loop, handing each line of standard input to `command`; ends with the input.
static void ServeStdin(const std::function<void(const std::string&)>& command) {
    static std::string buffer;
    WatchFd(0, POLLIN, [command](int fd, short) {
        char b[512];
        ssize_t n = ::read(fd, b, sizeof b);
        if (n <= 0) {
            UnwatchFd(0);
            Application().Terminate();
            return;
        }
        buffer.append(b, size_t(n));
        size_t p;
        while ((p = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, p);
            buffer.erase(0, p + 1);
            command(line);
        }
    });
    Application().Run();
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "shm" && argc >= 4) {
        int err = 0;
        auto m = TSharedMemory::CreateOrOpen(argv[2], 64, &err);
        if (!m) {
            Say("error " + std::to_string(err));
            return 1;
        }
        std::memcpy(m->Data(), argv[3], std::min<size_t>(63, std::strlen(argv[3])));
        Say("ready");
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        return 0;
    }
    if (mode == "xp") {
        HWND w = AllocateHWnd([](uint32_t msg, WPARAM wp, LPARAM lp) -> LRESULT {
            if (msg == 1) return LRESULT(wp) + lp;
            if (msg == 2) ::sleep(10);
            if (msg == 6) {
                Sleep(200);
                return 6;
            }
            return 0;
        });
        XHWND h = AllocateCrossHandle(w);
        char buf[32];
        std::snprintf(buf, sizeof buf, "handle %08X", h);
        Say(buf);
        ServeStdin([](const std::string& line) {
            std::istringstream in(line);
            std::string cmd;
            unsigned target = 0, msg = 0;
            long long wp = 0, lp = 0;
            in >> cmd >> std::hex >> target >> std::dec >> msg >> wp >> lp;
            if (cmd != "send") return;
            LRESULT r = 0;
            const bool ok = SendCrossMessage(target, msg, WPARAM(wp), LPARAM(lp), 5000, &r);
            Say("result " + std::to_string(ok ? 1 : 0) + " " + std::to_string(r));
        });
        return 0;
    }
    if (mode == "comm" && argc >= 3) {
        using namespace qel;
        bool single = false, minimized = false;
        for (int i = 3; i < argc; ++i) {
            single |= std::string(argv[i]) == "single";
            minimized |= std::string(argv[i]) == "minimized";
        }
        auto form = std::make_unique<TForm>(nullptr);  // frees the communicator it owns
        form->OnShow = [](TObject*) { Say("shown"); };
        TGlobalCommunicator* gc = nullptr;
        try {
            gc = new TGlobalCommunicator(form.get());
            gc->SetProgramID(argv[2]);
            gc->SetSingleInstanceApplication(single);
            gc->SetPrivateDataSize(16);
            auto inst = [](const char* what) {
                return [what](TGlobalCommunicator*, int64_t prg, uint32_t instance) {
                    char b[64];
                    std::snprintf(b, sizeof b, "%s %016llX %08X", what, (unsigned long long)prg, instance);
                    Say(b);
                };
            };
            gc->OnInstanceStarting = inst("starting");
            gc->OnInstanceStarted = inst("started");
            gc->OnInstanceTerminating = inst("terminating");
            gc->OnInstanceTerminated = inst("terminated");
            gc->OnEventFired = [](TGlobalCommunicator*, const void* data, const TEventHeader& h) {
                char b[64];
                std::snprintf(b, sizeof b, "event %llX %08X ", (unsigned long long)h.UserDefID, h.SenderInstance);
                Say(b + std::string(static_cast<const char*>(data), h.DataSize));
            };
            gc->OnInquiryFired = [](TGlobalCommunicator* s, const void* data, const TEventHeader& h, uint32_t to,
                                    TFIResult) {
                const std::string q(static_cast<const char*>(data), h.DataSize);
                Say("inquiry " + q);
                if (q == "int") s->SendAnswer(to, int64_t(4711));
                else if (q == "str") s->SendAnswer(to, std::string("Hallo Welt"));
                else if (q == "empty") s->SendEmptyAnswer(to);
                else if (q == "hang") ::sleep(3);  // a handler that does not return in time
            };
            if (minimized) form->SetWindowState(wsMinimized);
            gc->Loaded();
        } catch (const std::exception& e) {
            Say(std::string("error ") + e.what());
            return 3;
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, "handle %08X %d", gc->Handle(), gc->FirstInstance() ? 1 : 0);
        Say(buf);
        ServeStdin([gc](const std::string& line) {
            std::istringstream in(line);
            std::string cmd, text;
            unsigned long long id = 0;
            unsigned instance = 0, target = 0;
            in >> cmd;
            if (cmd == "quit") {
                Application().Terminate();
                return;
            }
            if (cmd == "prv") {  // prints the private memory's text, then writes the given one
                in >> text;
                char* p = static_cast<char*>(gc->PrvData());
                Say("prv " + std::string(p));
                std::strncpy(p, text.c_str(), 15);
                return;
            }
            if (cmd != "fire") return;
            in >> std::hex >> id >> instance >> std::dec >> target >> text;
            const uint32_t n = gc->FireEvent(id, text, instance, TTargetID(target));
            Say("delivered " + std::to_string(n));
        });
        delete gc;
        Say("bye");
        return 0;
    }
    return 2;
}
