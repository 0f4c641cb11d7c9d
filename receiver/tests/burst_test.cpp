// Many clients at once, as a class sends: every text that Ludrow accepted is
// in its log. While lines keep coming the log is drawn now and then, and at
// once when they stop, and it shows what it would have shown line by line.

#include "receiver/tests/dialog_fixture.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace receiver_test;

namespace {

// Waits (bounded) until the log has not grown for quietMs.
bool WaitUntilLogStandsStill(HWND dialog, DWORD quietMs, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    int count = LogCount(dialog);
    DWORD changed = GetTickCount();
    while (GetTickCount() - start < timeoutMs) {
        Sleep(50);
        int now = LogCount(dialog);
        if (now != count) {
            count = now;
            changed = GetTickCount();
        } else if (GetTickCount() - changed >= quietMs) {
            return true;
        }
    }
    return false;
}

// Texts of two reads each: a connection replaced between its two reads
// shows its text only when the rest is read before the close.
std::vector<std::string> LongTexts(int count)
{
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        std::string text = "burst client " + std::to_string(i) + " of " + std::to_string(count) + " ";
        texts.push_back(text + std::string(300 - text.size(), static_cast<char>('a' + i % 26)));
    }
    return texts;
}

std::vector<std::string> DataLines(const std::string& text)
{
    return {Data(text.substr(0, 255)), Data(text.substr(255))};
}

TEST_F(ReceiverDialogTest, BurstOfClientsLogsEveryAcceptedTextOnce)
{
    constexpr int kClients = 40;
    int port = ui::FreePort();
    std::vector<std::string> texts = LongTexts(kClients);
    std::atomic<int> sent{0};
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));

        // Each client thread waits at the gate until all are there; then
        // all send at once, each its own text, as Fennic sends.
        HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atomic<int> waiting{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i)
            clients.emplace_back([&, i] {
                ++waiting;
                WaitForSingleObject(gate, 10000);
                if (Send(port, texts[i]))
                    ++sent;
            });
        EXPECT_TRUE(ui::WaitUntil([&] { return waiting == kClients; }));
        SetEvent(gate);
        for (std::thread& client : clients)
            client.join();
        CloseHandle(gate);
        ASSERT_TRUE(WaitUntilLogStandsStill(dialog, 3000, 60000));

        // Cut the log at its connection lines: one piece per connection.
        std::vector<std::string> lines = LogLines(dialog);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(TextOfLine(lines[0], 1), StartLine(port));
        std::vector<std::vector<std::string>> pieces;
        for (size_t n = 1; n < lines.size(); ++n) {
            std::string text = TextOfLine(lines[n], static_cast<int>(n + 1));  // numbered in turn
            ASSERT_NE(text, "<malformed>") << lines[n];
            if (text == kConnected)
                pieces.emplace_back();
            else if (!pieces.empty())
                pieces.back().push_back(text);
            else
                FAIL() << "a line before the first connection: " << lines[n];
        }

        // Each connection shows one whole text, then its close line unless
        // a newer connection replaced it; no text shows twice.
        std::set<std::string> firstLines, shown;
        for (const std::string& text : texts)
            firstLines.insert(DataLines(text)[0]);
        int logged = 0, replacedEmpty = 0;
        for (size_t c = 0; c < pieces.size(); ++c) {
            SCOPED_TRACE(c);
            const std::vector<std::string>& piece = pieces[c];
            if (piece.empty()) {
                // Accepted and replaced before any of its bytes had come:
                // what comes after the replacement is never shown.
                EXPECT_LT(c + 1, pieces.size()) << "the last connection shows no text";
                ++replacedEmpty;
                continue;
            }
            ASSERT_TRUE(firstLines.count(piece[0])) << piece[0];
            EXPECT_TRUE(shown.insert(piece[0]).second) << "shown twice: " << piece[0];
            size_t number = Data("burst client ").size() - 1;
            std::vector<std::string> whole = DataLines(texts.at(std::stoul(piece[0].substr(number))));
            std::vector<std::string> closed = whole;
            closed.push_back(kClosed);
            // Replaced, it has no close line, unless its close came first.
            if (c + 1 == pieces.size())
                EXPECT_EQ(piece, closed);
            else
                EXPECT_TRUE(piece == whole || piece == closed) << testing::PrintToString(piece);
            ++logged;
        }
        EXPECT_GT(logged, 0);
        std::printf("%d clients, %d reported sent, %d connections accepted, %d texts logged, %d replaced before "
                    "their bytes came\n",
                    kClients, sent.load(), static_cast<int>(pieces.size()), logged, replacedEmpty);
        RecordProperty("accepted", static_cast<int>(pieces.size()));
        RecordProperty("logged", logged);
    });
}

