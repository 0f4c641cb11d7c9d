#pragma once

#include "framework/cstring.h"
#include "framework/dialog.h"
#include "receiver/log_line.h"
#include "receiver/peer_socket.h"

#include <windows.h>

// The local time of day, from the system clock.
LogTime LocalTimeOfDay();

// The service dialog: the port field, Start and Stop, the event log and
// Save log. It owns both sockets; they live exactly as long as it does.
class CReceiverDlg : public CDialog {
public:
    explicit CReceiverDlg(CWnd* parent = nullptr);
    ~CReceiverDlg() override;

    // Appends one numbered, time-stamped line to the event log.
    void AddLog(const char* text);

    HICON m_hIcon;
    CPeerSocket m_sockListen;
    CPeerSocket m_sockPeer;

    // Where Save log writes, and the clock of the log lines: fixed for the
    // program, set otherwise only by tests.
    CString m_logPath = "c:\\ludrow.log";
    LogTime (*m_clock)() = LocalTimeOfDay;
    // The milliseconds that pace the drawing of the log, and the timer that
    // draws its last lines: the system's for the program, set otherwise by
    // tests.
    DWORD(WINAPI* m_ticks)() = ::GetTickCount;
    UINT_PTR(WINAPI* m_setTimer)(HWND, UINT_PTR, UINT, TIMERPROC) = ::SetTimer;

    // The log keeps the newest kLogLimit lines. A lesson stays far below it
    // (a class of 200 sending a few times logs some thousands), while a
    // sender's endless loop logs thousands of lines a second at about 600
    // bytes each: unbounded, a 32-bit program runs out of memory within the
    // hour. 20,000 lines of 255 bytes hold about 12 MB; more would also cost
    // the stream's rate, since each line removed from the head of the list
    // moves every line kept. When a line would pass the limit, the oldest
    // kLogRemovalBlock go at once.
    static constexpr int kLogLimit = 20000;
    static constexpr int kLogRemovalBlock = 1000;
    // The log is drawn at most this often while lines keep coming (25 times
    // a second), and each line within about twice that time.
    static constexpr DWORD kLogFrameMs = 40;

    // How long a newer connection waits while the held one has sent
    // nothing. A text is on its way an instant after its connection: a
    // sender on a busy machine or a far network takes some milliseconds, and
    // a pause of a fifth of a second before an idle client is replaced goes
    // unnoticed. Fixed for the program, set otherwise only by tests.
    static constexpr DWORD kAcceptGraceMs = 200;
    DWORD m_acceptGraceMs = kAcceptGraceMs;

    // For the listener, when a newer connection waits while the held one may
    // still send: true while its accept is to wait, the grace counted from
    // the first call; false once the grace is over.
    bool DeferAccept();
    // The waiting connection is taken up now: no grace is running any more.
    void EndDeferredAccept();
    // For the handlers of the connections: the held one has sent, closed or
    // been heard of, so a waiting connection is looked at again.
    void TakeUpDeferredAccept();

    const MessageMap* GetMessageMap() const override;
    static const MessageMap messageMap;

protected:
    void DoDataExchange(CDataExchange* exchange) override;
    BOOL OnInitDialog() override;

    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnStartService();
    void OnStopService();
    void OnSaveLog();
    void OnTimer(UINT timerId, LPARAM);

private:
    static const MessageMapEntry messageEntries[];
    // The log list, looked up once per dialog: under Wine each look-up by
    // identifier asks the server for the dialog's children.
    HWND m_logList = nullptr;
    // Every line costs the list's drawing more than the rest of its work
    // does: lines that come within a frame of the last drawing are held, that
    // is added with the list's drawing off, and drawn together, on the frame
    // clock while they keep coming (checked as each is added: the timer comes
    // only when no posted message waits) and by the timer once they stop.
    void HoldLog();
    void DrawHeldLog();
    void SelectPendingTail();
    void ReleaseLog();
    void RemoveOldestLines();
    bool m_logHeld = false;
    DWORD m_logDrawnAt = 0;  // m_ticks() when last drawn here
    // Held, the selection follows the tail once drawn: it still sits where
    // it was then, unless the user has moved it since.
    bool m_tailPending = false;
    int m_selectedBeforeTail = -1;

    // A connection waits for the grace to end. The timer ends it when no
    // notification comes first; it may come late, since a timer's message
    // is made only when no posted message waits, so every handler that
    // looks at the waiting connection reads the tick count too.
    bool AcceptGraceOver() const;
    bool m_acceptDeferred = false;
    bool m_acceptGraceTimerCame = false;
    DWORD m_acceptSignalledAt = 0;  // m_ticks() when the waiting one was signalled
    // The number the next line gets, the event lines in the list, and how
    // many went (told by the list's first line once some have).
    int m_nextNumber = 1;
    int m_linesInLog = 0;
    int m_linesRemoved = 0;
};
