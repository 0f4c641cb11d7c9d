// The socket layer of the machine: Winsock on Windows, BSD sockets elsewhere.
#pragma once

#include "text_message.h"

namespace ostrel {

// How long a connection attempt may wait for its answer. A connect in a lab
// takes milliseconds; a receiver whose queue is full for a moment answers one
// of the system's retries (Linux resends an unanswered attempt after 1, 3 and
// 7 s, kernels since 6.5 each second for the first four; Windows after 3 and
// 9 s). Ten seconds waits for those, and gives up long before the system
// would (127 s on Linux, 21 s on Windows) and before a student takes the
// program for hung.
constexpr int kConnectBoundMs = 10000;

class PlatformSockets : public SocketLayer {
public:
    explicit PlatformSockets(int connect_bound_ms = kConnectBoundMs) : connect_bound_ms_(connect_bound_ms) {}

    int Startup() override;
    SocketHandle OpenStream() override;
    std::uint32_t ParseDottedQuad(const char* host) override;
    bool LookUp(const char* host, std::uint32_t* address) override;
    int Connect(SocketHandle socket, const sockaddr_in& address) override;
    std::ptrdiff_t Send(SocketHandle socket, const char* bytes, std::size_t count) override;
    void Close(SocketHandle socket) override;

private:
    int connect_bound_ms_;
};

}  // namespace ostrel
