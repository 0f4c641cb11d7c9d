#include "loopback_listener.h"

#include <chrono>
#include <cstring>

#ifdef _WIN32
#  include <winsock2.h>
#  include <ws2tcpip.h>
#else
#  include <arpa/inet.h>
#  include <netinet/in.h>
#  include <sys/select.h>
#  include <sys/socket.h>
#  include <unistd.h>
#endif

namespace ostrel_test {

namespace {

#ifdef _WIN32
using Handle = SOCKET;
void CloseHandle(Handle socket) { closesocket(socket); }
#else
using Handle = int;
void CloseHandle(Handle socket) { close(socket); }
#endif

// kNone has all bits set, so the cast turns it into the value that a failed accept returns: -1, or
// INVALID_SOCKET on Windows.
Handle ToHandle(std::uintptr_t socket) { return static_cast<Handle>(socket); }

// For a listening socket, readable means that a connection waits; for a connected one, that data
// or the peer's close has arrived. A timeout and an error both give false. The time is split for
// timeval: 1500 ms becomes 1 s and 500000 us.
bool WaitReadable(Handle socket, int timeout_ms)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval timeout;
    timeout.tv_sec = timeout_ms / 1000;
    timeout.tv_usec = (timeout_ms % 1000) * 1000;
    return select(static_cast<int>(socket) + 1, &readable, nullptr, nullptr, &timeout) > 0;
}

}  // namespace

LoopbackListener::LoopbackListener(int port, int backlog)
{
#ifdef _WIN32
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return;
#endif
    Handle socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // With port 0 the system picks the port during bind, so getsockname has to read it back before
    // port_ can be set.
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(socket, backlog) != 0
        || getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        CloseHandle(socket);
        return;
    }
    // Set only after every step has succeeded; until then listener_ stays kNone and listening()
    // answers false.
    listener_ = static_cast<std::uintptr_t>(socket);
    port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener()
{
    // The sockets have to be closed while Winsock is still started.
    Close();
#ifdef _WIN32
    WSACleanup();
#endif
}

void LoopbackListener::Close()
{
    if (listener_ == kNone)
        return;
    CloseHandle(ToHandle(listener_));
    listener_ = kNone;
}

bool LoopbackListener::HasWaitingConnection(int timeout_ms)
{
    return listening() && WaitReadable(ToHandle(listener_), timeout_ms);
}

bool LoopbackListener::ReceiveMessage(std::string* bytes, int timeout_ms)
{
    bytes->clear();
    if (!HasWaitingConnection(timeout_ms))
        return false;
    Handle peer = accept(ToHandle(listener_), nullptr, nullptr);
    if (peer == static_cast<Handle>(kNone))
        return false;

    using Clock = std::chrono::steady_clock;
    // The reading has its own time, counted from the accept, so with 10000 ms the whole call can
    // take up to about 20 seconds.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    bool closed = false;
    for (;;) {
        // Worked out anew for each chunk, so a peer that sends a little at a time cannot stretch
        // the wait beyond the deadline.
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0 || !WaitReadable(peer, left))
            break;
        char chunk[65536];
        int count = static_cast<int>(recv(peer, chunk, sizeof chunk, 0));
        if (count <= 0) {
            // Zero from recv is the peer's orderly close; a negative count is an error, such as a
            // reset, and leaves the message incomplete.
            closed = count == 0;
            break;
        }
        bytes->append(chunk, count);
    }
    CloseHandle(peer);
    return closed;
}

int UnusedLoopbackPort()
{
    LoopbackListener listener;
    // The port is read before the listener's destructor frees it. It is 0 if the listening failed.
    return listener.port();
}

}  // namespace ostrel_test
