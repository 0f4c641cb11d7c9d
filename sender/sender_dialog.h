#pragma once

#include "framework/dialog.h"
#include "sender/send_thread.h"

// The send dialog: server address, port and a line of text; Send hands them
// to TcpSendString and tells the outcome in a message box, leaving the dialog
// open for the next send. The call runs on a thread of its own, and the
// window stays alive meanwhile; closing it then ends the program at once.
class CSenderDlg : public CDialog {
public:
    explicit CSenderDlg(CWnd* parent = nullptr);
    // With the way the send's answer is posted: tests watch where it goes.
    CSenderDlg(CWnd* parent, CSendThread::PostAnswer postAnswer);

    void DoDataExchange(CDataExchange* exchange) override;
    BOOL OnInitDialog() override;
    // Send: never ends the dialog; does nothing while a send runs.
    void OnOK() override;

    const MessageMap* GetMessageMap() const override;
    static const MessageMap messageMap;

protected:
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    BOOL OnSetCursor();
    void OnSendDone(UINT sent, LPARAM lParam);
    void OnDestroy();

    HICON m_hIcon;

private:
    static constexpr UINT WM_SENDDONE = WM_APP + 1;

    void AppendAboutEntry();
    void BeginWaiting();
    void EndWaiting();
    void ShowResult(int sent);
    void ForgetSend();

    CSendThread::PostAnswer m_postAnswer;
    CSendThread* m_pSend = nullptr;  // the send that runs, if one does
    bool m_bSendHadFocus = false;
    HCURSOR m_hCursorBeforeSend = nullptr;

    static const MessageMapEntry messageEntries[];
};
