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

LogTime LocalTimeOfDay()
{
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    return LogTime{now.wHour, now.wMinute, now.wSecond};
}

namespace {

// The timer that draws the last held lines once no more come.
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

CReceiverDlg::CReceiverDlg(CWnd* parent) : CDialog(IDD_MAIN, parent)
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
    m_logList = GetDlgItem(IDC_LOG).m_hWnd;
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
    // A connection accepted earlier stays open and goes on being logged;
    // those that waited go with the listener.
    m_sockListen.Close();
    EndDeferredAccept();
    GetDlgItem(IDC_START).EnableWindow(TRUE);
    GetDlgItem(IDC_STOP).EnableWindow(FALSE);
    AddLog("停止服务成功");
}

void CReceiverDlg::AddLog(const char* text)
{
    CListBox log(m_logList);
    // A line that comes a frame or more after the last drawing is drawn at
    // once; one that comes sooner waits for the next frame, and so do the
    // lines after it.
    if (!m_logHeld && m_ticks() - m_logDrawnAt < kLogFrameMs)
        HoldLog();
    if (m_linesInLog >= kLogLimit)
        RemoveOldestLines();
    CString line = FormatLogLine(m_nextNumber++, m_clock(), text);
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
        if (m_logHeld && !m_tailPending)
            m_selectedBeforeTail = log.GetCurSel();
        m_tailPending = m_logHeld;
        if (!m_logHeld)
            log.SetCurSel(added);
    }
    if (!m_logHeld) {
        ::UpdateWindow(m_logList);
        m_logDrawnAt = m_ticks();
    } else if (m_ticks() - m_logDrawnAt >= kLogFrameMs) {
        // Handlers that log many lines, and notifications that keep
        // coming, leave the timer no turn: the frame clock is kept here.
        DrawHeldLog();
    }
}

// The list's lines are in one array under Wine, as on Windows: each line
// removed from its head moves all the others, so they go a block at a time,
// and the note in the first line is written once per block.
void CReceiverDlg::RemoveOldestLines()
{
    CListBox log(m_logList);
    int first = m_linesRemoved > 0 ? 1 : 0;
    int removed = 0;
    while (removed < kLogRemovalBlock && log.DeleteString(first) >= 0)
        ++removed;
    m_linesInLog -= removed;
    m_linesRemoved += removed;
    if (first == 1)
        log.DeleteString(0);
    log.InsertString(0, RemovedLinesNote(m_linesRemoved));
    // The list has moved the selection with its line.
    if (m_tailPending)
        m_selectedBeforeTail = log.GetCurSel();
}

// Held lines are added with the list's drawing off, and a timer draws them
// once no more come; without a timer they are drawn as they come.
void CReceiverDlg::HoldLog()
{
    if (!m_setTimer(m_hWnd, kLogTimer, kLogFrameMs, nullptr))
        return;
    ::SendMessageA(m_logList, WM_SETREDRAW, FALSE, 0);
    m_logHeld = true;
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
void CReceiverDlg::DrawHeldLog()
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
    bool shown = (::GetWindowLongA(m_logList, GWL_STYLE) & WS_VISIBLE) != 0;
    if (!shown || ::GetUpdateRect(m_logList, &waiting, FALSE)) {
        SelectPendingTail();
        // Drawing on again, the list invalidates itself and sets its scroll
        // bar if anything changed meanwhile; invalidating it all once more
        // would double the cost of a drawing.
        ::SendMessageA(m_logList, WM_SETREDRAW, TRUE, 0);
        ::UpdateWindow(m_logList);
    } else {
        ScrollThumb drawn = VerticalThumb(m_logList);
        ::DefWindowProcA(m_logList, WM_SETREDRAW, FALSE, 0);
        SelectPendingTail();
        ::SendMessageA(m_logList, WM_SETREDRAW, TRUE, 0);
        ::DefWindowProcA(m_logList, WM_SETREDRAW, TRUE, 0);
        if (VerticalThumb(m_logList) == drawn) {
            // Showing the window again asks for its frame to be painted too.
            // The lines cover the whole client area: nothing to erase.
            ::RedrawWindow(m_logList, nullptr, nullptr, RDW_VALIDATE | RDW_NOFRAME | RDW_NOERASE);
            ::RedrawWindow(m_logList, nullptr, nullptr, RDW_INVALIDATE | RDW_NOERASE | RDW_UPDATENOW);
        } else {
            ::RedrawWindow(m_logList, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_UPDATENOW);
        }
    }
    ::SendMessageA(m_logList, WM_SETREDRAW, FALSE, 0);
    m_logDrawnAt = m_ticks();
    // The timer counts its frame from now; should it fail, nothing would
    // draw the lines still to come.
    if (!m_setTimer(m_hWnd, kLogTimer, kLogFrameMs, nullptr))
        ReleaseLog();
}

// Unless the user has moved the selection since the lines were held.
void CReceiverDlg::SelectPendingTail()
{
    CListBox log(m_logList);
    if (m_tailPending && log.GetCurSel() == m_selectedBeforeTail)
        log.SetCurSel(log.GetCount() - 1);
    m_tailPending = false;
}

void CReceiverDlg::ReleaseLog()
{
    ::KillTimer(m_hWnd, kLogTimer);
    SelectPendingTail();
    ::SendMessageA(m_logList, WM_SETREDRAW, TRUE, 0);
    ::UpdateWindow(m_logList);
    m_logHeld = false;
    m_logDrawnAt = m_ticks();
}

// The timer's turn comes once no posted message waits, at least a frame
// after the log was held or last drawn: the lines have stopped for now.
void CReceiverDlg::OnTimer(UINT timerId, LPARAM)
{
    switch (timerId) {
    case kLogTimer:
        if (m_logHeld)
            ReleaseLog();
        break;
    case kAcceptGraceTimer:
        ::KillTimer(m_hWnd, kAcceptGraceTimer);
        m_acceptGraceTimerCame = true;
        TakeUpDeferredAccept();
        break;
    }
}

bool CReceiverDlg::DeferAccept()
{
    if (!m_acceptDeferred) {
        if (!::SetTimer(m_hWnd, kAcceptGraceTimer, m_acceptGraceMs, nullptr))
            return false;  // nothing would end the grace
        m_acceptDeferred = true;
        m_acceptGraceTimerCame = false;
        m_acceptSignalledAt = m_ticks();
    }
    return !AcceptGraceOver();
}

bool CReceiverDlg::AcceptGraceOver() const
{
    return m_acceptGraceTimerCame || m_ticks() - m_acceptSignalledAt >= m_acceptGraceMs;
}

void CReceiverDlg::EndDeferredAccept()
{
    if (!m_acceptDeferred)
        return;
    ::KillTimer(m_hWnd, kAcceptGraceTimer);
    m_acceptDeferred = false;
}

void CReceiverDlg::TakeUpDeferredAccept()
{
    if (m_acceptDeferred)
        m_sockListen.OnAccept(0);
}

void CReceiverDlg::OnSaveLog()
{
    CListBox log(GetDlgItem(IDC_LOG));
    std::vector<CString> lines(log.GetCount());
    for (int i = 0; i < static_cast<int>(lines.size()); ++i)
        log.GetText(i, lines[i]);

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
