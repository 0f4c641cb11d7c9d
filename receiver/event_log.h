#pragma once

#include "framework/cstring.h"
#include "receiver/service_clock.h"

#include <windows.h>

#include <vector>

// The event log: numbered, time-stamped lines in a list box, which keeps the
// newest kLimit of them, draws them on a frame clock, follows its tail while
// the selection sits on the last line, and keeps the reader's place when the
// oldest lines go.
class CEventLog {
public:
    explicit CEventLog(CServiceClock& clock);

    // The list that shows the log, and the window and timer that draw its
    // last held lines: given once the dialog's windows exist.
    void Attach(HWND list, HWND timerWindow, UINT_PTR timerId);

    // Appends one numbered, time-stamped line.
    void Add(const char* text);
    // The log's timer came.
    void OnTimer();
    // The lines as the list holds them, the note of removed lines first.
    std::vector<CString> Lines() const;

    // The log keeps the newest kLimit lines. A lesson stays far below it (a
    // class of 200 sending a few times logs some thousands), while a
    // sender's endless loop logs thousands of lines a second at about 600
    // bytes each: unbounded, a 32-bit program runs out of memory within the
    // hour. 20,000 lines of 255 bytes hold about 12 MB; more would also cost
    // the stream's rate, since each line removed from the head of the list
    // moves every line kept. When a line would pass the limit, the oldest
    // kRemovalBlock go at once.
    static constexpr int kLimit = 20000;
    static constexpr int kRemovalBlock = 1000;
    // The log is drawn at most this often while lines keep coming (25 times
    // a second), and each line within about twice that time.
    static constexpr DWORD kFrameMs = 40;

private:
    // Every line costs the list's drawing more than the rest of its work
    // does: lines that come within a frame of the last drawing are held, that
    // is added with the list's drawing off, and drawn together, on the frame
    // clock while they keep coming (checked as each is added: the timer comes
    // only when no posted message waits) and by the timer once they stop.
    void Hold();
    void DrawHeld();
    void SelectPendingTail();
    void Release();
    void RemoveOldestLines();

    CServiceClock& m_clock;
    HWND m_list = nullptr;
    HWND m_timerWindow = nullptr;
    UINT_PTR m_timerId = 0;

    bool m_held = false;
    DWORD m_drawnAt = 0;  // m_clock.Ticks() when last drawn here
    // Held, the selection follows the tail once drawn: it still sits where
    // it was then, unless the user has moved it since.
    bool m_tailPending = false;
    int m_selectedBeforeTail = -1;

    // The number the next line gets, the event lines in the list, and how
    // many went (told by the list's first line once some have).
    int m_nextNumber = 1;
    int m_linesInLog = 0;
    int m_linesRemoved = 0;
};
