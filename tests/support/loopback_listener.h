// A TCP listener on 127.0.0.1 for the tests and benchmark of the library,
// the sender and the SDK: it takes connections and reads each to its end,
// every wait bounded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel_test {

class LoopbackListener {
public:
    // Listens on 127.0.0.1, on the given port or, with 0, on a free one.
    explicit LoopbackListener(int port = 0, int backlog = 64);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool listening() const { return listener_ != kNone; }
    int port() const { return port_; }

    // Whether a connection is waiting to be accepted within timeout_ms.
    bool HasWaitingConnection(int timeout_ms);

    // Accepts one connection and reads it until the peer closes. False when
    // no connection came or it did not close within timeout_ms; bytes then
    // holds what did arrive.
    bool ReceiveMessage(std::string* bytes, int timeout_ms = 10000);

    // Ends the listening, so that a later connection to the port is refused.
    void Close();

    // Fills the queue of connections waiting to be accepted with connections
    // of its own. Linux then drops every further attempt to connect unanswered,
    // as a firewall that drops them does: the connecting side waits, retries
    // and in the end gives up. False when the queue did not fill.
    bool StopAnswering();
    // Takes its own connections out of the queue again: an attempt that
    // waits is answered at its next retry.
    void AnswerAgain();

private:
    static constexpr std::uintptr_t kNone = ~std::uintptr_t(0);
    std::uintptr_t listener_ = kNone;
    int port_ = 0;
    std::vector<std::uintptr_t> fillers_;
};

// A loopback port on which nothing listens at the moment of the call.
int UnusedLoopbackPort();

// A measure of the sockets the process holds that changes when one is left
// open: the number of file descriptors; on Windows, where Wine gives no
// handle count, the handle value that a new socket gets, since the next
// handle takes the slot that the last one closed left free.
long SocketHandleProbe();

}  // namespace ostrel_test
