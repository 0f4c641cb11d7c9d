// The service dialog in-process: its modal run on the test thread, driven
// from a second thread through window messages, with real clients on
// 127.0.0.1.

#include "receiver/tests/dialog_fixture.h"

#include <string>
#include <vector>

using namespace receiver_test;

namespace {

// Exercises starting, stopping, receiving, replacing and closing connections, and judges most of
// it by the complete list of log lines. A typical test starts the service on a free port, lets a
// client connect or send, waits until the log has the expected number of lines and then compares
// them all. Those waits also fix the order of events, since socket notifications reach the dialog
// some time after the client acts. Where even that leaves a race, the step runs on the dialog's
// own thread or uses a socket subclass that produces the situation. The fixture's dialog object
// and modal result are shared between the script and the test body.
TEST_F(ReceiverDialogTest, StartsIdleOnPort554WithFocusOnStart)
{
    Run([&](HWND dialog) {
        EXPECT_EQ(ui::ItemText(dialog, IDC_LISTEN_PORT), "554");
        EXPECT_TRUE(ui::IsEnabled(dialog, IDC_START));
        EXPECT_FALSE(ui::IsEnabled(dialog, IDC_STOP));
        EXPECT_TRUE(ui::IsEnabled(dialog, IDC_SAVE_LOG));
        EXPECT_TRUE(LogLines(dialog).empty());
        ASSERT_TRUE(BringToFront(dialog));
        EXPECT_EQ(ui::Focus(dialog), GetDlgItem(dialog, IDC_START));
        EXPECT_EQ(AfxGetThread()->GetMainWnd()->m_hWnd, dialog);

        // The program icon on the title bar, and as the drag icon.
        ASSERT_NE(m_dialog->m_hIcon, nullptr);
        EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(dialog, WM_GETICON, ICON_BIG, 0)), m_dialog->m_hIcon);
        EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0)), m_dialog->m_hIcon);
        EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(dialog, WM_QUERYDRAGICON, 0, 0)), m_dialog->m_hIcon);
    });
}

TEST_F(ReceiverDialogTest, StartAndStopSwitchTheButtonsAndLogEachStep)
{
    int port = ui::FreePort();
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));
        EXPECT_FALSE(ui::IsEnabled(dialog, IDC_START));
        EXPECT_TRUE(ui::IsEnabled(dialog, IDC_STOP));
        std::vector<std::string> lines = LogLines(dialog);
        ASSERT_EQ(lines, AtFixedTime({StartLine(port)}));
        // The full-width comma and colon are GBK.
        EXPECT_NE(lines[0].find("\xA3\xAC"), std::string::npos);
        EXPECT_NE(lines[0].find("\xA3\xBA"), std::string::npos);
        // The prefix is 13 bytes of number and time, 4 for the first two characters, 5 for " TCP "
        // and 8 for the last four, so the comma must start at byte 30.
        EXPECT_EQ(lines[0].find("\xA3\xAC"), ui::Gbk(u8"  1 09:05:07 启动 TCP 服务成功").size());

        ASSERT_TRUE(Stop(dialog));
        EXPECT_TRUE(ui::IsEnabled(dialog, IDC_START));
        EXPECT_FALSE(ui::IsEnabled(dialog, IDC_STOP));
        // The connection has to fail here, which shows that Stop really closed the listening
        // socket and did not just switch the buttons.
        EXPECT_FALSE(Send(port, "nobody listens"));

        // A new listening socket on the same port; the numbering goes on.
        ASSERT_TRUE(Start(dialog, port));
        EXPECT_TRUE(Send(port, "again"));
        ASSERT_TRUE(WaitForLogLines(dialog, 6));
        EXPECT_EQ(LogLines(dialog), AtFixedTime({StartLine(port), kStopped, StartLine(port), kConnected,
                                                 Data("again"), kClosed}));
    });
}

