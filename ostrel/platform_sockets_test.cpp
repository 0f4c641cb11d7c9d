#include "platform_sockets.h"

#include "tests/support/deadline.h"
#include "tests/support/loopback_listener.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(PlatformSockets, DottedQuadParsesToNetworkOrderAndAllOnesMeansNone)
{
    const struct {
        const char* host;
        std::uint32_t address;
    } cases[] = {
        {"127.0.0.1", 0x0100007Fu},
        {"1.2.3.4", 0x04030201u},
        {"255.255.255.255", kNoAddress},
        {"localhost", kNoAddress},
        {"127.0.0.1x", kNoAddress},
    };
    PlatformSockets sockets;
    ASSERT_EQ(sockets.Startup(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(sockets.ParseDottedQuad(c.host), c.address);
    }
}

TEST(PlatformSockets, LocalhostLooksUpToTheLoopbackAddress)
{
    PlatformSockets sockets;
    ASSERT_EQ(sockets.Startup(), 0);
    std::uint32_t address = 0;
    ASSERT_TRUE(sockets.LookUp("localhost", &address));
    EXPECT_EQ(address, 0x0100007Fu);
}

// The bound is the layer's own: these tests give it a short one.
TEST(PlatformSockets, ConnectThatIsNeverAnsweredGivesUpAtTheBoundAndLeavesNoSocket)
{
    ostrel_test::LoopbackListener listener(0, 1);
    ASSERT_TRUE(listener.listening());
    ASSERT_TRUE(listener.StopAnswering());
    // Two waits of 300 ms take 600 ms, which leaves 1700 ms of the deadline to spare.
    PlatformSockets sockets(300);
    ostrel_test::Deadline deadline(2300, "two connects with a bound of 300 ms");
    // The first wait for a connection takes handles of the socket layer's own that stay.
    EXPECT_EQ(SendTextMessage(sockets, "127.0.0.1", listener.port(), "warm up"), 0);
    long before = ostrel_test::SocketHandleProbe();
    EXPECT_EQ(SendTextMessage(sockets, "127.0.0.1", listener.port(), "never answered"), 0);
    EXPECT_EQ(ostrel_test::SocketHandleProbe(), before);
}

TEST(PlatformSockets, RefusedConnectGivesZeroAtOnceHoweverLongTheBound)
{
    // With a bound far above the deadline, only a refusal that ends the wait early can pass.
    PlatformSockets sockets(120000);
    ostrel_test::Deadline deadline(5000, "a refused connect with a bound of two minutes");
    EXPECT_EQ(SendTextMessage(sockets, "127.0.0.1", ostrel_test::UnusedLoopbackPort(), "refused"), 0);
}

}  // namespace
}  // namespace ostrel
