// The event log of the service dialog: numbering, time, following the tail,
// and saving it to a file.

#include "receiver/tests/dialog_fixture.h"

#include <filesystem>
#include <string>
#include <vector>

using namespace receiver_test;

namespace {

namespace fs = std::filesystem;

const char* const kSaved = "日志已经保存到了 c:\\ludrow.log 文件。";
const char* const kSaveFailed = "保存日志失败！";

class EventLogTest : public ReceiverDialogTest {
protected:
    void SetUp() override
    {
        ReceiverDialogTest::SetUp();
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / (std::string("ludrow-save-") + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_path = (m_dir / "ludrow.log").string();
        m_dialog->m_logPath = m_path.c_str();
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // Adds lines on the dialog's thread, as the handlers do.
    void AddLines(HWND dialog, int count, const char* text = "x")
    {
        ui::OnWindowThread(dialog, [&] {
            for (int i = 0; i < count; ++i)
                m_dialog->AddLog(text);
        });
    }

    // Presses Save log; the text of the one box it shows, which is then
    // dismissed ("" when none came or a second one followed).
    std::string Save(HWND dialog)
    {
        ui::Click(dialog, IDC_SAVE_LOG);
        HWND box = WaitForMessageBox(GetCurrentProcessId());
        if (!box)
            return "";
        std::string text = ui::MessageBoxText(box);
        if (!Dismiss(box))
            return "";
        // A second box would be up by the time the dialog's thread takes
        // messages again.
        ui::OnWindowThread(dialog, [] {});
        if (ui::FindMessageBox(GetCurrentProcessId()))
            return "";
        return text;
    }

    fs::path m_dir;
    std::string m_path;
};

TEST_F(EventLogTest, NumbersAreRightAlignedInThreeColumnsAndWiderFrom1000)
{
    Run([&](HWND dialog) {
        // Unpainted meanwhile: under Wine every repaint of the list's scroll
        // bar takes milliseconds.
        HWND list = GetDlgItem(dialog, IDC_LOG);
        ShowWindow(list, SW_HIDE);
        AddLines(dialog, 1000);
        ShowWindow(list, SW_SHOW);
        std::vector<std::string> lines = LogLines(dialog);
        ASSERT_EQ(lines.size(), 1000u);
        EXPECT_EQ(lines[0], "  1 09:05:07 x");
        EXPECT_EQ(lines[41], " 42 09:05:07 x");
        EXPECT_EQ(lines[998], "999 09:05:07 x");
        EXPECT_EQ(lines[999], "1000 09:05:07 x");
        for (int i = 0; i < 999; ++i)
            ASSERT_EQ(lines[i].find(' ', lines[i].find_first_not_of(' ')), 3u) << lines[i];
    });
}

TEST_F(EventLogTest, LinesCarryTheLocalTimeOfDay)
{
    m_dialog = std::make_unique<CReceiverDlg>();  // the program's own clock
    Run([&](HWND dialog) {
        auto secondsOfDay = [] {
            SYSTEMTIME now;
            GetLocalTime(&now);
            return now.wHour * 3600 + now.wMinute * 60 + now.wSecond;
        };
        int before = secondsOfDay();
        AddLines(dialog, 1, "tick");
        int after = secondsOfDay();
        std::string line = LogLines(dialog).at(0);
        int hour = 0, minute = 0, second = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "  1 %2d:%2d:%2d tick", &hour, &minute, &second), 3) << line;
        ASSERT_EQ(line.size(), 4 + 8 + 1 + 4u);
        int shown = hour * 3600 + minute * 60 + second;
        if (after >= before)
            EXPECT_TRUE(shown >= before && shown <= after) << line;
        else  // midnight passed
            EXPECT_TRUE(shown >= before || shown <= after) << line;
    });
}

TEST_F(EventLogTest, NewLinesTakeTheSelectionOnlyWhileItIsOnTheLastLine)
{
    Run([&](HWND dialog) {
        HWND list = GetDlgItem(dialog, IDC_LOG);
        // Lines that come together are drawn together, a moment later: the
        // selection is looked at once they are, when the list draws again
        // and its scroll bar counts them all.
        DrawWatch watch(list, +[]() -> DWORD { return GetTickCount(); });
        auto addLines = [&](int count) {
            AddLines(dialog, count);
            int lines = LogCount(dialog);
            ASSERT_TRUE(ui::WaitUntil([&] {
                SCROLLINFO scroll{};
                scroll.cbSize = sizeof scroll;
                scroll.fMask = SIF_RANGE;
                return watch.DrawingOn() && GetScrollInfo(list, SB_VERT, &scroll) && scroll.nMax == lines - 1;
            })) << "not drawn";
        };
        auto select = [&](int index) { SendMessageW(list, LB_SETCURSEL, index, 0); };
        auto visible = [&](int index) {
            RECT item{}, client{};
            SendMessageW(list, LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&item));
            GetClientRect(list, &client);
            return item.top >= client.top && item.bottom <= client.bottom;
        };

        addLines(1);
        EXPECT_EQ(ui::ListSelection(list), 0);  // a fresh log selects its first line
        addLines(39);
        EXPECT_EQ(ui::ListSelection(list), 39);
        EXPECT_TRUE(visible(39));  // and keeps its newest line in view
        EXPECT_FALSE(visible(0));

        select(2);
        int top = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
        addLines(5);
        EXPECT_EQ(ui::ListSelection(list), 2);
        EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), top);