// The program's own texts as it logs them, byte for byte. The bytes are
// written here in hex: the test's own literals come from the same source
// encoding and compiler options as the program's, and would agree with
// them even if both were not GBK.
TEST_F(ReceiverDialogTest, OwnTextsAreLoggedAsGbkBytes)
{
    int port = ui::FreePort();
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));
        ASSERT_TRUE(Send(port, "x"));
        // The client's close line must be in before Stop is pressed, otherwise the stop line could
        // come ahead of it and the fixed order below would not hold.
        ASSERT_TRUE(WaitForLogLines(dialog, 4));
        ASSERT_TRUE(Stop(dialog));
        HWND list = GetDlgItem(dialog, IDC_LOG);
        std::vector<std::string> texts;
        for (int i = 0; i < 5; ++i) {
            char line[256] = {};
            // LB_GETTEXT takes no buffer size, so the length is checked first. It excludes the
            // terminator, and a length of 255 still fits the 256 bytes.
            ASSERT_LT(SendMessageA(list, LB_GETTEXTLEN, i, 0), static_cast<LRESULT>(sizeof line));
            SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line));
            // The prefix is a three-character number, a space, eight characters of time and
            // another space: 3 + 1 + 8 + 1 = 13.
            texts.push_back(line + 13);  // after number and time
        }
        EXPECT_EQ(texts, (std::vector<std::string>{
                             "\xC6\xF4\xB6\xAF TCP \xB7\xFE\xCE\xF1\xB3\xC9\xB9\xA6\xA3\xAC\xB6\xCB\xBF\xDA\xA3\xBA" +
                                 std::to_string(port),
                             "\xBD\xD3\xCA\xD5\xB5\xBD\xBF\xCD\xBB\xA7\xB6\xCB\xB5\xC4\xC1\xAC\xBD\xD3",
                             "\xCA\xD5\xB5\xBD\xCA\xFD\xBE\xDD: [x]",
                             "\xBF\xCD\xBB\xA7\xB6\xCB\xB9\xD8\xB1\xD5",
                             "\xCD\xA3\xD6\xB9\xB7\xFE\xCE\xF1\xB3\xC9\xB9\xA6",
                         }));
    });
}

TEST_F(ReceiverDialogTest, TextMessagesAreLoggedInReadsOfAtMost255Bytes)
{
    // The repeating alphabet makes a lost, doubled or shifted byte at a read boundary visible,
    // which a run of one letter would hide.
    auto pattern = [](size_t length) {
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += static_cast<char>('a' + i % 26);
        return text;
    };
    const std::string t254 = pattern(254), t255 = pattern(255), t300 = pattern(300);
    struct Case {
        std::string text;
        std::vector<std::string> dataLines;
    };
    // Each text travels with its terminating zero. 254 characters make 255 bytes and fit one read;
    // 300 make 301, read as 255 and then 46, of which the last is the zero. The percent signs must
    // come out unchanged, not be taken as format directives.
    const Case cases[] = {
        {"hello", {Data("hello")}},
        {"", {Data("")}},
        {t254, {Data(t254)}},
        {t255, {Data(t255), Data("")}},  // the lone zero byte is a read of its own
        {t300, {Data(t300.substr(0, 255)), Data(t300.substr(255))}},
        {"100% %s %d %n", {Data("100% %s %d %n")}},
        {"中文 text", {Data("中文 text")}},
    };
    int port = ui::FreePort();
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text.size());
            // The log keeps growing over the cases, so each one compares just the lines added
            // after this count.
            size_t before = LogLines(dialog).size();
            ASSERT_TRUE(Send(port, c.text));
            std::vector<std::string> expected{kConnected};
            expected.insert(expected.end(), c.dataLines.begin(), c.dataLines.end());
            expected.push_back(kClosed);
            // One connection line, the data lines and one close line: 4 for the 300 character
            // text.
            ASSERT_TRUE(WaitForLogLines(dialog, before + expected.size()));
            std::vector<std::string> lines = LogLines(dialog);
            std::vector<std::string> added(lines.begin() + before, lines.end());
            for (std::string& line : added)
                line.erase(0, 13);  // number and time
            EXPECT_EQ(added, expected);
        }
    });
}

