// The sending of one text message, written against a small socket layer so
// that every path through it can be followed without a network.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#  include <winsock2.h>
#else
#  include <netinet/in.h>
#endif

namespace ostrel {

using SocketHandle = std::uintptr_t;
constexpr SocketHandle kInvalidSocket = ~SocketHandle(0);
constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;  // INADDR_NONE

// The platform calls that a text message needs. Addresses are IPv4, in
// network byte order.
class SocketLayer {
public:
    virtual ~SocketLayer() = default;
    virtual int Startup() = 0;                                  // 0 = started
    virtual SocketHandle OpenStream() = 0;                      // AF_INET, SOCK_STREAM, 0
    virtual std::uint32_t ParseDottedQuad(const char* host) = 0;  // kNoAddress if not one
    virtual bool LookUp(const char* host, std::uint32_t* address) = 0;  // first address
    // 0 = connected; an attempt that is not answered within the layer's
    // bound fails, and the socket blocks again for the send either way.
    virtual int Connect(SocketHandle socket, const sockaddr_in& address) = 0;
    virtual std::ptrdiff_t Send(SocketHandle socket, const char* bytes, std::size_t count) = 0;
    virtual void Close(SocketHandle socket) = 0;
};

// One connection carrying text, its zero byte, then the close: 1 when the
// single send call accepted every byte, else 0.
int SendTextMessage(SocketLayer& sockets, const char* host, int port, const char* text);

}  // namespace ostrel
