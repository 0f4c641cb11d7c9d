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
    // The milliseconds that pace the drawing of the log, and how the dialog
    // posts to itself: the system's for the program, set otherwise by tests.
    DWORD(WINAPI* m_ticks)() = ::GetTickCount;
    BOOL(WINAPI* m_post)(HWND, UINT, WPARAM, LPARAM) = ::PostMessageA;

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
    void OnLogCatchUp();

private:
    static const MessageMapEntry messageEntries[];
    // The log list, looked up once per dialog: under Wine each look-up by
    // identifier asks the server for the dialog's children.
    HWND m_logList = nullptr;
    // While lines of queued notifications come in, the log is held: it draws
    // nothing by itself, only when drawn here now and then.
    void HoldLog();
    void DrawLogNow();
    void SelectPendingTail();
    void ReleaseLog();
    // A catch-up turn posted behind the queued notifications; when it cannot
    // be posted, nothing would release the log, so it draws again at once.
    void PostCatchUp();
    bool m_logHeld = false;
    bool m_logGrewWhileHeld = false;  // since the last catch-up turn
    DWORD m_logDrawnAt = 0;           // m_ticks() when last drawn here
    // Held, the selection follows the tail once drawn: it still sits where
    // it was then, unless the user has moved it since.
    bool m_tailPending = false;
    int m_selectedBeforeTail = -1;
};