// One student's send: TcpSendString, or as a sender that pauses between its
// connect and its text (on a busy machine or a far network): the text and
// its zero byte, then the close.
bool SendAfterPause(int port, const std::string& text, int pauseMs)
{
    if (pauseMs == 0)
        return Send(port, text);
    TestClient client;
    if (!client.Connect(port))
        return false;
    Sleep(pauseMs);
    bool sent = client.Send(text + std::string(1, '\0'));
    client.Close();
    return sent;
}

TEST_F(ReceiverDialogTest, AClassSendingAtOnceHasEveryTextLoggedOnce)
{
    struct Case {
        int clients;
        int pauseMs;
    };
    for (Case c : {Case{40, 0}, Case{200, 0}, Case{40, 5}, Case{200, 5}, Case{40, 25}}) {
        SCOPED_TRACE(testing::Message() << c.clients << " clients, pause " << c.pauseMs << " ms");
        // A grace longer than the program's: a test machine running many
        // tests can hold a client's thread between its connect and its send
        // for longer than a real sender takes.
        NewDialog(2000);
        int port = ui::FreePort();
        std::vector<std::string> texts;
        for (int i = 0; i < c.clients; ++i)
            texts.push_back("student " + std::to_string(i) + " of " + std::to_string(c.clients));
        std::atomic<int> sent{0};
        Run([&](HWND dialog) {
            ASSERT_TRUE(Start(dialog, port));
            HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            std::atomic<int> waiting{0};
            std::vector<std::thread> clients;
            for (int i = 0; i < c.clients; ++i)
                clients.emplace_back([&, i] {
                    ++waiting;
                    WaitForSingleObject(gate, 10000);
                    if (SendAfterPause(port, texts[i], c.pauseMs))
                        ++sent;
                });
            EXPECT_TRUE(ui::WaitUntil([&] { return waiting == c.clients; }));
            SetEvent(gate);
            for (std::thread& client : clients)
                client.join();
            CloseHandle(gate);
            EXPECT_EQ(sent, c.clients);
            WaitForLogLines(dialog, 1 + 2 * c.clients, 60000);  // fewer when texts are lost
            ASSERT_TRUE(WaitUntilLogStandsStill(dialog, 1000, 60000));

            // Each connection line is followed by one whole text, then its
            // close line unless the next connection replaced it first.
            std::vector<std::string> lines = LogLines(dialog);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(TextOfLine(lines[0], 1), StartLine(port));
            std::multiset<std::string> shown;
            int connections = 0;
            std::string missing;
            for (size_t n = 1; n < lines.size(); ++n) {
                std::string text = TextOfLine(lines[n], static_cast<int>(n + 1));
                if (text == kConnected) {
                    ++connections;
                    std::string next = n + 1 < lines.size() ? TextOfLine(lines[n + 1], static_cast<int>(n + 2)) : "";
                    if (next == kConnected || next == kClosed || next.empty())
                        missing += " #" + std::to_string(n + 1);
                } else if (text != kClosed) {
                    shown.insert(text);
                }
            }
            int shownOnce = 0;
            for (const std::string& text : texts)
                shownOnce += shown.count(Data(text)) == 1;
            EXPECT_EQ(connections, c.clients);
            EXPECT_EQ(missing, "") << "connections that show no text";
            EXPECT_EQ(shownOnce, c.clients) << "texts shown exactly once";
            EXPECT_EQ(static_cast<int>(shown.size()), c.clients) << "data lines";
            EXPECT_EQ(TextOfLine(lines.back(), static_cast<int>(lines.size())), kClosed);
        });
    }
}

