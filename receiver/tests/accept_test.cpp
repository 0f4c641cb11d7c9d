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

// The grace's timer, set by hand: the dialog's clock records it instead of
// setting it, and the test ends the grace by posting the timer's message.
// The log's frames keep the system's timer.
constexpr UINT kGraceByHandMs = 60000;
std::atomic<int> g_gracesStarted{0};
std::atomic<HWND> g_graceWindow{nullptr};
std::atomic<UINT_PTR> g_graceTimer{0};

UINT_PTR WINAPI SetGraceTimerByHand(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC procedure)
{
    if (milliseconds != kGraceByHandMs)
        return SetTimer(window, id, milliseconds, procedure);
    g_graceWindow = window;
    g_graceTimer = id;
    ++g_gracesStarted;
    return id;
}

void EndTheGrace()
{
    PostMessageW(g_graceWindow, WM_TIMER, g_graceTimer, 0);
}

// Waits (bounded) for the dialog to start a grace or to log a line more:
// whichever it does with a newer connection.
bool GraceStarted(HWND dialog, int gracesBefore)
{
    int lines = LogCount(dialog);
    ui::WaitUntil([&] { return g_gracesStarted > gracesBefore || LogCount(dialog) > lines; });
    return g_gracesStarted > gracesBefore && LogCount(dialog) == lines;
}

TEST_F(ReceiverDialogTest, AnIdleHolderGetsItsGraceWhateverTheHolderBeforeItDid)
{
    // The first holder goes one way or the other; the second, idle, then
    // holds the slot when a third connection comes.
    for (bool firstSent : {false, true}) {
        SCOPED_TRACE(firstSent ? "the first had sent: replaced at once"
                               : "the first was idle: replaced when its grace ended");
        NewDialog(kGraceByHandMs);
        m_clock.setTimer = SetGraceTimerByHand;
        g_gracesStarted = 0;
        int port = ui::FreePort();
        Run([&](HWND dialog) {
            ASSERT_TRUE(Start(dialog, port));
            TestClient first, second, third;
            ASSERT_TRUE(first.Connect(port));
            ASSERT_TRUE(WaitForLogLines(dialog, 2));
            std::vector<std::string> expected{StartLine(port), kConnected};
            if (firstSent) {
                ASSERT_TRUE(first.Send(std::string("first", 6)));
                expected.push_back(Data("first"));
                ASSERT_TRUE(WaitForLogLines(dialog, expected.size()));
                ASSERT_TRUE(second.Connect(port));
            } else {
                ASSERT_TRUE(second.Connect(port));
                ASSERT_TRUE(GraceStarted(dialog, 0));
                EndTheGrace();
            }
            expected.push_back(kConnected);
            ASSERT_TRUE(WaitForLogLines(dialog, expected.size()));
            EXPECT_TRUE(first.SeesClose());

            int gracesBefore = g_gracesStarted;
            ASSERT_TRUE(third.Connect(port));
            EXPECT_TRUE(GraceStarted(dialog, gracesBefore)) << "the idle holder was replaced at once";
            // Its text comes within the grace: logged, then the third taken.
            ASSERT_TRUE(second.Send(std::string("second", 7)));
            expected.push_back(Data("second"));
            expected.push_back(kConnected);
            ASSERT_TRUE(WaitForLogLines(dialog, expected.size())) << testing::PrintToString(LogLines(dialog));
            ASSERT_TRUE(third.Send(std::string("third", 6)));
            third.Close();
            expected.push_back(Data("third"));
            expected.push_back(kClosed);
            ASSERT_TRUE(WaitForLogLines(dialog, expected.size()));
            EXPECT_EQ(LogLines(dialog), AtFixedTime(expected));
        });
    }
}

TEST_F(ReceiverDialogTest, StopTakesUpTheConnectionThatWaitsOutItsGrace)
{
    NewDialog(kGraceByHandMs);
    m_clock.setTimer = SetGraceTimerByHand;
    g_gracesStarted = 0;
    int port = ui::FreePort();
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));
        TestClient holder, queued;
        ASSERT_TRUE(holder.Connect(port));
        ASSERT_TRUE(WaitForLogLines(dialog, 2));
        // Its sender is told that the text went; one more waits behind it.
        ASSERT_TRUE(Send(port, "sent before Stop"));
        ASSERT_TRUE(GraceStarted(dialog, 0));
        ASSERT_TRUE(queued.Connect(port));
        ASSERT_TRUE(Stop(dialog));
        std::vector<std::string> expected{StartLine(port), kConnected, kConnected, kStopped,
                                          Data("sent before Stop"), kClosed};
        EXPECT_TRUE(WaitForLogLines(dialog, expected.size())) << testing::PrintToString(LogLines(dialog));
        EXPECT_EQ(LogLines(dialog), AtFixedTime(expected));
        EXPECT_TRUE(holder.SeesClose()) << "the held one was not replaced";
        EXPECT_TRUE(queued.SeesClose()) << "the one behind it was not reset with the listener";
        EXPECT_EQ(LogCount(dialog), static_cast<int>(expected.size()));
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
