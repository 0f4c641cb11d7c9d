#pragma once

#include "framework/dialog.h"

// The send dialog: server address, port and a line of text; Send hands them
// to TcpSendString and tells the outcome in a message box, leaving the dialog
// open for the next send.
class CSenderDlg : public CDialog {
public:
    explicit CSenderDlg(CWnd* parent = nullptr);

    void DoDataExchange(CDataExchange* exchange) override;
    BOOL OnInitDialog() override;
    // Send: never ends the dialog.
    void OnOK() override;

    const MessageMap* GetMessageMap() const override;
    static const MessageMap messageMap;

protected:
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();

    HICON m_hIcon;

private:
    void AppendAboutEntry();

    static const MessageMapEntry messageEntries[];
};