TEST_F(ReceiverDialogTest, ConnectionsReplacedFromAFullBacklogShowTheirWholeTexts)
{
    constexpr int kClients = 4;  // the listener's backlog holds them all
    int port = ui::FreePort();
    std::vector<std::string> texts = LongTexts(kClients);
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));
        // While the dialog's thread is busy, all connect, send and close:
        // each connection is replaced with bytes of its own waiting.
        ui::OnWindowThread(dialog, [&] {
            for (const std::string& text : texts)
                ASSERT_TRUE(Send(port, text));
        });
        std::vector<std::string> expected{StartLine(port)};
        for (const std::string& text : texts) {
            expected.push_back(kConnected);
            for (const std::string& line : DataLines(text))
                expected.push_back(line);
        }
        expected.push_back(kClosed);
        WaitForLogLines(dialog, expected.size());  // fewer when texts are lost
        ASSERT_TRUE(WaitUntilLogStandsStill(dialog, 500, 10000));
        EXPECT_EQ(LogLines(dialog), AtFixedTime(expected));
    });
}

// The dialog's millisecond clock in the tests below, which stands still
// unless SteppingClock makes each line come kLineMs after the one before.
constexpr DWORD kLineMs = 20;
std::atomic<DWORD> g_ticks{0};

DWORD WINAPI TestTicks()
{
    return g_ticks;
}

DWORD WatchTicks()
{
    return g_ticks;
}

LogTime SteppingClock()
{
    g_ticks += kLineMs;
    return FixedClock();
}

// Each line 20 ms after the one before by the dialog's clocks.
void StepTheClocks(TestClock& clock)
{
    clock.timeOfDay = SteppingClock;
    clock.ticks = TestTicks;
    g_ticks = 5000;
}

SCROLLINFO VerticalScroll(HWND list)
{
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    GetScrollInfo(list, SB_VERT, &info);
    return info;
}

TEST_F(ReceiverDialogTest, LogDrawsAgainWhenTheLastQueuedNotificationLogsNothing)
{
    m_clock.ticks = TestTicks;  // no drawing because time has passed
    int port = ui::FreePort();
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));
        HWND list = GetDlgItem(dialog, IDC_LOG);
        ui::OnWindowThread(dialog, [&] {
            for (int i = 0; i < 40; ++i)  // more than the list shows at once
                m_dialog->AddLog("x");
        });
        // Lines that come together are drawn together, within a frame.
        ASSERT_TRUE(ui::WaitUntil([&] { return VerticalScroll(list).nMax == 40; }));
        TestClient client;
        ui::OnWindowThread(dialog, [&] {
            // The connection's own notification waits while the line is
            // added: the log stops drawing. Once handled, it finds nothing
            // to accept and logs nothing; the accepted connection's writable
            // notice logs nothing either.
            ASSERT_TRUE(client.Connect(port));
            ASSERT_TRUE(ui::WaitUntil([&] { return LogCount(dialog) == 41 && AfxSocketNotificationsQueued(); }));
            m_dialog->m_sockListen.OnAccept(0);
            EXPECT_EQ(VerticalScroll(list).nMax, 40) << "drawn at once, with a notification waiting";
        });

        // The scroll bar and the view follow the whole log again, as when
        // each line was drawn at once.
        EXPECT_TRUE(ui::WaitUntil([&] { return VerticalScroll(list).nMax == 41; })) << "the log does not draw again";
        std::vector<std::string> lines = LogLines(dialog);
        ASSERT_EQ(lines.size(), 42u);
        EXPECT_EQ(TextOfLine(lines.back(), 42), kConnected);
        SCROLLINFO scroll = VerticalScroll(list);
        EXPECT_EQ(scroll.nPos, 42 - static_cast<int>(scroll.nPage));
        EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), scroll.nPos);
        EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 41);
    });
}

