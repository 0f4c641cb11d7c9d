// TcpSendString called from code whose default calling convention is
// callee-pops (32-bit, -mrtd): a mismatch would leave the stack off by the
// 12 bytes of the arguments and the process would not survive the return.
#include "tests/support/loopback_listener.h"

#include <gtest/gtest.h>

#include <string>

extern "C" int __cdecl SendFromCalleePopsCode(const char* host, int port, const char* text);

namespace {

TEST(CallingConvention, CalleePopsDefaultCallerStillSends)
{
    ostrel_test::LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    for (const std::string text : {"first", "second"}) {
        ASSERT_EQ(SendFromCalleePopsCode("127.0.0.1", listener.port(), text.c_str()), 1);
        std::string bytes;
        EXPECT_TRUE(listener.ReceiveMessage(&bytes));
        EXPECT_EQ(bytes, text + '\0');
    }
}

}  // namespace