TEST_F(ReceiverDialogTest, CloseWithBytesStillUnreadLogsThemBeforeTheCloseLine)
{
    int port = ui::FreePort();
    const std::string text(300, 'u');
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(WaitForLogLines(dialog, 2));

        // On the dialog's thread, so that no read can come first: the bytes
        // arrive, then the close is handled while all of them wait.
        ui::OnWindowThread(dialog, [&] {
            // A failed ASSERT returns from the lambda it stands in, not from the whole test.
            ASSERT_TRUE(client.Send(text + "xyz"));
            ASSERT_TRUE(client.ShutdownSending());
            SOCKET peer = m_dialog->m_sockPeer.m_hSocket;
            // Sending returns before the bytes have arrived on the other side. Waiting for all 303
            // makes the split into reads below predictable.
            ASSERT_TRUE(ui::WaitUntil([&] {
                u_long waiting = 0;
                return ioctlsocket(peer, FIONREAD, &waiting) == 0 && waiting == text.size() + 3;
            }));
            // Called directly, as the notification would do. The socket's queued read messages
            // cannot be handled meanwhile, because this code occupies the thread that would handle
            // them.
            m_dialog->m_sockPeer.OnClose(0);
        });
        EXPECT_EQ(m_dialog->m_sockPeer.m_hSocket, INVALID_SOCKET);
        EXPECT_TRUE(client.SeesClose());

        // Nothing more of that connection: the next client's lines follow at once.
        ASSERT_TRUE(Send(port, "next"));
        ASSERT_TRUE(WaitForLogLines(dialog, 8));
        // The 303 bytes are read as 255 and 48: the second line holds the remaining 45 letters and
        // "xyz".
        EXPECT_EQ(LogLines(dialog),
                  AtFixedTime({StartLine(port), kConnected, Data(text.substr(0, 255)), Data(text.substr(255) + "xyz"),
                               kClosed, kConnected, Data("next"), kClosed}));
    });
}

TEST_F(ReceiverDialogTest, ReplacedConnectionShowsWhatWasWaitingBeforeTheNewConnectionLine)
{
    int port = ui::FreePort();
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += static_cast<char>('a' + i % 26);
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));
        TestClient first, second;
        ASSERT_TRUE(first.Connect(port));
        ASSERT_TRUE(WaitForLogLines(dialog, 2));

        // On the dialog's thread, so that no read can come first: the bytes
        // wait on the first connection when the second one is accepted.
        ui::OnWindowThread(dialog, [&] {
            ASSERT_TRUE(first.Send(text));
            SOCKET peer = m_dialog->m_sockPeer.m_hSocket;
            // All 300 bytes must be waiting before the second client is accepted, or part of them
            // could arrive too late to be shown.
            ASSERT_TRUE(ui::WaitUntil([&] {
                u_long waiting = 0;
                return ioctlsocket(peer, FIONREAD, &waiting) == 0 && waiting == text.size();
            }));
            ASSERT_TRUE(second.Connect(port));  // waits in the backlog
            // Accepting by hand moves the second client into the peer slot while the first one's
            // bytes are still unread. They have to be logged as 255 and 45 bytes before the slot
            // changes hands.
            m_dialog->m_sockListen.OnAccept(0);
        });
        EXPECT_TRUE(first.SeesClose());
        first.Send("late");  // goes nowhere
        // The explicit length of 7 sends the terminating zero along with the six letters.
        ASSERT_TRUE(second.Send(std::string("second", 7)));
        second.Close();
        ASSERT_TRUE(WaitForLogLines(dialog, 7));
        EXPECT_EQ(LogLines(dialog), AtFixedTime({StartLine(port), kConnected, Data(text.substr(0, 255)),
                                                 Data(text.substr(255)), kConnected, Data("second"), kClosed}));
    });
}

// A connection whose peer sends more while it is being read: during the
// first read only, or during every read.
class PeerSendsWhileRead : public CAsyncSocket {
public:
    PeerSendsWhileRead(TestClient& peer, bool duringEveryRead) : m_peer(peer), m_duringEveryRead(duringEveryRead) {}

