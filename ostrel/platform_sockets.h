// The socket layer of the machine: Winsock on Windows, BSD sockets elsewhere.
#pragma once

#include "text_message.h"

namespace ostrel {

class PlatformSockets : public SocketLayer {
public:
    int Startup() override;
    SocketHandle OpenStream() override;
    std::uint32_t ParseDottedQuad(const char* host) override;
    bool LookUp(const char* host, std::uint32_t* address) override;
    int Connect(SocketHandle socket, const sockaddr_in& address) override;
    std::ptrdiff_t Send(SocketHandle socket, const char* bytes, std::size_t count) override;
    void Close(SocketHandle socket) override;
};

}  // namespace ostrel