TEST_F(ReceiverDialogTest, HeldLinesFollowTheTailOnlyFromTheLastLine)
{
    // Where the selection is when the lines come; where it is afterwards.
    struct Case {
        int selected, after;
    };
    for (Case c : {Case{39, 42}, Case{2, 2}, Case{38, 38}}) {
        SCOPED_TRACE(c.selected);
        int port = ui::FreePort();
        NewDialog();
        m_clock.ticks = TestTicks;
        Run([&](HWND dialog) {
            HWND list = GetDlgItem(dialog, IDC_LOG);
            ASSERT_TRUE(Start(dialog, port));
            ui::OnWindowThread(dialog, [&] {
                for (int i = 1; i < 40; ++i)
                    m_dialog->AddLog("x");
            });
            // Drawn once no more come, the selection on the tail.
            ASSERT_TRUE(ui::WaitUntil([&] { return SendMessageW(list, LB_GETCURSEL, 0, 0) == 39; }));
            SendMessageW(list, LB_SETCURSEL, c.selected, 0);
            int top = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
            TestClient client;
            ui::OnWindowThread(dialog, [&] {
                ASSERT_TRUE(client.Connect(port));
                ASSERT_TRUE(ui::WaitUntil([&] { return AfxSocketNotificationsQueued(); }));
                m_dialog->AddLog("y");
                m_dialog->AddLog("z");
            });
            ASSERT_TRUE(WaitForLogLines(dialog, 43));
            EXPECT_TRUE(ui::WaitUntil([&] { return SendMessageW(list, LB_GETCURSEL, 0, 0) == c.after; }));
            if (c.after != 42) {
                EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), top);
            }
        });
    }
}

bool LastDrawShows(const DrawWatch& watch, int lines)
{
    std::vector<DrawWatch::Draw> draws = watch.Draws();
    return !draws.empty() && draws.back().lines == lines;
}

TEST_F(ReceiverDialogTest, ASelectionMovedWhileLinesAreHeldStaysWhereTheUserPutIt)
{
    m_clock.ticks = TestTicks;  // no frame: the lines are held until they stop
    int port = ui::FreePort();
    Run([&](HWND dialog) {
        HWND list = GetDlgItem(dialog, IDC_LOG);
        ASSERT_TRUE(Start(dialog, port));
        DrawWatch watch(list, WatchTicks);
        ui::OnWindowThread(dialog, [&] {
            for (int i = 1; i < 40; ++i)
                m_dialog->AddLog("x");
            SendMessageW(list, LB_SETCURSEL, 2, 0);  // as a click on line 3 does
        });
        ASSERT_TRUE(ui::WaitUntil([&] { return LastDrawShows(watch, 40); }));
        EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2) << "the held lines took the selection to the tail";
        EXPECT_LE(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 2);
    });
}

