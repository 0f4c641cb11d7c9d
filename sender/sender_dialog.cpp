#include "sender/sender_dialog.h"

#include "common/dialog_shell.h"
#include "framework/decimal.h"
#include "framework/win_app.h"
#include "ostrel/ostrel.h"
#include "sender/about_dialog.h"
#include "sender/resource.h"

const MessageMapEntry CSenderDlg::messageEntries[] = {
    MAP_MESSAGE(WM_SYSCOMMAND, CSenderDlg::OnSysCommand),
    MAP_MESSAGE(WM_PAINT, CSenderDlg::OnPaint),
    MAP_MESSAGE(WM_QUERYDRAGICON, CSenderDlg::OnQueryDragIcon),
};
const MessageMap CSenderDlg::messageMap = MAKE_MESSAGE_MAP(&CDialog::messageMap, messageEntries);

const MessageMap* CSenderDlg::GetMessageMap() const { return &messageMap; }

CSenderDlg::CSenderDlg(CWnd* parent) : CDialog(IDD_MAIN, parent)
{
    m_hIcon = LoadShellIcon();
}

void CSenderDlg::DoDataExchange(CDataExchange* exchange)
{
    // The fields are read and set through their controls: nothing is bound.
    CDialog::DoDataExchange(exchange);
}

BOOL CSenderDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    AppendAboutEntry();
    SetShellIcons(*this, m_hIcon);

    GetDlgItem(IDC_HOST).SetWindowText("localhost");
    GetDlgItem(IDC_PORT).SetWindowText("554");
    GetDlgItem(IDC_TEXT).SetWindowText("This is a tcp test.");
    return TRUE;
}

void CSenderDlg::AppendAboutEntry()
{
    CMenu systemMenu = GetSystemMenu(FALSE);
    if (!systemMenu)
        return;
    // The loaded text decides, not whether the load succeeded.
    CString entryText;
    entryText.LoadString(IDS_ABOUTBOX);
    if (entryText.IsEmpty())
        return;
    systemMenu.AppendMenu(MF_SEPARATOR);
    systemMenu.AppendMenu(MF_STRING, IDM_ABOUTBOX, entryText);
}

void CSenderDlg::OnOK()
{
    CString host;
    CString portText;
    CString text;
    GetDlgItem(IDC_HOST).GetWindowText(host);
    GetDlgItem(IDC_PORT).GetWindowText(portText);
    int port = ParseDecimalInt(portText);
    GetDlgItem(IDC_TEXT).GetWindowText(text);

    int sent = TcpSendString(host, port, text);

    CString message;
    message.Format("发送数据%s", sent ? "成功" : "失败");
    AfxMessageBox(message, MB_OK | MB_ICONINFORMATION, 0);
    // The framework's OnOK is not called: the dialog stays open for the next send.
}

void CSenderDlg::OnSysCommand(UINT nID, LPARAM /*lParam*/)
{
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
        return;
    }
    Default();
}

void CSenderDlg::OnPaint()
{
    PaintShell(*this, m_hIcon);
}

HCURSOR CSenderDlg::OnQueryDragIcon()
{
    return static_cast<HCURSOR>(m_hIcon);
}