    int Receive(void* buffer, int length, int flags) override
    {
        // The real read comes first, so what the peer sends below is not part of this result and
        // is left for a later read.
        int count = CAsyncSocket::Receive(buffer, length, flags);
        if (m_reads++ == 0 || m_duringEveryRead) {
            u_long before = Waiting();
            EXPECT_TRUE(m_peer.Send(std::string(100, 'b')));
            // Returning before the new bytes have arrived would let the caller's next look miss
            // them, and the read counts in the test would depend on timing.
            EXPECT_TRUE(ui::WaitUntil([&] { return Waiting() == before + 100; }));
        }
        return count;
    }
    // Asks the socket handle directly and not through Receive, so looking neither counts as a read
    // nor makes the peer send. If the query fails the result is 0.
    u_long Waiting()
    {
        u_long waiting = 0;
        ioctlsocket(m_hSocket, FIONREAD, &waiting);
        return waiting;
    }

    int m_reads = 0;

private:
    // Held by reference: the client must outlive this socket, so the test declares it first.
    TestClient& m_peer;
    bool m_duringEveryRead;
};

// With one burst, the first look finds 100 'a' and reads them while 100 'b' arrive; the second
// look reads those and nothing is left after 2 reads. With a burst in every read, the second read
// brings 100 more, which stay unread. The limit matters because a peer that never stops sending
// could otherwise hold up the close for good.
TEST_F(ReceiverDialogTest, AReplacedConnectionIsLookedAtAgainJustBeforeItsClose)
{
    struct Case {
        bool duringEveryRead;
        int reads;
        u_long leftUnread;
    };
    // What comes during the first look's reads is read too; a peer that goes
    // on sending is read no further than what the second look found.
    for (Case c : {Case{false, 2, 0}, Case{true, 2, 100}}) {
        SCOPED_TRACE(c.duringEveryRead);
        CAsyncSocket listener;
        // Port 0 lets the system choose, and getsockname below finds out which port it was.
        ASSERT_TRUE(listener.Create(0));
        ASSERT_EQ(listen(listener.m_hSocket, 1), 0);
        sockaddr_in local{};
        int length = sizeof local;
        ASSERT_EQ(getsockname(listener.m_hSocket, reinterpret_cast<sockaddr*>(&local), &length), 0);
        TestClient peer;
        ASSERT_TRUE(peer.Connect(ntohs(local.sin_port)));
        PeerSendsWhileRead connection(peer, c.duringEveryRead);
        // The socket does not block, so Accept fails until the connection has come in and is
        // simply tried again.
        ASSERT_TRUE(ui::WaitUntil([&] { return listener.Accept(connection); }));
        ASSERT_TRUE(peer.Send(std::string(100, 'a')));
        ASSERT_TRUE(ui::WaitUntil([&] { return connection.Waiting() == 100; }));

        std::vector<CString> lines = ReadBeforeClose(connection);
        std::vector<std::string> shown(lines.begin(), lines.end());
        EXPECT_EQ(shown, (std::vector<std::string>{Data(std::string(100, 'a')), Data(std::string(100, 'b'))}));
        EXPECT_EQ(connection.m_reads, c.reads);
        EXPECT_EQ(connection.Waiting(), c.leftUnread) << "left for the close to drop";
    }
}

// Every peek says a byte is waiting; its socket, bound and never connected,
// fails every read.
class PeekSeesBytesReadFails : public CPeerSocket {
public:
    int Receive(void* buffer, int length, int flags) override
    {
        // Real reads go to the base class and fail, as the socket has no connection. A peek
        // succeeds without touching the network.
        if (!(flags & MSG_PEEK))
            return CPeerSocket::Receive(buffer, length, flags);
        if (++peeks > 100)
            return 0;  // so that a loop that does not stop by itself ends
        static_cast<char*>(buffer)[0] = 'x';
        return 1;
    }
    int peeks = 0;
};

TEST_F(ReceiverDialogTest, CloseStopsReadingWhenAReadFails)
{
    Run([&](HWND dialog) {
        PeekSeesBytesReadFails socket;
        ui::OnWindowThread(dialog, [&] {
            // MFC ties a socket's notifications to the thread that creates it, so creation and
            // close both happen on the dialog's thread.
            ASSERT_TRUE(socket.Create(0));
            socket.OnClose(0);
        });
        // One peek, one failed read, then the end. A loop that trusted the peek alone would have
        // come back for more.
        EXPECT_EQ(socket.peeks, 1);
        EXPECT_EQ(socket.m_hSocket, INVALID_SOCKET);
        EXPECT_EQ(LogLines(dialog), AtFixedTime({kClosed}));
    });
}

