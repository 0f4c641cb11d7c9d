#include "sender/sender_dialog.h"

#include "common/dialog_shell.h"
#include "framework/decimal.h"
#include "framework/win_app.h"
#include "ostrel/ostrel.h"
#include "sender/about_dialog.h"
#include "sender/resource.h"
#include "sender/send_thread.h"

const MessageMapEntry CSenderDlg::messageEntries[] = {
    MAP_MESSAGE(WM_SYSCOMMAND, CSenderDlg::OnSysCommand),
    MAP_MESSAGE(WM_PAINT, CSenderDlg::OnPaint),
    MAP_MESSAGE(WM_QUERYDRAGICON, CSenderDlg::OnQueryDragIcon),
    MAP_MESSAGE(WM_SETCURSOR, CSenderDlg::OnSetCursor),
    MAP_MESSAGE(WM_SENDDONE, CSenderDlg::OnSendDone),
    MAP_MESSAGE(WM_DESTROY, CSenderDlg::OnDestroy),
};
const MessageMap CSenderDlg::messageMap = MAKE_MESSAGE_MAP(&CDialog::messageMap, messageEntries);

const MessageMap* CSenderDlg::GetMessageMap() const { return &messageMap; }

CSenderDlg::CSenderDlg(CWnd* parent) : CSenderDlg(parent, &PostMessageA) {}

CSenderDlg::CSenderDlg(CWnd* parent, CSendThread::PostAnswer postAnswer)
    : CDialog(IDD_MAIN, parent), m_postAnswer(postAnswer)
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
    if (m_pSend)
        return;  // one send at a time: Send and Enter wait for its answer

    CString host;
    CString portText;
    CString text;
    GetDlgItem(IDC_HOST).GetWindowText(host);
    GetDlgItem(IDC_PORT).GetWindowText(portText);
    int port = ParseDecimalInt(portText);
    GetDlgItem(IDC_TEXT).GetWindowText(text);

    m_pSend = CSendThread::Start(m_hWnd, WM_SENDDONE, host, port, text, m_postAnswer);
    if (!m_pSend) {
        // No thread to be had: the call is made here, and the window waits with it.
        ShowResult(TcpSendString(host, port, text));
        return;
    }
    BeginWaiting();
}

void CSenderDlg::OnSendDone(UINT sent, LPARAM /*lParam*/)
{
    ForgetSend();
    EndWaiting();
    ShowResult(static_cast<int>(sent));
}

void CSenderDlg::ShowResult(int sent)
{
    CString message;
    message.Format("发送数据%s", sent ? "成功" : "失败");
    AfxMessageBox(message, MB_OK | MB_ICONINFORMATION, 0);
    // The framework's OnOK is not called: the dialog stays open for the next send.
}

void CSenderDlg::BeginWaiting()
{
    CWnd send = GetDlgItem(IDOK);
    // A disabled button cannot keep the keyboard focus, and with no focus
    // Escape would no longer close the dialog: it moves to the address,
    // where Enter does nothing until the answer comes.
    m_bSendHadFocus = ::GetFocus() == send.m_hWnd;
    if (m_bSendHadFocus)
        SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_HOST).m_hWnd), TRUE);
    send.EnableWindow(FALSE);
    m_hCursorBeforeSend = ::SetCursor(::LoadCursor(nullptr, IDC_APPSTARTING));
}

void CSenderDlg::EndWaiting()
{
    CWnd send = GetDlgItem(IDOK);
    send.EnableWindow(TRUE);
    if (m_bSendHadFocus)
        SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(send.m_hWnd), TRUE);
    ::SetCursor(m_hCursorBeforeSend);
}

// While a send runs, the pointer over the window is the arrow with the
// hourglass: work goes on, and the window still takes clicks.
BOOL CSenderDlg::OnSetCursor()
{
    if (!m_pSend || static_cast<short>(LOWORD(m_current.lParam)) == HTERROR)
        return static_cast<BOOL>(Default());
    ::SetCursor(::LoadCursor(nullptr, IDC_APPSTARTING));
    return TRUE;
}

void CSenderDlg::OnDestroy()
{
    // The send may still wait for its connection: it is left to end alone.
    ForgetSend();
    Default();
}

void CSenderDlg::ForgetSend()
{
    if (!m_pSend)
        return;
    m_pSend->GiveUp();
    m_pSend = nullptr;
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