TEST_F(ReceiverDialogTest, LogIsDrawnWhileAStreamKeepsComingAndAtOnceWhenItEnds)
{
    constexpr int kReads = 120;  // lines of 2.4 s
    const std::string stream(kReads * 255, 's');
    // The second stream starts just before the clock wraps round.
    for (DWORD start : {1000ul, 0xFFFFFFFFul - 1000}) {
        SCOPED_TRACE(start);
        NewDialog();
        m_clock.timeOfDay = SteppingClock;
        m_clock.ticks = TestTicks;
        g_ticks = start;
        int port = ui::FreePort();
        Run([&](HWND dialog) {
            ASSERT_TRUE(Start(dialog, port));
            HWND list = GetDlgItem(dialog, IDC_LOG);
            DrawWatch watch(list, WatchTicks);
            TestClient client;
            ASSERT_TRUE(client.Connect(port));
            ASSERT_TRUE(WaitForLogLines(dialog, 2));
            ASSERT_TRUE(ui::WaitUntil([&] { return LastDrawShows(watch, 2); }));

            // One read per notification, and the next one always queued: the
            // log is held from the first data line to the close.
            ASSERT_TRUE(client.Send(stream));
            client.Close();
            const int total = 2 + kReads + 1;
            ASSERT_TRUE(WaitForLogLines(dialog, total, 60000));
            EXPECT_TRUE(ui::WaitUntil([&] { return LastDrawShows(watch, total); })) << "not drawn when it ended";
            EXPECT_LE(watch.LongestUndrawn(), 250u) << "drawn less than four times a second";
            int drawnMeanwhile = 0;
            for (const DrawWatch::Draw& draw : watch.Draws())
                drawnMeanwhile += draw.lines > 2 && draw.lines < total;
            EXPECT_GE(drawnMeanwhile, static_cast<int>(kReads * kLineMs / 250));

            // Selection, view and scroll bar as if each line had been drawn.
            std::vector<std::string> lines = LogLines(dialog);
            ASSERT_EQ(static_cast<int>(lines.size()), total);
            for (int n = 3; n < total; ++n)
                ASSERT_EQ(TextOfLine(lines[n - 1], n), Data(std::string(255, 's')));
            EXPECT_EQ(TextOfLine(lines.back(), total), kClosed);
            SCROLLINFO scroll = VerticalScroll(list);
            EXPECT_EQ(scroll.nMax, total - 1);
            EXPECT_EQ(scroll.nPos, total - static_cast<int>(scroll.nPage));
            EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), scroll.nPos);
            EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), total - 1);
        });
    }
}

TEST_F(ReceiverDialogTest, OneHandlerLoggingManyLinesDrawsThemOnTheFrameClock)
{
    // One close finds 120 reads' worth of bytes waiting and logs them all,
    // 20 ms apart by the dialog's clock: 2.4 s in which no timer can come.
    constexpr int kReads = 120;
    const std::string stream(kReads * 255, 'w');
    StepTheClocks(m_clock);
    int port = ui::FreePort();
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));
        HWND list = GetDlgItem(dialog, IDC_LOG);
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(WaitForLogLines(dialog, 2));
        DrawWatch watch(list, WatchTicks);
        ui::OnWindowThread(dialog, [&] {
            ASSERT_TRUE(client.Send(stream));
            client.Close();
            SOCKET peer = m_dialog->m_sockPeer.m_hSocket;
            ASSERT_TRUE(ui::WaitUntil([&] {
                u_long waiting = 0;
                return ioctlsocket(peer, FIONREAD, &waiting) == 0 && waiting == stream.size();
            }));
            m_dialog->m_sockPeer.OnClose(0);
            EXPECT_LE(watch.LongestUndrawn(), 100u) << "lines waited undrawn while one handler logged them";
        });
        const int total = 2 + kReads + 1;
        ASSERT_TRUE(WaitForLogLines(dialog, total));
        EXPECT_TRUE(ui::WaitUntil([&] { return LastDrawShows(watch, total); })) << "not drawn when it ended";
        EXPECT_LE(watch.LongestUndrawn(), 100u);
        std::vector<std::string> lines = LogLines(dialog);
        for (int n = 3; n < total; ++n)
            ASSERT_EQ(TextOfLine(lines[n - 1], n), Data(std::string(255, 'w')));
        EXPECT_EQ(TextOfLine(lines.back(), total), kClosed);
        EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), total - 1);
    });
}

// The list's scroll bar as it is on screen, in the list's window coordinates.
RECT ScrollBarRect(HWND list)
{
    SCROLLBARINFO bar{};
    bar.cbSize = sizeof bar;
    GetScrollBarInfo(list, OBJID_VSCROLL, &bar);
    RECT window;
    GetWindowRect(list, &window);
    RECT rect = bar.rcScrollBar;
    OffsetRect(&rect, -window.left, -window.top);
    return rect;
}