        select(44);  // the last line again
        addLines(1);
        EXPECT_EQ(ui::ListSelection(list), 45);
        EXPECT_TRUE(visible(45));

        select(44);  // next to last
        addLines(1);
        EXPECT_EQ(ui::ListSelection(list), 44);

        select(-1);  // nothing selected in a log that is not empty
        addLines(1);
        EXPECT_EQ(ui::ListSelection(list), -1);
        EXPECT_EQ(LogLines(dialog).size(), 48u);
    });
}

TEST_F(EventLogTest, OnlyTheNewestLinesAreKeptBehindANoteOfHowManyWent)
{
    constexpr int kLimit = CEventLog::kLimit;
    constexpr int kBlock = CEventLog::kRemovalBlock;
    static_assert(kLimit >= 20000 && kBlock > 1 && kBlock < kLimit / 10);
    int port = ui::FreePort();
    Run([&](HWND dialog) {
        HWND list = GetDlgItem(dialog, IDC_LOG);
        int added = 0;  // each line's text is its number, as it should show
        auto addLines = [&](int count) {
            ui::OnWindowThread(dialog, [&] {
                for (int i = 0; i < count; ++i)
                    m_dialog->AddLog(std::to_string(++added).c_str());
            });
        };
        // The list: an optional note, then the newest lines in turn.
        auto expectNewest = [&](int removed) {
            std::vector<std::string> lines = LogLinesOnWindowThread(dialog);
            size_t first = removed > 0 ? 1 : 0;
            ASSERT_EQ(lines.size(), first + added - removed);
            if (removed > 0) {
                EXPECT_EQ(lines[0], "已从列表中移除较早的 " + std::to_string(removed) + " 行");
            }
            for (size_t n = first; n < lines.size(); ++n) {
                int number = removed + static_cast<int>(n - first) + 1;
                ASSERT_EQ(TextOfLine(lines[n], number), std::to_string(number)) << lines[n];
            }
        };
        auto drawnWithSelection = [&](int index) {
            return ui::WaitUntil([&] { return ui::ListSelection(list) == index; });
        };

        addLines(kLimit);
        expectNewest(0);
        EXPECT_TRUE(drawnWithSelection(kLimit - 1));

        // One line more: the oldest block goes, the note comes first.
        addLines(1);
        expectNewest(kBlock);
        EXPECT_TRUE(drawnWithSelection(kLimit - kBlock + 1)) << "the selection left the tail";

        // A line the user selected moves with it when older ones go.
        int chosen = kLimit - kBlock + 1 - 10;
        std::string chosenLine = LogLine(dialog, chosen);
        SendMessageW(list, LB_SETCURSEL, chosen, 0);
        addLines(kBlock);  // full again, and over by one: the second block goes
        expectNewest(2 * kBlock);
        EXPECT_TRUE(ui::WaitUntil([&] { return LogLine(dialog, ui::ListSelection(list)) == chosenLine; }))
            << ui::ListSelection(list);

        // Saved: the list as it stands, note first.
        EXPECT_EQ(Save(dialog), kSaved);
        std::string expected;
        for (const std::string& line : LogLinesOnWindowThread(dialog))
            expected += line + "\r\n";
        EXPECT_EQ(ReadFileBytes(m_path), expected);
        EXPECT_EQ(ReadFileBytes(m_path).substr(0, expected.find('\n') + 1),
                  "已从列表中移除较早的 " + std::to_string(2 * kBlock) + " 行\r\n");

        // The rest goes on as before: the clients' lines follow, numbered on.
        ASSERT_TRUE(Start(dialog, port));
        ASSERT_TRUE(Send(port, "a"));
        ASSERT_TRUE(WaitForLogLines(dialog, 1 + (kLimit - kBlock + 1) + 4));
        std::vector<std::string> lines = LogLinesOnWindowThread(dialog);
        int last = added + 4;
        EXPECT_EQ(TextOfLine(lines.back(), last), kClosed);
        EXPECT_EQ(TextOfLine(lines[lines.size() - 4], last - 3), StartLine(port));
    });
}