TEST_F(ReceiverDialogTest, SecondClientReplacesTheFirstWithoutACloseLine)
{
    int port = ui::FreePort();
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));
        TestClient first, second;
        ASSERT_TRUE(first.Connect(port));
        ASSERT_TRUE(WaitForLogLines(dialog, 2));
        ASSERT_TRUE(second.Connect(port));
        // The third line is the second client's connection line. From then on the slot belongs to
        // that client, so the first one's later bytes cannot appear in the log.
        ASSERT_TRUE(WaitForLogLines(dialog, 3));
        EXPECT_TRUE(first.SeesClose());

        first.Send(std::string("late", 5));  // goes nowhere: the slot holds the second
        first.Close();
        ASSERT_TRUE(second.Send(std::string("second", 7)));
        second.Close();
        ASSERT_TRUE(WaitForLogLines(dialog, 5));

        ASSERT_TRUE(Send(port, "after"));
        ASSERT_TRUE(WaitForLogLines(dialog, 8));
        // Two connection lines in a row and a single close line before the third client: being
        // replaced is not logged as a close.
        EXPECT_EQ(LogLines(dialog), AtFixedTime({StartLine(port), kConnected, kConnected, Data("second"), kClosed,
                                                 kConnected, Data("after"), kClosed}));
    });
}

TEST_F(ReceiverDialogTest, RestartsOnTheSamePortRightAfterItClosedAConnectionItself)
{
    int port = ui::FreePort();
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));
        {
            // The receiver closes the first connection when the second comes,
            // which leaves that connection in TIME_WAIT on its side.
            TestClient first, second;
            ASSERT_TRUE(first.Connect(port));
            ASSERT_TRUE(WaitForLogLines(dialog, 2));
            ASSERT_TRUE(second.Connect(port));
            ASSERT_TRUE(WaitForLogLines(dialog, 3));
            // The client must see the receiver's close before closing its own end. TIME_WAIT stays
            // with the side that closes first, and the restart below is meant to meet it on the
            // receiver's side.
            ASSERT_TRUE(first.SeesClose());
            first.Close();
            second.Close();
            ASSERT_TRUE(WaitForLogLines(dialog, 4));
        }
        ASSERT_TRUE(Stop(dialog));
        ASSERT_TRUE(Start(dialog, port));
        // A failed start would show a warning box, so its absence is checked as well as the log.
        EXPECT_EQ(ui::FindMessageBox(GetCurrentProcessId()), nullptr);
        EXPECT_TRUE(Send(port, "still here"));
        ASSERT_TRUE(WaitForLogLines(dialog, 9));
        EXPECT_EQ(LogLines(dialog), AtFixedTime({StartLine(port), kConnected, kConnected, kClosed, kStopped,
                                                 StartLine(port), kConnected, Data("still here"), kClosed}));
    });
}

// Stop ends listening but leaves the accepted connection alone. The connected client can still
// send and close, and both are logged after the stop line, while a new client is turned away.
TEST_F(ReceiverDialogTest, StopLeavesTheConnectionOpenAndLoggedButRefusesNewOnes)
{
    int port = ui::FreePort();
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(WaitForLogLines(dialog, 2));
        ASSERT_TRUE(Stop(dialog));

        EXPECT_FALSE(Send(port, "refused"));
        ASSERT_TRUE(client.Send(std::string("late", 5)));
        client.Close();
        ASSERT_TRUE(WaitForLogLines(dialog, 5));
        EXPECT_EQ(LogLines(dialog), AtFixedTime({StartLine(port), kConnected, kStopped, Data("late"), kClosed}));
    });
}

TEST_F(ReceiverDialogTest, ResetByTheClientGivesTheCloseLine)
{
    int port = ui::FreePort();
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(WaitForLogLines(dialog, 2));
        client.Reset();
        ASSERT_TRUE(WaitForLogLines(dialog, 3));
        // A reset is logged with the same line as an orderly close, and the peer slot is freed as
        // well.
        EXPECT_EQ(LogLines(dialog), AtFixedTime({StartLine(port), kConnected, kClosed}));
        EXPECT_EQ(m_dialog->m_sockPeer.m_hSocket, INVALID_SOCKET);
    });
}

