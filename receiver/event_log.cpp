#include "receiver/event_log.h"

#include "framework/wnd.h"
#include "receiver/log_line.h"

CEventLog::CEventLog(CServiceClock& clock) : m_clock(clock) {}

void CEventLog::Attach(HWND list, HWND timerWindow, UINT_PTR timerId)
{
    m_list = list;
    m_timerWindow = timerWindow;
    m_timerId = timerId;
}

void CEventLog::Add(const char* text)
{
    CListBox log(m_list);
    // A line that comes a frame or more after the last drawing is drawn at
    // once; one that comes sooner waits for the next frame, and so do the
    // lines after it.
    if (!m_held && m_clock.Ticks() - m_drawnAt < kFrameMs)
        Hold();
    if (m_linesInLog >= kLimit)
        RemoveOldestLines();
    CString line = FormatLogLine(m_nextNumber++, m_clock.TimeOfDay(), text);
    int added = log.AddString(line);
    if (added >= 0)
        ++m_linesInLog;
    // The log follows its tail only while the selection sits on the last
    // line. Held, the selection is moved there once, when the log is drawn:
    // under Wine each move scrolls the list's picture, drawn or not.
    int selected = log.GetCurSel();
    if (m_tailPending && selected == m_selectedBeforeTail)
        selected = log.GetCount() - (added >= 0 ? 2 : 1);
    else
        m_tailPending = false;
    if (added == selected + 1) {
        if (m_held && !m_tailPending)
            m_selectedBeforeTail = log.GetCurSel();
        m_tailPending = m_held;
        if (!m_held)
            log.SetCurSel(added);
    }
    if (!m_held) {
        ::UpdateWindow(m_list);
        m_drawnAt = m_clock.Ticks();
    } else if (m_clock.Ticks() - m_drawnAt >= kFrameMs) {
        // Handlers that log many lines, and notifications that keep
        // coming, leave the timer no turn: the frame clock is kept here.
        DrawHeld();
    }
}

// The list's lines are in one array under Wine, as on Windows: each line
// removed from its head moves all the others, so they go a block at a time,
// and the note in the first line is written once per block.
void CEventLog::RemoveOldestLines()
{
    CListBox log(m_list);
    int top = log.GetTopIndex();
    int first = m_linesRemoved > 0 ? 1 : 0;
    int removed = 0;
    while (removed < kRemovalBlock && log.DeleteString(first) >= 0)
        ++removed;
    m_linesInLog -= removed;
    m_linesRemoved += removed;
    if (first == 1)
        log.DeleteString(0);
    log.InsertString(0, RemovedLinesNote(m_linesRemoved));
    // The list moves the selection with its line but leaves its top index
    // as it was, which now shows later lines, or lies past the end: the
    // lines the reader saw are put back in view, unless they went. A first
    // note moves the kept lines down by one.
    if (top >= first + removed)
        log.SetTopIndex(top - removed + (1 - first));
    else
        log.SetTopIndex(0);
    if (m_tailPending)
        m_selectedBeforeTail = log.GetCurSel();
}

// Held lines are added with the list's drawing off, and a timer draws them
// once no more come; without a timer they are drawn as they come.
void CEventLog::Hold()
{
    if (!m_clock.SetTimer(m_timerWindow, m_timerId, kFrameMs))
        return;
    ::SendMessageA(m_list, WM_SETREDRAW, FALSE, 0);
    m_held = true;
}

namespace {

// Where the scroll bar's thumb is drawn, in pixels, and whether the bar is
// shown and enabled: what a drawing of the bar can change.
struct ScrollThumb {
    bool shown = false;
    DWORD state = 0;
    int top = 0, bottom = 0;
    bool operator==(const ScrollThumb& other) const
    {
        return shown == other.shown && state == other.state && top == other.top && bottom == other.bottom;
    }
};

ScrollThumb VerticalThumb(HWND window)
{
    ScrollThumb thumb;
    thumb.shown = (::GetWindowLongA(window, GWL_STYLE) & WS_VSCROLL) != 0;
    SCROLLBARINFO bar{};
    bar.cbSize = sizeof bar;
    if (thumb.shown && ::GetScrollBarInfo(window, OBJID_VSCROLL, &bar)) {
        thumb.state = bar.rgstate[0];
        thumb.top = bar.xyThumbTop;
        thumb.bottom = bar.xyThumbBottom;
    }
    return thumb;
}

}  // namespace