TEST_F(EventLogTest, SaveWritesEachLineWithCrLfAndLineFeedsInTextsToo)
{
    int port = ui::FreePort();
    ASSERT_TRUE(WriteFileBytes(m_path, std::string(4000, '#')));
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));
        ASSERT_TRUE(Send(port, "a\nb\rc 100% %s"));
        ASSERT_TRUE(WaitForLogLines(dialog, 4));
        EXPECT_EQ(Save(dialog), kSaved);
        EXPECT_EQ(ReadFileBytes(m_path), "  1 09:05:07 " + StartLine(port) + "\r\n"
                                         "  2 09:05:07 接收到客户端的连接\r\n"
                                         "  3 09:05:07 收到数据: [a\r\nb\rc 100% %s]\r\n"
                                         "  4 09:05:07 客户端关闭\r\n");
        EXPECT_EQ(LogLines(dialog).size(), 4u);  // saving adds no line
    });
}

TEST_F(EventLogTest, SavingAnEmptyLogGivesAnEmptyFile)
{
    ASSERT_TRUE(WriteFileBytes(m_path, "an older log\r\n"));
    Run([&](HWND dialog) {
        EXPECT_EQ(Save(dialog), kSaved);
        EXPECT_TRUE(fs::exists(m_path));
        EXPECT_EQ(ReadFileBytes(m_path), "");
    });
}

TEST_F(EventLogTest, EachSaveWritesTheWholeLogAnew)
{
    int port = ui::FreePort();
    Run([&](HWND dialog) {
        ASSERT_TRUE(Start(dialog, port));
        EXPECT_EQ(Save(dialog), kSaved);
        EXPECT_EQ(ReadFileBytes(m_path), "  1 09:05:07 " + StartLine(port) + "\r\n");
        ASSERT_TRUE(Stop(dialog));
        EXPECT_EQ(Save(dialog), kSaved);
        EXPECT_EQ(ReadFileBytes(m_path), "  1 09:05:07 " + StartLine(port) + "\r\n  2 09:05:07 停止服务成功\r\n");
    });
}

TEST_F(EventLogTest, SaveReportsAFileThatCannotBeOpened)
{
    std::string missing = (m_dir / "no such folder" / "ludrow.log").string();
    m_dialog->m_logPath = missing.c_str();
    Run([&](HWND dialog) {
        AddLines(dialog, 2);
        EXPECT_EQ(Save(dialog), kSaveFailed);
        EXPECT_FALSE(fs::exists(missing));
        EXPECT_EQ(LogLines(dialog).size(), 2u);
    });
}

TEST_F(EventLogTest, SaveLeavesAFileInUseAsItWas)
{
    ASSERT_TRUE(WriteFileBytes(m_path, "kept\r\n"));
    HANDLE held = CreateFileA(m_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Run([&](HWND dialog) {
        AddLines(dialog, 1);
        EXPECT_EQ(Save(dialog), kSaveFailed);
    });
    CloseHandle(held);
    EXPECT_EQ(ReadFileBytes(m_path), "kept\r\n");
}

TEST_F(EventLogTest, SaveReportsAWriteThatFails)
{
    // A device that takes the open and refuses every byte, as a full disk does.
    m_dialog->m_logPath = "Z:\\dev\\full";
    Run([&](HWND dialog) {
        AddLines(dialog, 3, "a line the device cannot take");
        EXPECT_EQ(Save(dialog), kSaveFailed);
    });
}

}  // namespace
