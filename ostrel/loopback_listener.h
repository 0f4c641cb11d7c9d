// A TCP listener on 127.0.0.1 for the library's tests and benchmark: it
// takes connections and reads each to its end, every wait bounded.
#pragma once

#include <cstdint>
#include <string>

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

private:
    static constexpr std::uintptr_t kNone = ~std::uintptr_t(0);
    std::uintptr_t listener_ = kNone;
    int port_ = 0;
};

// A loopback port on which nothing listens at the moment of the call.
int UnusedLoopbackPort();

}  // namespace ostrel_test
