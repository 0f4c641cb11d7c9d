// A port field that gives 0 leaves the choice of port to the system: the
// start line names the port chosen, and a sender reaches the service there.

#include "receiver/tests/dialog_fixture.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace receiver_test;

namespace {

// The port the start line names; 0 when the line is no start line.
int PortOfStartLine(const std::string& line)
{
    std::string prefix = StartLine(0);
    prefix.pop_back();
    std::string text = TextOfLine(line, 1);
    if (text.compare(0, prefix.size(), prefix) != 0)
        return 0;
    std::string digits = text.substr(prefix.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::atoi(digits.c_str());
}

TEST_F(ReceiverDialogTest, APortFieldThatGivesZeroLogsThePortTheSystemChose)
{
    for (const char* field : {"0", "abc", "", " +0x554"}) {
        SCOPED_TRACE(std::string("port field '") + field + "'");
        SetUp();  // a fresh dialog and log for each field
        Run([&](HWND dialog) {
            ASSERT_TRUE(Start(dialog, field));
            EXPECT_FALSE(ui::IsEnabled(dialog, IDC_START));
            EXPECT_EQ(ui::ItemText(dialog, IDC_LISTEN_PORT), field);
            int port = PortOfStartLine(LogLine(dialog, 0));
            ASSERT_GT(port, 0) << LogLine(dialog, 0);
            ASSERT_LE(port, 65535);
            EXPECT_EQ(LogLine(dialog, 0), AtFixedTime({StartLine(port)})[0]);

            // The port is the listener's own: a sender's text arrives there.
            ASSERT_TRUE(Send(port, "to the chosen port"));
            ASSERT_TRUE(WaitForLogLines(dialog, 4));
            EXPECT_EQ(LogLines(dialog), AtFixedTime({StartLine(port), kConnected, Data("to the chosen port"),
                                                     kClosed}));
            sockaddr_in local{};
            int length = sizeof local;
            ASSERT_EQ(getsockname(m_dialog->m_sockListen.m_hSocket, reinterpret_cast<sockaddr*>(&local), &length),
                      0);
            EXPECT_EQ(ntohs(local.sin_port), port);

            // Stop closes the listener on that port.
            ASSERT_TRUE(Stop(dialog));
            EXPECT_FALSE(Send(port, "nobody listens"));
        });
    }
}

}  // namespace
