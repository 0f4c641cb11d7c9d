// Many clients at once, as a class sends: every text that Ludrow accepted is
// in its log, and the log, drawn in one go after a burst, shows what it
// would have shown line by line.

#include "receiver/tests/dialog_fixture.h"

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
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

TEST_F(ReceiverDialogTest, BurstOfClientsLogsEveryAcceptedTextOnce)
{
    constexpr int kClients = 40;
    int port = ui::FreePort();
    std::vector<std::string> texts;
    for (int i = 0; i < kClients; ++i)
        texts.push_back("burst client " + std::to_string(i) + " of " + std::to_string(kClients));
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
        std::set<std::string> sentLines, shown;
        for (const std::string& text : texts)
            sentLines.insert(Data(text));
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
            ASSERT_LE(piece.size(), 2u);
            EXPECT_TRUE(sentLines.count(piece[0])) << piece[0];
            EXPECT_TRUE(shown.insert(piece[0]).second) << "shown twice: " << piece[0];
            if (piece.size() == 2) {
                EXPECT_EQ(piece[1], kClosed);
            }
            logged += sentLines.count(piece[0]) ? 1 : 0;
        }
        EXPECT_EQ(logged + replacedEmpty, static_cast<int>(pieces.size()));
        EXPECT_GT(logged, 0);
        std::printf("%d clients, %d reported sent, %d connections accepted, %d texts logged, %d replaced before "
                    "their bytes came\n",
                    kClients, sent.load(), static_cast<int>(pieces.size()), logged, replacedEmpty);
        RecordProperty("accepted", static_cast<int>(pieces.size()));
        RecordProperty("logged", logged);
    });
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
    int port = ui::FreePort();
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));
        HWND list = GetDlgItem(dialog, IDC_LOG);
        ui::OnWindowThread(dialog, [&] {
            for (int i = 0; i < 40; ++i)  // more than the list shows at once
                m_dialog->AddLog("x");
        });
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

}  // namespace
