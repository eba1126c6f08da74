// Receiving datagrams on a Unix-domain socket bound to a path: what a message viewer (`qel log`)
// needs to listen where the family's programs send their debug texts.
#pragma once
#include <string>

namespace platform {

class TDatagramReceiver {
public:
    // Binds a datagram socket to the host path (its folder is created). A socket file left by a
    // receiver that is gone is replaced; one where another receiver listens raises Exception, as
    // does any other failure, with a German text.
    explicit TDatagramReceiver(const std::string& hostPath);
    // Closes the socket and removes its file.
    ~TDatagramReceiver();
    TDatagramReceiver(const TDatagramReceiver&) = delete;
    TDatagramReceiver& operator=(const TDatagramReceiver&) = delete;

    // Waits up to timeoutMs (-1: without limit) for one datagram and puts its bytes in `data`.
    // False when none came in time or the wait was interrupted by a signal.
    bool Receive(std::string& data, int timeoutMs);

private:
    int FFd = -1;
    std::string FPath;
};

// Makes SIGINT and SIGTERM set a flag instead of ending the process, and interrupt waits such as
// Receive; StopRequested() tells whether one came.
void CatchStopSignals();
bool StopRequested();

}  // namespace platform
