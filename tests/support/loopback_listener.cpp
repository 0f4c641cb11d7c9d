/*
 * Plays the server side of a TCP conversation on loopback, with select bounding the waits for
 * connections and data. The constructor binds and listens; ReceiveMessage then takes one
 * connection at a time from the queue. StopAnswering fills that queue with client sockets kept in
 * fillers_, and AnswerAgain or Close releases them. Sockets are stored as uintptr_t, with all bits
 * set for none, so that the header needs no socket headers.
 */
#include "tests/support/loopback_listener.h"

#include <chrono>
#include <cstring>

#ifdef _WIN32
#  include <winsock2.h>
#  include <ws2tcpip.h>
#else
#  include <arpa/inet.h>
#  include <dirent.h>
#  include <fcntl.h>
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

Handle ToHandle(std::uintptr_t socket) { return static_cast<Handle>(socket); }

// A listening socket turns readable when a connection waits, a connected one when data or the
// peer's close has arrived, so this serves both.
bool WaitReadable(Handle socket, int timeout_ms)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval timeout;
    // select takes seconds and microseconds apart: 1500 ms becomes 1 s and 500000 us.
    timeout.tv_sec = timeout_ms / 1000;
    timeout.tv_usec = (timeout_ms % 1000) * 1000;
    return select(static_cast<int>(socket) + 1, &readable, nullptr, nullptr, &timeout) > 0;
}

bool WaitWritable(Handle socket, int timeout_ms)
{
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(socket, &writable);
    timeval timeout;
    timeout.tv_sec = timeout_ms / 1000;
    timeout.tv_usec = (timeout_ms % 1000) * 1000;
    return select(static_cast<int>(socket) + 1, nullptr, &writable, nullptr, &timeout) > 0;
}

// A connection to the port that is answered within timeout_ms, or kNone.
std::uintptr_t ConnectWithin(int port, int timeout_ms)
{
    Handle socket = ::socket(AF_INET, SOCK_STREAM, 0);
#ifdef _WIN32
    // Non-blocking, so that connect returns at once and the wait below sets the limit, not the
    // system's own connect timeout.
    u_long non_blocking = 1;
    ioctlsocket(socket, FIONBIO, &non_blocking);
#else
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
#endif
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int error = -1;
    socklen_t length = sizeof error;
    // Writable alone does not prove a connection, since a refused attempt can end the wait too;
    // SO_ERROR must also read 0.
    if (WaitWritable(socket, timeout_ms)
        && getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error == 0)
        return static_cast<std::uintptr_t>(socket);
    CloseHandle(socket);
    // The value of LoopbackListener::kNone, which is private and out of reach here.
    return ~std::uintptr_t(0);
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
    // getsockname writes the bound address back, which is how port 0 turns into the port the
    // system picked.
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(socket, backlog) != 0
        || getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        CloseHandle(socket);
        return;
    }
    // Set only after every step succeeded; otherwise listening() stays false and port() stays 0.
    listener_ = static_cast<std::uintptr_t>(socket);
    port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener()
{
    // The sockets must be closed while Winsock is still up, so this comes before WSACleanup.
    Close();
#ifdef _WIN32
    WSACleanup();
#endif
}

void LoopbackListener::Close()
{
    for (std::uintptr_t filler : fillers_)
        CloseHandle(ToHandle(filler));
    fillers_.clear();
    // Makes a second call harmless, such as the destructor's after a test's own Close. port_ keeps
    // its value, so a test can still try the closed port.
    if (listener_ == kNone)
        return;
    CloseHandle(ToHandle(listener_));
    listener_ = kNone;
}

bool LoopbackListener::StopAnswering()
{
    // The queue is full once attempts go unanswered; a loopback connection
    // is answered in well under the time given. On a busy machine one can
    // still be late, and a queue taken for full then answers the next
    // caller: only two unanswered attempts in a row count.
    const std::size_t most = 1024;
    int unanswered = 0;
    while (listening() && fillers_.size() < most) {
        std::uintptr_t filler = ConnectWithin(port_, 300);
        if (filler == kNone) {
            // Miss, answer, miss, miss counts 1, 0, 1, 2 and stops there. With no filler connected
            // at all, the misses say nothing about a full queue, hence false.
            if (++unanswered == 2)
                return !fillers_.empty();
            continue;
        }
        unanswered = 0;
        fillers_.push_back(filler);
    }
    return false;
}

void LoopbackListener::AnswerAgain()
{
    // Exactly the queue's own connections, which came first: a waiting
    // attempt that is answered meanwhile stays for ReceiveMessage.
    for (std::size_t taken = 0; taken < fillers_.size(); ++taken) {
        // Bounded, so that a filler missing from the queue ends the loop instead of blocking in
        // accept.
        if (!HasWaitingConnection(1000))
            break;
        Handle peer = accept(ToHandle(listener_), nullptr, nullptr);
        if (peer != static_cast<Handle>(kNone))
            CloseHandle(peer);
    }
    // The client ends go last, once their queue entries have been accepted.
    for (std::uintptr_t filler : fillers_)
        CloseHandle(ToHandle(filler));
    fillers_.clear();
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
    // The clock starts anew after the accept, so a call can last nearly twice timeout_ms: up to 10
    // s for the connection and 10 s for its data by default.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    bool closed = false;
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0 || !WaitReadable(peer, left))
            break;
        char chunk[65536];
        int count = static_cast<int>(recv(peer, chunk, sizeof chunk, 0));
        if (count <= 0) {
            // Zero is the peer's orderly close, the only success; an error such as a reset gives
            // false but keeps the bytes read so far.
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
    // The port is read before the listener's destructor frees it. Another program may take it
    // afterwards, and 0 means that listening failed.
    return listener.port();
}

long SocketHandleProbe()
{
#ifdef _WIN32
    // Needs Winsock started by the caller, for instance by a living LoopbackListener.
    SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
    closesocket(probe);
    return static_cast<long>(probe);
#else
    long count = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        // The count includes ".", ".." and the descriptor opendir itself holds, so 4 open files
        // give 7; only the difference between two calls has meaning.
        while (readdir(fds))
            ++count;
        closedir(fds);
    }
    return count;
#endif
}

}  // namespace ostrel_test