TEST_F(ReceiverDialogTest, PortTextIsReadAsAtoiDoes)
{
    int port = ui::FreePort();
    struct Case {
        std::string text;
        int shown;
    };
    // As in atoi, leading blanks and a sign are accepted and reading ends at the first character
    // that is not a digit, so "x9" is dropped. Text without a number gives 0.
    const Case cases[] = {
        {"abc", 0},  // the system picks a port
        {"", 0},
        {"  " + std::to_string(port) + "x9", port},
        {"+" + std::to_string(port), port},
    };
    Run([&](HWND dialog) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            ASSERT_TRUE(Start(dialog, c.text));
            if (c.shown != 0) {  // for 0 the line names the port chosen: start_port_test.cpp
                // The line number differs from case to case, so the 13 characters of number and
                // time are cut off before comparing.
                EXPECT_EQ(LogLines(dialog).back().substr(13), StartLine(c.shown));
            }
            EXPECT_TRUE(ui::IsEnabled(dialog, IDC_STOP));
            if (c.shown != 0) {
                size_t before = LogLines(dialog).size();
                EXPECT_TRUE(Send(port, "x"));
                // Waiting for the connection, data and close lines keeps this client's traffic
                // from running into the Stop below or the next case.
                ASSERT_TRUE(WaitForLogLines(dialog, before + 3));
            }
            ASSERT_TRUE(Stop(dialog));
        }
    });
}

TEST_F(ReceiverDialogTest, FailedStartWarnsAndStaysIdleWithoutALine)
{
    int busyPort = ui::FreePort();
    SOCKET busy = ListenOn(busyPort);
    ASSERT_NE(busy, 0u);
    // Cut down to 16 bits, 70000 would become 4464, 65536 would become 0 and -1 would become
    // 65535, all of them usable for listening. They have to be refused and not shortened.
    const std::string cases[] = {std::to_string(busyPort), "70000", "65536", "-1", "99999999999"};
    // The box shows the number as it was read, so the last text appears as the largest int,
    // 2147483647.
    const std::string shown[] = {std::to_string(busyPort), "70000", "65536", "-1", "2147483647"};
    Run([&](HWND dialog) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i]);
            ui::SetItemText(dialog, IDC_LISTEN_PORT, cases[i]);
            ui::Click(dialog, IDC_START);
            HWND box = WaitForMessageBox(GetCurrentProcessId());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(ui::MessageBoxText(box), "启动 TCP 服务失败，端口：" + shown[i]);
            // Comparing handles works because LoadIcon returns a shared handle for a system icon.
            EXPECT_EQ(MessageBoxIcon(box), LoadIcon(nullptr, IDI_WARNING));
            // The start attempt is still inside the modal box until this returns, so the buttons
            // and the log are checked afterwards.
            ASSERT_TRUE(Dismiss(box));
            EXPECT_TRUE(ui::IsEnabled(dialog, IDC_START));
            EXPECT_FALSE(ui::IsEnabled(dialog, IDC_STOP));
            EXPECT_TRUE(LogLines(dialog).empty());
        }
        EXPECT_EQ(m_dialog->m_sockListen.m_hSocket, INVALID_SOCKET);

        // Once the port is free the next Start takes it: nothing of the failed
        // attempts is left behind, and the first line is line 1.
        closesocket(busy);
        ASSERT_TRUE(Start(dialog, busyPort));
        EXPECT_EQ(LogLines(dialog), AtFixedTime({StartLine(busyPort)}));
    });
}

