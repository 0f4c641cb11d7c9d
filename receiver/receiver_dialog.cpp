#include "receiver/receiver_dialog.h"

#include "common/dialog_shell.h"
#include "framework/decimal.h"
#include "framework/sockets.h"
#include "framework/win_app.h"
#include "framework/wnd.h"
#include "receiver/log_file.h"
#include "receiver/resource.h"

#include <shlobj.h>

#include <string>
#include <vector>

namespace {

// The timer that draws the log's last held lines once no more come.
constexpr UINT_PTR kLogTimer = 1;

// The timer that ends a waiting connection's grace.
constexpr UINT_PTR kAcceptGraceTimer = 2;

// Room for a class sending at once: 40 and 200 connections that come
// together must all wait in the queue, or Linux drops their handshakes
// while the senders believe they have sent. Windows gives its largest.
constexpr int kListenBacklog = SOMAXCONN;

}  // namespace

const MessageMapEntry CReceiverDlg::messageEntries[] = {
    MAP_MESSAGE(WM_PAINT, CReceiverDlg::OnPaint),
    MAP_MESSAGE(WM_QUERYDRAGICON, CReceiverDlg::OnQueryDragIcon),
    MAP_COMMAND(BN_CLICKED, IDC_START, CReceiverDlg::OnStartService),
    MAP_COMMAND(BN_CLICKED, IDC_STOP, CReceiverDlg::OnStopService),
    MAP_COMMAND(BN_CLICKED, IDC_SAVE_LOG, CReceiverDlg::OnSaveLog),
    MAP_MESSAGE(WM_TIMER, CReceiverDlg::OnTimer),
};
const MessageMap CReceiverDlg::messageMap = MAKE_MESSAGE_MAP(&CDialog::messageMap, messageEntries);

const MessageMap* CReceiverDlg::GetMessageMap() const
{
    return &messageMap;
}

CReceiverDlg::CReceiverDlg(CServiceClock& clock, DWORD acceptGraceMs)
    : CDialog(IDD_MAIN), m_log(clock), m_acceptGrace(m_sockListen, m_sockPeer, clock, acceptGraceMs)
{
    m_hIcon = LoadShellIcon();
}

CReceiverDlg::~CReceiverDlg() = default;

void CReceiverDlg::DoDataExchange(CDataExchange* exchange)
{
    CDialog::DoDataExchange(exchange);
}

BOOL CReceiverDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetShellIcons(*this, m_hIcon);
    // The log list is looked up once: under Wine each look-up by identifier
    // asks the server for the dialog's children.
    m_log.Attach(GetDlgItem(IDC_LOG).m_hWnd, m_hWnd, kLogTimer);
    m_acceptGrace.Attach(m_hWnd, kAcceptGraceTimer);
    GetDlgItem(IDC_LISTEN_PORT).SetWindowText("554");
    GetDlgItem(IDC_STOP).EnableWindow(FALSE);
    return TRUE;
}

void CReceiverDlg::OnPaint()
{
    PaintShell(*this, m_hIcon);
}

HCURSOR CReceiverDlg::OnQueryDragIcon()
{
    return static_cast<HCURSOR>(m_hIcon);
}

namespace {

// The port a bound socket has: the one the system chose for port 0.
int BoundPort(SOCKET socket)
{
    sockaddr_in local{};
    int length = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

// ludrow.log in the user's Documents, which every user may write; empty
// when the shell names no such folder.
std::wstring DocumentsLogPath()
{
    wchar_t folder[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK)
        return {};
    std::wstring path = folder;
    if (path.empty())
        return {};
    if (path.back() != L'\\')
        path += L'\\';
    return path + L"ludrow.log";
}

std::wstring FromAnsi(const char* text)
{
    int length = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(length, L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], length);
    wide.resize(length - 1);
    return wide;
}

// The box names the path as the shell spells it, also where the ANSI code
// page lacks some of its characters; the program's own words show as an
// ANSI message box shows them.
void ShowSavedTo(HWND owner, const std::wstring& path)
{
    std::wstring text = FromAnsi("日志已经保存到了 ") + path + FromAnsi(" 文件。");
    std::wstring caption = FromAnsi(AfxGetApp() ? AfxGetApp()->GetAppName() : "");
    ::MessageBoxW(owner, text.c_str(), caption.c_str(), MB_OK);
}

}  // namespace

void CReceiverDlg::OnStartService()
{
    CString text;
    GetDlgItem(IDC_LISTEN_PORT).GetWindowText(text);
    int port = ParseDecimalInt(text);

    // A number outside the port range would bind to its truncation, a port
    // other than the one the start line names.
    bool listening = port >= 0 && port <= 65535 &&
                     m_sockListen.Create(port, SOCK_STREAM,
                                         FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE) &&
                     listen(m_sockListen.m_hSocket, kListenBacklog) == 0;
    if (!listening) {
        m_sockListen.Close();  // empty again for the next Start
        CString message;
        message.Format("启动 TCP 服务失败，端口：%d", port);
        AfxMessageBox(message, MB_OK | MB_ICONWARNING);
        return;
    }

    GetDlgItem(IDC_START).EnableWindow(FALSE);
    GetDlgItem(IDC_STOP).EnableWindow(TRUE);
    // Port 0 leaves the choice to the system: a sender needs the port chosen.
    if (port == 0)
        port = BoundPort(m_sockListen.m_hSocket);
    CString line;
    line.Format("启动 TCP 服务成功，端口：%d", port);
    AddLog(line);
}

void CReceiverDlg::OnStopService()
{
    // A connection that waits out its grace was signalled before Stop, and
    // its sender may have been told that its text went: it is taken up
    // first, as when its grace ends. A connection accepted earlier stays
    // open and goes on being logged; those still queued go with the
    // listener.
    m_acceptGrace.EndNow();
    m_sockListen.Close();
    GetDlgItem(IDC_START).EnableWindow(TRUE);
    GetDlgItem(IDC_STOP).EnableWindow(FALSE);
    AddLog("停止服务成功");
}

void CReceiverDlg::AddLog(const char* text)
{
    m_log.Add(text);
}

void CReceiverDlg::OnTimer(UINT timerId, LPARAM)
{
    switch (timerId) {
    case kLogTimer:
        m_log.OnTimer();
        break;
    case kAcceptGraceTimer:
        m_acceptGrace.OnTimer();
        break;
    }
}

void CReceiverDlg::OnSaveLog()
{
    std::vector<CString> lines = m_log.Lines();

    bool accessDenied = false;
    if (std::unique_ptr<LogFileWriter> file = OpenLogFile(m_logPath, &accessDenied)) {
        if (WriteLogFile(*file, lines))
            AfxMessageBox("日志已经保存到了 c:\\ludrow.log 文件。", MB_OK);
        else
            AfxMessageBox("保存日志失败！", MB_OK);
        return;
    }
    // Since Vista only an elevated program may create a file in the root of
    // C:, which leaves a standard user the own Documents folder.
    std::wstring documents = accessDenied ? DocumentsLogPath() : std::wstring();
    std::unique_ptr<LogFileWriter> file = documents.empty() ? nullptr : OpenLogFile(documents.c_str());
    if (!file || !WriteLogFile(*file, lines)) {
        AfxMessageBox("保存日志失败！", MB_OK);
        return;
    }
    ShowSavedTo(m_hWnd, documents);
}
