#include "receiver/tests/receiver_test_support.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace receiver_test {

const char* const kCaption = "Varnesse教学专用-Socket服务器端";
const char* const kStopped = "停止服务成功";
const char* const kConnected = "接收到客户端的连接";
const char* const kClosed = "客户端关闭";

namespace {

constexpr int kLogId = 1004;

// Held in function-local statics by TestClient and ListenOn, so either can be used first. Winsock
// counts its startups, and each static pairs its own WSAStartup with one WSACleanup at exit.
struct WinsockUser {
    WinsockUser()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockUser() { WSACleanup(); }
};

// Callback for EnumChildWindows: stores the first icon control through the LPARAM and stops the
// enumeration by returning FALSE. Without a match the caller's handle keeps its initial value.
BOOL CALLBACK FindIconStatic(HWND child, LPARAM found)
{
    char name[16] = {};
    GetClassNameA(child, name, sizeof name);
    // The type bits hold one number, not separate flags, so they are masked and compared whole.
    // Testing the bits of SS_ICON (3) alone would also hit SS_CENTER (1) and SS_RIGHT (2).
    if (lstrcmpiA(name, "Static") == 0 && (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
        *reinterpret_cast<HWND*>(found) = child;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

std::string StartLine(int port)
{
    return "启动 TCP 服务成功，端口：" + std::to_string(port);
}

std::string Data(const std::string& text)
{
    return "收到数据: [" + text + "]";
}

std::vector<std::string> AtFixedTime(const std::vector<std::string>& texts)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < texts.size(); ++i) {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "%3d 09:05:07 ", static_cast<int>(i + 1));
        lines.push_back(prefix + texts[i]);
    }
    return lines;
}

std::vector<std::string> LogLines(HWND dialog)
{
    return ui::ListLines(GetDlgItem(dialog, kLogId));
}

std::vector<std::string> LogLinesOnWindowThread(HWND dialog)
{
    std::vector<std::string> lines;
    ui::OnWindowThread(dialog, [&] {
        HWND list = GetDlgItem(dialog, kLogId);
        lines.resize(static_cast<size_t>(SendMessageA(list, LB_GETCOUNT, 0, 0)));
        for (size_t n = 0; n < lines.size(); ++n) {
            std::string& line = lines[n];
            // One place more than the text, because LB_GETTEXT also writes a terminating null. The
            // resize after it cuts the line to the characters really copied, since LB_GETTEXTLEN
            // may report more than that.
            line.resize(static_cast<size_t>(SendMessageA(list, LB_GETTEXTLEN, n, 0)) + 1);
            LRESULT copied = SendMessageA(list, LB_GETTEXT, n, reinterpret_cast<LPARAM>(&line[0]));
            line.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
        }
    });
    return lines;
}

int LogCount(HWND dialog)
{
    return static_cast<int>(SendMessageW(GetDlgItem(dialog, kLogId), LB_GETCOUNT, 0, 0));
}

// Fetches the line as UTF-16 and converts it to code page 936 here, so the encoding of the result
// is fixed by this function.
std::string LogLine(HWND dialog, int index)
{
    HWND list = GetDlgItem(dialog, kLogId);
    int length = static_cast<int>(SendMessageW(list, LB_GETTEXTLEN, index, 0));
    // An index past the last line makes the list answer LB_ERR, which is -1.
    if (length < 0)
        return "";
    std::wstring wide(length + 1, L'\0');
    int copied = static_cast<int>(SendMessageW(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(&wide[0])));
    wide.resize(copied > 0 ? copied : 0);
    if (wide.empty())
        return "";
    // The first call only measures. The length is passed explicitly, so no terminating null is
    // counted: two Chinese characters give a size of 4.
    int size = WideCharToMultiByte(936, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string gbk(size, '\0');
    WideCharToMultiByte(936, 0, wide.data(), static_cast<int>(wide.size()), &gbk[0], size, nullptr, nullptr);
    return gbk;
}

// For number 1 and "  1 09:05:07 x" the prefix is "  1 ", so the time starts at 4, the blank after
// it is at 12 and the text starts at 13. The prefix is measured because %3d grows beyond three
// digits from 1000 on.
std::string TextOfLine(const std::string& line, int number)
{
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%3d ", number);
    size_t at = std::strlen(prefix);
    // The length check makes time[0] to time[8] readable below. A line of exactly at + 9
    // characters passes and gives an empty text.
    if (line.compare(0, at, prefix) != 0 || line.size() < at + 9)
        return "<malformed>";
    const char* time = line.c_str() + at;
    for (int i = 0; i < 8; ++i) {
        bool colon = i == 2 || i == 5;
        // The cast matters for GBK bytes, which are negative in a signed char and not allowed as
        // an argument of isdigit.
        if (colon ? time[i] != ':' : !std::isdigit(static_cast<unsigned char>(time[i])))
            return "<malformed>";
    }
    int hour = (time[0] - '0') * 10 + time[1] - '0';
    int minute = (time[3] - '0') * 10 + time[4] - '0';
    int second = (time[6] - '0') * 10 + time[7] - '0';
    if (hour > 23 || minute > 59 || second > 59 || time[8] != ' ')
        return "<malformed>";
    return line.substr(at + 9);
}

bool WaitForLogLines(HWND dialog, size_t count, int timeoutMs)
{
    HWND list = GetDlgItem(dialog, kLogId);
    // Compared as signed numbers, so that LB_ERR (-1) counts as too few lines and not as a huge
    // count.
    return ui::WaitUntil([&] { return SendMessageW(list, LB_GETCOUNT, 0, 0) >= static_cast<LRESULT>(count); },
                         timeoutMs);
}

bool BringToFront(HWND dialog)
{
    // The request is repeated on each poll, as another window may take the foreground in between.
    // Success is judged by the focus, not by what SetForegroundWindow returns.
    return ui::WaitUntil([&] {
        if (GetForegroundWindow() != dialog)
            SetForegroundWindow(dialog);
        return ui::Focus(dialog) != nullptr;
    });
}

HWND WaitForMessageBox(DWORD processId, int timeoutMs)
{
    return ui::WaitFor([&] { return ui::FindMessageBox(processId); }, timeoutMs);
}

bool Dismiss(HWND box)
{
    ui::DismissMessageBox(box);
    return ui::WaitUntil([&] { return !IsWindow(box); });
}

HICON MessageBoxIcon(HWND box)
{
    HWND icon = nullptr;
    EnumChildWindows(box, FindIconStatic, reinterpret_cast<LPARAM>(&icon));
    if (!icon || !IsWindowVisible(icon))
        return nullptr;
    return reinterpret_cast<HICON>(SendMessageW(icon, STM_GETICON, 0, 0));
}

// A file that cannot be opened gives an empty string, just like an empty file. Binary mode keeps
// each "\r\n" as it is on disk.
std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

TestClient::TestClient()
{
    static WinsockUser winsock;
}

TestClient::~TestClient()
{
    Close();
}

// Expects a client without an open socket, as m_socket is overwritten. When connect fails the
// socket stays in m_socket, for Close or the destructor to release.
bool TestClient::Connect(int port)
{
    m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_socket == INVALID_SOCKET)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool TestClient::Send(const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from where it stopped. Empty
        // input sends nothing and counts as success.
        int n = send(m_socket, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

bool TestClient::ShutdownSending()
{
    return shutdown(m_socket, SD_SEND) == 0;
}

void TestClient::Close()
{
    if (m_socket != INVALID_SOCKET)
        closesocket(m_socket);
    // Makes a second call do nothing, such as the destructor's after an explicit Close or Reset.
    m_socket = INVALID_SOCKET;
}

void TestClient::Reset()
{
    // Lingering switched on with a time of zero makes closesocket drop the connection with a
    // reset, so the option has to be set before Close.
    linger abort{1, 0};
    setsockopt(m_socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    Close();
}

bool TestClient::SeesClose(int timeoutMs)
{
    timeoutMs = ui::TimeoutMs(timeoutMs);
    DWORD timeout = timeoutMs;
    setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    char buffer[256];
    DWORD deadline = GetTickCount() + timeoutMs;
    while (static_cast<int>(deadline - GetTickCount()) > 0) {
        int n = recv(m_socket, buffer, sizeof buffer, 0);
        if (n == 0)
            return true;
        if (n < 0)
            return WSAGetLastError() != WSAETIMEDOUT;
    }
    return false;
}

namespace {

// The watches by list, looked up in the process's own memory: a window
// property would cost a round trip to the server for every message the list
// gets, more than the program's own work for a line under Wine.
std::mutex watchesLock;
// Call it with watchesLock held; the lock covers the map, not the watches it points to.
std::map<HWND, DrawWatch*>& Watches()
{
    static std::map<HWND, DrawWatch*> watches;
    return watches;
}

DrawWatch* WatchOf(HWND list)
{
    std::lock_guard<std::mutex> hold(watchesLock);
    auto found = Watches().find(list);
    return found == Watches().end() ? nullptr : found->second;
}

}  // namespace

// ANSI on both sides, so that the program's GBK texts pass unchanged.
DrawWatch::DrawWatch(HWND list, DWORD (*now)()) : m_list(list), m_now(now)
{
    {
        // Comes before the procedure is swapped, because Proc uses the watch it looks up without a
        // null check.
        std::lock_guard<std::mutex> hold(watchesLock);
        Watches()[list] = this;
    }
    m_original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DrawWatch::Proc)));
}

DrawWatch::~DrawWatch()
{
    // Taken off on the list's own thread: from another one, the list could
    // be inside the watch's procedure while the watch goes.
    if (IsWindow(m_list))
        ui::OnWindowThread(m_list, [&] {
            SetWindowLongPtrA(m_list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_original));
        });
    // Only now may the entry go: while Proc is still installed, a message would look up a watch
    // that is not there.
    std::lock_guard<std::mutex> hold(watchesLock);
    Watches().erase(m_list);
}

LRESULT CALLBACK DrawWatch::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    DrawWatch* self = WatchOf(window);
    // Runs before m_lock is taken: the original procedure may send the list further messages,
    // which enter Proc again on this thread, and std::mutex cannot be locked twice.
    LRESULT result = CallWindowProcA(self->m_original, window, message, wParam, lParam);
    std::lock_guard<std::mutex> hold(self->m_lock);
    ++self->m_messages;
    if (message == WM_SETREDRAW) {
        self->m_drawingOn = wParam != 0;
    } else if (message == LB_ADDSTRING && !self->m_undrawn) {
        self->m_undrawn = true;
        // Only the first undrawn line starts the clock. Lines added at 100 and 130 and painted at
        // 180 give a wait of 80.
        self->m_undrawnSince = self->m_now();
    } else if (message == WM_PAINT && self->m_drawingOn) {
        DWORD now = self->m_now();
        // Asks the original procedure directly: going through Proc would count the message and
        // lock m_lock again.
        int lines = static_cast<int>(CallWindowProcA(self->m_original, window, LB_GETCOUNT, 0, 0));
        self->m_draws.push_back(Draw{now, lines});
        if (self->m_undrawn && now - self->m_undrawnSince > self->m_longestUndrawn)
            self->m_longestUndrawn = now - self->m_undrawnSince;
        self->m_undrawn = false;
    }
    return result;
}

std::vector<DrawWatch::Draw> DrawWatch::Draws() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_draws;
}

long DrawWatch::Messages() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_messages;
}

bool DrawWatch::DrawingOn() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_drawingOn;
}

DWORD DrawWatch::LongestUndrawn() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    // With a longest finished wait of 80 and a line waiting since 500, a call at 620 gives 120.
    DWORD waiting = m_undrawn ? m_now() - m_undrawnSince : 0;
    return waiting > m_longestUndrawn ? waiting : m_longestUndrawn;
}

// The caller owns the socket returned and closes it. Failure is reported as 0, not as
// INVALID_SOCKET.
SOCKET ListenOn(int port)
{
    static WinsockUser winsock;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 5) != 0) {
        closesocket(listener);
        return 0;
    }
    return listener;
}

}  // namespace receiver_test