TEST_F(ReceiverDialogTest, EnterOrEscapeOutsideAPushButtonEndsTheDialog)
{
    struct Case {
        UINT key;
        int focus;
        INT_PTR result;
    };
    const Case cases[] = {{VK_RETURN, IDC_LISTEN_PORT, IDOK},
                          {VK_RETURN, IDC_LOG, IDOK},
                          {VK_ESCAPE, IDC_LISTEN_PORT, IDCANCEL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focus);
        // The previous case ended its dialog, so each case gets a new object.
        m_dialog = std::make_unique<CReceiverDlg>();
        Run([&](HWND dialog) {
            HWND target = GetDlgItem(dialog, c.focus);
            ASSERT_TRUE(BringToFront(dialog));
            // SetFocus works just for windows of the calling thread, hence the detour.
            ui::OnWindowThread(dialog, [&] { SetFocus(target); });
            ASSERT_EQ(ui::Focus(dialog), target);
            ui::PressKey(target, c.key);
            EXPECT_TRUE(ui::WaitUntil([&] { return !IsWindow(dialog); }));
        });
        // The modal result is known once Run has returned, so it is compared here and not in the
        // script.
        EXPECT_EQ(m_result, c.result);
    }
}

TEST_F(ReceiverDialogTest, EnterOnAPushButtonReachedWithTabPressesIt)
{
    int port = ui::FreePort();
    Run([&](HWND dialog) {
        ui::SetItemText(dialog, IDC_LISTEN_PORT, std::to_string(port));
        // Tab from the last control wraps round to Start, the first. (Wine
        // gives the first control the initial focus without making it the
        // default button, so Enter right after start-up ends the dialog there.)
        HWND close = GetDlgItem(dialog, IDCANCEL);
        HWND start = GetDlgItem(dialog, IDC_START);
        ASSERT_TRUE(BringToFront(dialog));
        ui::OnWindowThread(dialog, [&] { SetFocus(close); });
        ui::PressKey(close, VK_TAB);
        // Enter must not be sent before the focus has arrived, or it would go to a control that is
        // about to lose it.
        ASSERT_TRUE(ui::WaitUntil([&] { return ui::Focus(dialog) == start; }));
        ui::PressKey(start, VK_RETURN);
        ASSERT_TRUE(WaitForLogLines(dialog, 1));
        EXPECT_EQ(LogLines(dialog), AtFixedTime({StartLine(port)}));
        // Enter in the port field ends the dialog, as the test before this one shows. On a focused
        // button it has to press that button and leave the dialog open.
        EXPECT_TRUE(IsWindow(dialog));
    });
}

TEST_F(ReceiverDialogTest, ClosingWhileConnectedWritesNoLineAndClosesTheConnection)
{
    int port = ui::FreePort();
    m_clock.timeOfDay = CountingClock;
    g_clockReadings = 0;
    TestClient client;
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(WaitForLogLines(dialog, 2));
        ui::Click(dialog, IDCANCEL);
        EXPECT_TRUE(ui::WaitUntil([&] { return !IsWindow(dialog); }));
    });
    EXPECT_EQ(m_result, IDCANCEL);
    m_dialog.reset();
    EXPECT_TRUE(client.SeesClose());
    EXPECT_EQ(g_clockReadings, 2);  // one reading per line: no line was added at the end
    EXPECT_FALSE(Send(port, "nobody listens"));
}

TEST(ReceiverApp, InitInstanceRunsTheDialogAsMainWindowAndReturnsFalse)
{
    // Starts as TRUE so that the FALSE expected below must have come from InitInstance.
    BOOL result = TRUE;
    ui::DriveModal(kCaption, [&] { result = theApp.InitInstance(); },
                   [&](HWND dialog) {
                       CWnd* main = theApp.GetMainWnd();
                       ASSERT_NE(main, nullptr);
                       EXPECT_EQ(main->m_hWnd, dialog);
                       EXPECT_NE(dynamic_cast<CReceiverDlg*>(main), nullptr);
                       EXPECT_STREQ(theApp.GetRegistryKey(), "应用程序向导生成的本地应用程序");
                       ui::Click(dialog, IDCANCEL);
                       EXPECT_TRUE(ui::WaitUntil([&] { return !IsWindow(dialog); }));
                   });
    // FALSE tells MFC not to enter the message loop, so the program ends when its dialog does.
    EXPECT_EQ(result, FALSE);
    // The main window pointer must not outlast the dialog it referred to.
    EXPECT_EQ(theApp.GetMainWnd(), nullptr);
}

}  // namespace