// Copied in one blit: a look pixel by pixel takes thousands of calls.
std::vector<COLORREF> ScrollBarPicture(HWND list)
{
    RECT rect = ScrollBarRect(list);
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return {};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP copy = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC window = GetWindowDC(list);
    HDC memory = CreateCompatibleDC(window);
    HGDIOBJ old = SelectObject(memory, copy);
    BitBlt(memory, 0, 0, width, height, window, rect.left, rect.top, SRCCOPY);
    GdiFlush();
    std::vector<COLORREF> pixels;
    const BYTE* pixel = static_cast<const BYTE*>(bits);
    for (int i = 0; i < width * height; ++i, pixel += 4)
        pixels.push_back(RGB(pixel[2], pixel[1], pixel[0]));
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(list, window);
    DeleteObject(copy);
    return pixels;
}

// The bar drawn afresh from what it is set to now.
std::vector<COLORREF> FreshScrollBarPicture(HWND list)
{
    RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
    return ScrollBarPicture(list);
}

// A colour that no drawing of the bar has: until the bar is drawn again, it
// shows this colour alone.
constexpr COLORREF kPaintedOver = RGB(255, 0, 255);

void PaintOverScrollBar(HWND list)
{
    RECT rect = ScrollBarRect(list);
    HDC dc = GetWindowDC(list);
    HBRUSH brush = CreateSolidBrush(kPaintedOver);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
    ReleaseDC(list, dc);
}

bool PaintedOver(const std::vector<COLORREF>& picture)
{
    return !picture.empty() &&
           std::all_of(picture.begin(), picture.end(), [](COLORREF pixel) { return pixel == kPaintedOver; });
}

// Where the scroll bar's thumb is, in pixels.
std::pair<LONG, LONG> Thumb(HWND list)
{
    SCROLLBARINFO bar{};
    bar.cbSize = sizeof bar;
    GetScrollBarInfo(list, OBJID_VSCROLL, &bar);
    return {bar.xyThumbTop, bar.xyThumbBottom};
}

TEST_F(ReceiverDialogTest, HeldLogDrawsItsScrollBarWhenTheThumbMovesOrTheListWasUncovered)
{
    StepTheClocks(m_clock);  // a frame every two lines
    int port = ui::FreePort();
    const int kLines = 400;
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));
        HWND list = GetDlgItem(dialog, IDC_LOG);
        DrawWatch watch(list, WatchTicks);
        ui::OnWindowThread(dialog, [&] {
            for (int i = 0; i < 30; ++i)  // the scroll bar is shown
                m_dialog->AddLog("x");
            // From two pages on, the thumb shrinks a pixel now and then. At
            // each frame the bar is drawn again exactly when its thumb has
            // moved, or when the list was uncovered (as when a window over
            // it goes).
            int moved = 0, stood = 0, uncoveredStood = 0;
            bool drawnBefore = true;
            std::pair<LONG, LONG> thumb = Thumb(list);
            PaintOverScrollBar(list);
            for (int i = 0; i < kLines && !HasFailure(); ++i) {
                // Uncovered just before a line that comes on a frame.
                bool uncovered = !drawnBefore && (moved + stood) % 10 == 0;
                if (uncovered)
                    RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
                size_t draws = watch.Draws().size();
                m_dialog->AddLog("x");
                drawnBefore = watch.Draws().size() != draws;
                if (!drawnBefore) {
                    ASSERT_FALSE(uncovered) << "no frame at line " << i;
                    continue;
                }
                SCOPED_TRACE(i);
                std::vector<COLORREF> drawn = ScrollBarPicture(list);
                if (Thumb(list) == thumb && !uncovered) {
                    ++stood;
                    EXPECT_TRUE(PaintedOver(drawn)) << "drawn again with its thumb where it was";
                } else {
                    ++moved;
                    uncoveredStood += Thumb(list) == thumb;
                    const char* why = uncovered ? "uncovered" : "its thumb moved";
                    EXPECT_FALSE(PaintedOver(drawn)) << "not drawn again, although " << why;
                    EXPECT_TRUE(drawn == FreshScrollBarPicture(list)) << "not as drawn afresh, although " << why;
                }
                thumb = Thumb(list);
                PaintOverScrollBar(list);
            }
            EXPECT_GT(moved, 0);
            EXPECT_GT(stood, 0);
            EXPECT_GT(uncoveredStood, 0);
        });
        // Released once the lines stop, the bar is as drawn afresh.
        const int total = 1 + 30 + kLines;
        ASSERT_TRUE(ui::WaitUntil([&] { return LastDrawShows(watch, total); }));
        ui::OnWindowThread(dialog, [&] { EXPECT_TRUE(ScrollBarPicture(list) == FreshScrollBarPicture(list)); });
        SCROLLINFO scroll = VerticalScroll(list);
        EXPECT_EQ(scroll.nMax, total - 1);
        EXPECT_EQ(scroll.nPos, total - static_cast<int>(scroll.nPage));
    });
}

