#include "platform_sockets.h"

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

}  // namespace
}  // namespace ostrel
