#include "platform_sockets.h"

#include <climits>
#include <cstring>

#ifdef _WIN32
#  include <winsock2.h>
#else
#  include <arpa/inet.h>
#  include <netdb.h>
#  include <sys/socket.h>
#  include <unistd.h>
#endif

namespace ostrel {

#ifdef _WIN32

int PlatformSockets::Startup()
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 0), &data);
}

bool PlatformSockets::LookUp(const char* host, std::uint32_t* address)
{
    // Winsock keeps the entry per thread until the next call on it: copy now.
    hostent* entry = gethostbyname(host);
    if (entry == nullptr || entry->h_addr_list[0] == nullptr)
        return false;
    std::memcpy(address, entry->h_addr_list[0], sizeof *address);
    return true;
}

std::ptrdiff_t PlatformSockets::Send(SocketHandle socket, const char* bytes, std::size_t count)
{
    if (count > INT_MAX)
        return -1;  // more than one send call can take
    return send(static_cast<SOCKET>(socket), bytes, static_cast<int>(count), 0);
}

void PlatformSockets::Close(SocketHandle socket)
{
    closesocket(static_cast<SOCKET>(socket));
}

#else

int PlatformSockets::Startup()
{
    return 0;  // BSD sockets need no start-up
}

bool PlatformSockets::LookUp(const char* host, std::uint32_t* address)
{
    // The reentrant form: calls may come from several threads at once.
    hostent entry;
    hostent* result = nullptr;
    int lookup_error = 0;
    char buffer[16 * 1024];
    gethostbyname_r(host, &entry, buffer, sizeof buffer, &result, &lookup_error);
    if (result == nullptr || result->h_addr_list[0] == nullptr)
        return false;
    std::memcpy(address, result->h_addr_list[0], sizeof *address);
    return true;
}

std::ptrdiff_t PlatformSockets::Send(SocketHandle socket, const char* bytes, std::size_t count)
{
    // A peer that has gone away must cost a failed send, not the process.
    return send(static_cast<int>(socket), bytes, count, MSG_NOSIGNAL);
}

void PlatformSockets::Close(SocketHandle socket)
{
    close(static_cast<int>(socket));
}

#endif

SocketHandle PlatformSockets::OpenStream()
{
    return static_cast<SocketHandle>(socket(AF_INET, SOCK_STREAM, 0));
}

std::uint32_t PlatformSockets::ParseDottedQuad(const char* host)
{
    return inet_addr(host);
}

int PlatformSockets::Connect(SocketHandle socket, const sockaddr_in& address)
{
#ifdef _WIN32
    SOCKET handle = static_cast<SOCKET>(socket);
#else
    int handle = static_cast<int>(socket);
#endif
    return connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

}  // namespace ostrel