TEST_F(ReceiverDialogTest, AHiddenLogStaysHiddenThroughItsFrames)
{
    StepTheClocks(m_clock);
    int port = ui::FreePort();
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));
        HWND list = GetDlgItem(dialog, IDC_LOG);
        ShowWindow(list, SW_HIDE);
        ui::OnWindowThread(dialog, [&] {
            for (int i = 0; i < 40; ++i)
                m_dialog->AddLog("x");
            EXPECT_FALSE(IsWindowVisible(list)) << "shown by a frame";
        });
        ASSERT_TRUE(WaitForLogLines(dialog, 41));
        EXPECT_FALSE(IsWindowVisible(list));
    });
}

// Sets the timer for real while timers are left, then fails.
std::atomic<int> g_timersLeft{0};
std::atomic<int> g_timersFailed{0};

UINT_PTR WINAPI SetTimerWhileTimersAreLeft(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC procedure)
{
    if (g_timersLeft > 0) {
        --g_timersLeft;
        return SetTimer(window, id, milliseconds, procedure);
    }
    ++g_timersFailed;
    return 0;
}

TEST_F(ReceiverDialogTest, AFailedTimerLeavesNoLineUndrawn)
{
    // The timer that holds the log fails, or the one that holds it again
    // after a drawing on the frame clock: each line is then drawn as it comes.
    for (int timersLeft : {0, 1}) {
        SCOPED_TRACE(timersLeft);
        NewDialog();
        m_clock.timeOfDay = SteppingClock;
        m_clock.ticks = TestTicks;
        m_clock.setTimer = SetTimerWhileTimersAreLeft;
        g_ticks = 100000;
        g_timersLeft = timersLeft;
        g_timersFailed = 0;
        int port = ui::FreePort();
        Run([&](HWND dialog) {
            ASSERT_TRUE(Start(dialog, port));
            DrawWatch watch(GetDlgItem(dialog, IDC_LOG), WatchTicks);
            TestClient client;
            ui::OnWindowThread(dialog, [&] {
                m_dialog->AddLog("x");
                m_dialog->AddLog("y");
                EXPECT_TRUE(watch.DrawingOn()) << "drawing stays off";
                EXPECT_TRUE(LastDrawShows(watch, 3)) << "the lines wait undrawn";
                ASSERT_TRUE(client.Connect(port));
            });
            ASSERT_TRUE(WaitForLogLines(dialog, 4));
            EXPECT_TRUE(ui::WaitUntil([&] { return LastDrawShows(watch, 4); })) << "the log does not draw again";
            EXPECT_TRUE(watch.DrawingOn());
            EXPECT_GE(g_timersFailed, 1);
            EXPECT_EQ(LogLines(dialog), AtFixedTime({StartLine(port), "x", "y", kConnected}));
        });
    }
}

}  // namespace
