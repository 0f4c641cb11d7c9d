#pragma once

#include "framework/cstring.h"
#include "framework/dialog.h"
#include "receiver/accept_grace.h"
#include "receiver/event_log.h"
#include "receiver/peer_socket.h"
#include "receiver/service_clock.h"

#include <windows.h>

// The service dialog: the port field, Start and Stop, the event log and
// Save log. It owns both sockets; they live exactly as long as it does.
// The clock and the accept grace are the system's and the program's own;
// tests give others.
class CReceiverDlg : public CDialog {
public:
    explicit CReceiverDlg(CServiceClock& clock = CServiceClock::System(),
                          DWORD acceptGraceMs = CAcceptGrace::kDefaultMs);
    ~CReceiverDlg() override;

    // Appends one numbered, time-stamped line to the event log.
    void AddLog(const char* text);

    HICON m_hIcon;
    CPeerSocket m_sockListen;
    CPeerSocket m_sockPeer;

    // Where Save log writes: fixed for the program, set otherwise only by
    // tests.
    CString m_logPath = "c:\\ludrow.log";

    // For the sockets' handlers: whether a newer connection waits.
    CAcceptGrace& GetAcceptGrace() { return m_acceptGrace; }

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
    CEventLog m_log;
    CAcceptGrace m_acceptGrace;
};