// Draws the held log whole and holds it again, for a frame more.
void CEventLog::DrawHeld()
{
    // Under Wine's default theme each drawing of the scroll bar costs five
    // times what all the visible lines cost, and while the log follows its
    // tail the thumb seldom moves by a pixel. So, unless something waits to
    // be painted anyway (the list uncovered), the list's window is made
    // undrawable while the list moves its selection and sets its scroll bar
    // (the system's own WM_SETREDRAW: WS_VISIBLE cleared, nothing hidden),
    // and the bar is drawn again only when its thumb has moved. A list that
    // is hidden stays so.
    RECT waiting;
    bool shown = (::GetWindowLongA(m_list, GWL_STYLE) & WS_VISIBLE) != 0;
    if (!shown || ::GetUpdateRect(m_list, &waiting, FALSE)) {
        SelectPendingTail();
        // Drawing on again, the list invalidates itself and sets its scroll
        // bar if anything changed meanwhile; invalidating it all once more
        // would double the cost of a drawing.
        ::SendMessageA(m_list, WM_SETREDRAW, TRUE, 0);
        ::UpdateWindow(m_list);
    } else {
        ScrollThumb drawn = VerticalThumb(m_list);
        ::DefWindowProcA(m_list, WM_SETREDRAW, FALSE, 0);
        SelectPendingTail();
        ::SendMessageA(m_list, WM_SETREDRAW, TRUE, 0);
        ::DefWindowProcA(m_list, WM_SETREDRAW, TRUE, 0);
        if (VerticalThumb(m_list) == drawn) {
            // Showing the window again asks for its frame to be painted too.
            // The lines cover the whole client area: nothing to erase.
            ::RedrawWindow(m_list, nullptr, nullptr, RDW_VALIDATE | RDW_NOFRAME | RDW_NOERASE);
            ::RedrawWindow(m_list, nullptr, nullptr, RDW_INVALIDATE | RDW_NOERASE | RDW_UPDATENOW);
        } else {
            ::RedrawWindow(m_list, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_UPDATENOW);
        }
    }
    ::SendMessageA(m_list, WM_SETREDRAW, FALSE, 0);
    m_drawnAt = m_clock.Ticks();
    // The timer counts its frame from now; should it fail, nothing would
    // draw the lines still to come.
    if (!m_clock.SetTimer(m_timerWindow, m_timerId, kFrameMs))
        Release();
}

// Unless the user has moved the selection since the lines were held.
void CEventLog::SelectPendingTail()
{
    CListBox log(m_list);
    if (m_tailPending && log.GetCurSel() == m_selectedBeforeTail)
        log.SetCurSel(log.GetCount() - 1);
    m_tailPending = false;
}

void CEventLog::Release()
{
    m_clock.KillTimer(m_timerWindow, m_timerId);
    SelectPendingTail();
    ::SendMessageA(m_list, WM_SETREDRAW, TRUE, 0);
    ::UpdateWindow(m_list);
    m_held = false;
    m_drawnAt = m_clock.Ticks();
}

// The timer's turn comes once no posted message waits, at least a frame
// after the log was held or last drawn: the lines have stopped for now.
void CEventLog::OnTimer()
{
    if (m_held)
        Release();
}

std::vector<CString> CEventLog::Lines() const
{
    CListBox log(m_list);
    std::vector<CString> lines(log.GetCount());
    for (int i = 0; i < static_cast<int>(lines.size()); ++i)
        log.GetText(i, lines[i]);
    return lines;
}
