#include "platform_sockets.h"

#include <climits>
#include <cstring>

#ifdef _WIN32
#  include <winsock2.h>
#else
#  include <arpa/inet.h>
#  include <fcntl.h>
#  include <netdb.h>
#  include <poll.h>
#  include <sys/socket.h>
#  include <unistd.h>

#  include <cerrno>
#  include <chrono>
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

// Made without blocking, so that the wait has a bound; blocking again for the send.
int PlatformSockets::Connect(SocketHandle socket, const sockaddr_in& address)
{
    SOCKET handle = static_cast<SOCKET>(socket);
    u_long non_blocking = 1;
    if (ioctlsocket(handle, FIONBIO, &non_blocking) != 0)
        return -1;
    int result = connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (result != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
        // Windows reports a made connection as writable and a failed one in
        // the exception set; the sets keep only the sockets that are ready.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(handle, &writable);
        FD_SET(handle, &failed);
        timeval bound;
        bound.tv_sec = connect_bound_ms_ / 1000;
        bound.tv_usec = (connect_bound_ms_ % 1000) * 1000;
        bool connected = select(0, nullptr, &writable, &failed, &bound) > 0
                         && failed.fd_count == 0 && writable.fd_count == 1;
        result = connected ? 0 : -1;
    }
    u_long blocking = 0;
    if (ioctlsocket(handle, FIONBIO, &blocking) != 0)
        return -1;
    return result;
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

namespace {

// Waits at most bound_ms for a connection attempt of a non-blocking socket
// to end; true when it ended in a connection.
bool WaitForConnection(int handle, int bound_ms)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bound_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{handle, POLLOUT, 0};
        int ready = poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready > 0)
            break;
        if (ready == 0 || errno != EINTR)
            return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace

// Made without blocking, so that the wait has a bound; blocking again for the send.
int PlatformSockets::Connect(SocketHandle socket, const sockaddr_in& address)
{
    int handle = static_cast<int>(socket);
    int flags = fcntl(handle, F_GETFL);
    if (flags == -1 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) == -1)
        return -1;
    int result = connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (result != 0 && errno == EINPROGRESS)
        result = WaitForConnection(handle, connect_bound_ms_) ? 0 : -1;
    if (fcntl(handle, F_SETFL, flags) == -1)
        return -1;
    return result;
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

}  // namespace ostrel
