#include "text_message.h"

#include <cstring>

#ifndef _WIN32
#  include <arpa/inet.h>
#endif

namespace ostrel {

static_assert(sizeof(sockaddr_in) == 16, "the address record is 16 bytes on the wire API");

int SendTextMessage(SocketLayer& sockets, const char* host, int port, const char* text)
{
    // The layer is started on every call and never cleaned up: callers may
    // come at any time from any thread, and the platform keeps the count.
    if (sockets.Startup() != 0)
        return 0;
    if (host == nullptr || text == nullptr)
        return 0;

    SocketHandle socket = sockets.OpenStream();
    if (socket == kInvalidSocket || socket == 0)
        return 0;

    sockaddr_in address;
    std::memset(&address, 0, sizeof address);

    std::uint32_t ip = sockets.ParseDottedQuad(host);
    if (ip == kNoAddress && !sockets.LookUp(host, &ip)) {
        sockets.Close(socket);
        return 0;
    }
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = ip;

    if (sockets.Connect(socket, address) != 0) {
        sockets.Close(socket);
        return 0;
    }

    std::size_t count = std::strlen(text) + 1;
    std::ptrdiff_t sent = sockets.Send(socket, text, count);
    sockets.Close(socket);
    return sent == static_cast<std::ptrdiff_t>(count) ? 1 : 0;
}

}  // namespace ostrel
