// A newer connection and the held one: the held one's grace while it has
// sent nothing, and an accept that fails, which changes nothing.

#include "receiver/tests/dialog_fixture.h"

#include <atomic>
#include <string>
#include <vector>

using namespace receiver_test;

namespace {

// What the held connection does once a newer connection waits.
enum class Holder { StaysIdle, Sends, ClosesUnsent };

TEST_F(ReceiverDialogTest, AHeldConnectionThatHasSentNothingGetsAGraceBeforeItIsReplaced)
{
    struct Case {
        const char* name;
        DWORD graceMs;
        bool sentBefore;  // the holder's text was logged before the newer one came
        Holder then;
        std::vector<std::string> holderLines;  // between the two connection lines
    };
    // A grace of a minute is never over in these tests: only the holder's
    // own notification can take the waiting connection up.
    const Case cases[] = {
        {"idle: replaced when the grace is over", 100, false, Holder::StaysIdle, {}},
        {"sends within the grace", 60000, false, Holder::Sends, {Data("first")}},
        {"closes within the grace", 60000, false, Holder::ClosesUnsent, {kClosed}},
        {"had sent before: replaced at once", 60000, true, Holder::StaysIdle, {Data("first")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewDialog(c.graceMs);
        int port = ui::FreePort();
        Run([&](HWND dialog) {
            ASSERT_TRUE(Start(dialog, port));
            TestClient holder, newer;
            ASSERT_TRUE(holder.Connect(port));
            ASSERT_TRUE(WaitForLogLines(dialog, 2));
            if (c.sentBefore) {
                ASSERT_TRUE(holder.Send(std::string("first", 6)));
                ASSERT_TRUE(WaitForLogLines(dialog, 3));
            }
            // The newer connection is signalled while the holder is as the
            // case has it: nothing of the holder can come in between.
            ui::OnWindowThread(dialog, [&] {
                ASSERT_TRUE(newer.Connect(port));
                m_dialog->m_sockListen.OnAccept(0);
            });
            if (c.then == Holder::Sends) {
                ASSERT_TRUE(holder.Send(std::string("first", 6)));
            }
            if (c.then == Holder::ClosesUnsent)
                holder.Close();
            std::vector<std::string> expected{StartLine(port), kConnected};
            expected.insert(expected.end(), c.holderLines.begin(), c.holderLines.end());
            expected.push_back(kConnected);
            ASSERT_TRUE(WaitForLogLines(dialog, expected.size())) << testing::PrintToString(LogLines(dialog));
            if (c.then != Holder::ClosesUnsent) {
                EXPECT_TRUE(holder.SeesClose());
            }
            ASSERT_TRUE(newer.Send(std::string("second", 7)));
            newer.Close();
            expected.push_back(Data("second"));
            expected.push_back(kClosed);
            ASSERT_TRUE(WaitForLogLines(dialog, expected.size()));
            EXPECT_EQ(LogLines(dialog), AtFixedTime(expected));
        });
    }
}

// The dialog's millisecond clock, moved on by the test alone.
std::atomic<DWORD> g_ticks{5000};

DWORD WINAPI TestTicks()
{
    return g_ticks;
}

TEST_F(ReceiverDialogTest, AGraceOverByTheTickCountEndsAtTheNextNotification)
{
    // Its timer would come after a minute: the queued notification of the
    // waiting connection, handled once the clock has passed the grace,
    // accepts it.
    NewDialog(60000);
    m_clock.ticks = TestTicks;
    int port = ui::FreePort();
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));
        TestClient holder, newer;
        ASSERT_TRUE(holder.Connect(port));
        ASSERT_TRUE(WaitForLogLines(dialog, 2));
        ui::OnWindowThread(dialog, [&] {
            ASSERT_TRUE(newer.Connect(port));
            ASSERT_TRUE(ui::WaitUntil([] { return AfxSocketNotificationsQueued() != FALSE; }));
            m_dialog->m_sockListen.OnAccept(0);
            EXPECT_EQ(LogCount(dialog), 2) << "replaced within the grace";
            g_ticks += 60000;
        });
        ASSERT_TRUE(WaitForLogLines(dialog, 3));
        EXPECT_TRUE(holder.SeesClose());
        EXPECT_EQ(LogLines(dialog), AtFixedTime({StartLine(port), kConnected, kConnected}));
    });
}

// A listener whose accept fails as Windows' does for a connection that was
// reset while it waited: it is taken out of the queue, and nothing is given.
class ResetWhileQueuedListener : public CPeerSocket {
public:
    BOOL Accept(CAsyncSocket&, SOCKADDR* address, int* addressLength) override
    {
        CAsyncSocket dropped;
        if (CPeerSocket::Accept(dropped, address, addressLength)) {
            linger abort{1, 0};
            setsockopt(dropped.m_hSocket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
            dropped.Close();
        }
        ++accepts;
        WSASetLastError(WSAECONNRESET);
        return FALSE;
    }
    int accepts = 0;
};

TEST_F(ReceiverDialogTest, AFailedAcceptLeavesTheHeldConnectionAndTheLogAsTheyWere)
{
    for (bool resetWhileQueued : {false, true}) {
        SCOPED_TRACE(resetWhileQueued ? "a connection reset while it waited" : "nothing waiting");
        NewDialog();
        int port = ui::FreePort();
        Run([&](HWND dialog) {
            ASSERT_TRUE(Start(dialog, port));
            TestClient holder, reset;
            ASSERT_TRUE(holder.Connect(port));
            ASSERT_TRUE(WaitForLogLines(dialog, 2));
            ASSERT_TRUE(holder.Send(std::string("first", 6)));
            ASSERT_TRUE(WaitForLogLines(dialog, 3));

            ResetWhileQueuedListener standIn;
            ui::OnWindowThread(dialog, [&] {
                if (resetWhileQueued) {
                    ASSERT_TRUE(standIn.Create(0));
                    ASSERT_EQ(listen(standIn.m_hSocket, SOMAXCONN), 0);
                    sockaddr_in local{};
                    int length = sizeof local;
                    ASSERT_EQ(getsockname(standIn.m_hSocket, reinterpret_cast<sockaddr*>(&local), &length), 0);
                    ASSERT_TRUE(reset.Connect(ntohs(local.sin_port)));
                    standIn.OnAccept(0);
                    EXPECT_EQ(standIn.accepts, 1);
                    standIn.Close();
                } else {
                    m_dialog->m_sockListen.OnAccept(0);
                }
            });

            // Still held: what it sends next and its close are logged.
            ASSERT_TRUE(holder.Send(std::string("still here", 11)));
            holder.Close();
            ASSERT_TRUE(WaitForLogLines(dialog, 5));
            EXPECT_EQ(LogLines(dialog),
                      AtFixedTime({StartLine(port), kConnected, Data("first"), Data("still here"), kClosed}));
        });
    }
}

}  // namespace
