// The event log on a list box of its own, driven line by line on the test's
// thread with a clock that stands still and a timer that comes when the test
// says: the reader's place and the tail through the removal of old lines.

#include "receiver/event_log.h"
#include "receiver/log_line.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

namespace {

// Stands still, and sets every timer without one ever coming: the test calls
// the log's OnTimer itself.
class StillClock : public CServiceClock {
public:
    LogTime TimeOfDay() override { return LogTime{9, 5, 7}; }
    DWORD Ticks() override { return 5000; }
    bool SetTimer(HWND, UINT_PTR, UINT) override { return true; }
    void KillTimer(HWND, UINT_PTR) override {}
};

// The number a line shows, which is its place in the whole log, from 1.
int NumberOf(const std::string& line)
{
    return std::atoi(line.c_str());
}

class EventLogListTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The service dialog's list: the same styles, about the same size.
        m_parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 700, 400, nullptr, nullptr,
                                   nullptr, nullptr);
        ASSERT_NE(m_parent, nullptr);
        m_list = CreateWindowExW(0, L"LISTBOX", L"",
                                 WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_BORDER | WS_TABSTOP | LBS_NOTIFY |
                                     LBS_NOINTEGRALHEIGHT,
                                 10, 40, 644, 300, m_parent, nullptr, nullptr, nullptr);
        ASSERT_NE(m_list, nullptr);
        m_log = std::make_unique<CEventLog>(m_clock);
        m_log->Attach(m_list, m_parent, 1);
        m_added = 0;
    }
    void TearDown() override { DestroyWindow(m_parent); }

    // Lines whose texts are their numbers, all within one handler: held
    // until the timer comes.
    void Add(int count)
    {
        for (int i = 0; i < count; ++i)
            m_log->Add(std::to_string(++m_added).c_str());
    }
    void TimerComes() { m_log->OnTimer(); }

    // The number shown by a line of the list; 0 for the note or no line.
    int NumberAt(int index) const
    {
        int length = static_cast<int>(SendMessageA(m_list, LB_GETTEXTLEN, index, 0));
        if (length <= 0)
            return 0;
        std::string text(length + 1, '\0');
        SendMessageA(m_list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(&text[0]));
        return NumberOf(text);
    }
    int Count() const { return static_cast<int>(SendMessageW(m_list, LB_GETCOUNT, 0, 0)); }
    int Selection() const { return static_cast<int>(SendMessageW(m_list, LB_GETCURSEL, 0, 0)); }
    int Top() const { return static_cast<int>(SendMessageW(m_list, LB_GETTOPINDEX, 0, 0)); }
    // The lines the list shows at once.
    int Page() const
    {
        RECT client;
        GetClientRect(m_list, &client);
        int height = static_cast<int>(SendMessageW(m_list, LB_GETITEMHEIGHT, 0, 0));
        return height > 0 ? (client.bottom - client.top) / height : 0;
    }

    StillClock m_clock;
    std::unique_ptr<CEventLog> m_log;
    HWND m_parent = nullptr;
    HWND m_list = nullptr;
    int m_added = 0;
};

TEST_F(EventLogListTest, ARemovalKeepsTheLinesInViewInViewAndTheSelectionOnItsLine)
{
    static_assert(CEventLog::kLimit == 20000 && CEventLog::kRemovalBlock == 1000);
    struct Case {
        const char* name;
        int selected;  // the line the user selects, by its number
        int top;       // the line shown first, by its number
        int topAfter;  // the line shown first after the removal; 0: the note
    };
    const Case cases[] = {
        {"near the tail", 19800, 19784, 19784},
        {"further up", 10000, 9990, 9990},
        {"what was in view went", 600, 590, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();  // a log of its own
        SetUp();
        Add(19998);
        TimerComes();
        ASSERT_EQ(Count(), 19998);
        // No note yet: each line's index is its number less one.
        SendMessageW(m_list, LB_SETCURSEL, c.selected - 1, 0);
        SendMessageW(m_list, LB_SETTOPINDEX, c.top - 1, 0);
        ASSERT_EQ(NumberAt(Top()), c.top);

        Add(5);  // past the limit: the oldest 1,000 go
        TimerComes();
        ASSERT_EQ(Count(), 1 + 20003 - 1000);
        ASSERT_EQ(NumberAt(0), 0) << "the note comes first";
        EXPECT_EQ(NumberAt(Top()), c.topAfter) << "top index " << Top();
        if (c.selected > 1000) {
            EXPECT_EQ(NumberAt(Selection()), c.selected);
        }
        if (c.topAfter != 0) {
            EXPECT_GE(Selection(), Top());
            EXPECT_LT(Selection(), Top() + Page()) << "the selected line is out of view";
        }
    }
}

TEST_F(EventLogListTest, SeveralRemovalsKeepTheSelectedLineInView)
{
    Add(19990);
    TimerComes();
    SendMessageW(m_list, LB_SETCURSEL, 19950 - 1, 0);  // in view, near the tail
    int topNumber = NumberAt(Top());
    ASSERT_LE(topNumber, 19950);
    for (int removal = 1; removal <= 3; ++removal) {
        SCOPED_TRACE(removal);
        Add(1000);
        TimerComes();
        EXPECT_EQ(NumberAt(Selection()), 19950);
        EXPECT_EQ(NumberAt(Top()), topNumber);
        EXPECT_LT(Selection(), Top() + Page());
    }
}

TEST_F(EventLogListTest, HeldLinesFollowTheTailThroughARemovalWithinOneHandler)
{
    Add(19997);
    TimerComes();
    ASSERT_EQ(Selection(), 19996);
    Add(10);  // held; the fourth is one too many
    TimerComes();
    ASSERT_EQ(Count(), 1 + 20007 - 1000);
    EXPECT_EQ(Selection(), Count() - 1) << "the log stopped following its tail";
    EXPECT_EQ(NumberAt(Selection()), 20007);
    EXPECT_GE(Count() - 1, Top());
    EXPECT_LT(Count() - 1, Top() + Page()) << "the tail is out of view";
}

}  // namespace
