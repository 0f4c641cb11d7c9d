// An example program of the SDK run as a user runs it (SEND_PROGRAM, with
// SEND_SCRIPT for an interpreter): a listener on 127.0.0.1, the program as a
// child process, then the bytes that arrived and the exit status.
#include "child_process.h"
#include "tests/support/loopback_listener.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#  include <arpa/inet.h>
#  include <netinet/in.h>
#  include <poll.h>
#  include <sys/socket.h>
#  include <unistd.h>
#endif

namespace {

using ostrel_test::LoopbackListener;
using ostrel_test::UnusedLoopbackPort;
using sdk_test::ChildResult;

ChildResult RunExample(const std::vector<std::string>& arguments)
{
#ifdef SEND_ENVIRONMENT
    // How the example finds the library, as its comment tells users.
    static std::vector<std::string> environment = {SEND_ENVIRONMENT};
    for (std::string& setting : environment)
        putenv(&setting[0]);
#endif
    std::vector<std::string> argv = {SEND_PROGRAM};
#ifdef SEND_SCRIPT
    for (const char* argument : {SEND_SCRIPT})
        argv.push_back(argument);
#endif
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return sdk_test::RunChild(argv);
}

// A text beyond ASCII, as the system's narrow strings carry it: the ANSI code
// page 936 under Wine (GBK), UTF-8 on Linux.
#ifdef _WIN32
const std::string kChinese = "\xB3\xC9\xB9\xA6";
#else
const std::string kChinese = "\xE6\x88\x90\xE5\x8A\x9F";
#endif

TEST(SendExample, SendsTheTextAndOneZeroByteThenClosesAndExitsZero)
{
    struct Case {
        const char* host;
        std::string text;
    };
    const Case cases[] = {
        {"127.0.0.1", "This is a tcp test."},
        {"127.0.0.1", ""},
        {"127.0.0.1", "two  blanks\tand a tab"},
        {"127.0.0.1", kChinese},
        {"localhost", "by name"},
    };
    LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    const std::string port = std::to_string(listener.port());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " [" + c.text + "]");
        ChildResult result = RunExample({c.host, port, c.text});
        ASSERT_TRUE(result.finished) << result.errors;
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_NE(result.output.find("sent to " + std::string(c.host) + ":" + port), std::string::npos)
            << result.output;
        std::string bytes;
        EXPECT_TRUE(listener.ReceiveMessage(&bytes, 5000));
        EXPECT_EQ(bytes, c.text + '\0');
        EXPECT_FALSE(listener.HasWaitingConnection(100)) << "more than one connection";
    }
}

TEST(SendExample, NothingListeningExitsOne)
{
    const std::string port = std::to_string(UnusedLoopbackPort());
    ChildResult result = RunExample({"127.0.0.1", port, "nobody"});
    ASSERT_TRUE(result.finished) << result.errors;
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.errors.find("not sent to 127.0.0.1:" + port), std::string::npos) << result.errors;
    EXPECT_EQ(result.output, "");
}

TEST(SendExample, WrongArgumentsExitTwoWithAUsageLineAndSendNothing)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    const std::string port = std::to_string(listener.port());
    const std::vector<std::string> cases[] = {
        {},
        {"127.0.0.1"},
        {"127.0.0.1", port},
        {"127.0.0.1", port, "text", "one too many"},
        {"127.0.0.1", "", "text"},
        {"127.0.0.1", "port", "text"},
        {"127.0.0.1", port + "x", "text"},
        {"127.0.0.1", "+" + port, "text"},
        {"127.0.0.1", " " + port, "text"},
        {"127.0.0.1", "-1", "text"},
        {"127.0.0.1", "0", "text"},
        {"127.0.0.1", "65536", "text"},
        {"127.0.0.1", "012345", "text"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        std::string shown;
        for (const std::string& argument : arguments)
            shown += "[" + argument + "]";
        SCOPED_TRACE(shown);
        ChildResult result = RunExample(arguments);
        ASSERT_TRUE(result.finished) << result.errors;
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.errors.rfind("usage: send HOST PORT TEXT", 0), 0u) << result.errors;
        EXPECT_EQ(result.output, "");
        EXPECT_FALSE(listener.HasWaitingConnection(0));
    }
}

#ifndef _WIN32
// A peer on 127.0.0.1 that takes one connection, reads a few of its bytes
// and resets it (SO_LINGER 0), with a small receive buffer so that a large
// text is still on its way.
class ResettingPeer {
public:
    ResettingPeer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int small = 4096;
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            listen(listener_, 1) == 0)
            port_ = ntohs(address.sin_port);
        worker_ = std::thread([this] { Serve(); });
    }
    ~ResettingPeer() {
        Finish();
        close(listener_);
    }
    int port() const { return port_; }
    // What it read before the reset, once it has reset (or given up).
    long bytesBeforeReset() {
        Finish();
        return bytes_;
    }

private:
    void Finish() {
        if (worker_.joinable())
            worker_.join();
    }
    void Serve() {
        pollfd waiting = {listener_, POLLIN, 0};
        if (port_ == 0 || poll(&waiting, 1, 30000) != 1)
            return;
        int peer = accept(listener_, nullptr, nullptr);
        pollfd readable = {peer, POLLIN, 0};
        char buffer[1000];
        if (poll(&readable, 1, 30000) == 1)
            bytes_ = static_cast<long>(recv(peer, buffer, sizeof buffer, 0));
        linger reset = {1, 0};
        setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(peer);
    }

    int listener_ = -1;
    int port_ = 0;
    long bytes_ = -1;
    std::thread worker_;
};

// The largest text that one argument can carry on Linux (128 KiB with its zero).
TEST(SendExample, PeerResettingDuringALargeTextCostsNoSignalAndTheProgramAnswers)
{
    ResettingPeer peer;
    ASSERT_NE(peer.port(), 0);
    const std::string port = std::to_string(peer.port());
    ChildResult result = RunExample({"127.0.0.1", port, std::string(128 * 1024 - 1, 'x')});
    ASSERT_TRUE(result.finished) << "ended by a signal or hung: " << result.errors;
    EXPECT_GT(peer.bytesBeforeReset(), 0);
    if (result.exitCode == 0) {
        EXPECT_EQ(result.output, "sent to 127.0.0.1:" + port + "\n");
    } else {
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.errors.find("not sent to 127.0.0.1:" + port), std::string::npos) << result.errors;
    }
}
#endif

}  // namespace
