#pragma once

// What the receiver's tests share: the dialog's caption, the lines of its
// log, and loopback clients that behave as a test tells them to.

#include "tests/support/ui_driver.h"

#include <winsock2.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

namespace receiver_test {

// GBK, as the program shows it.
extern const char* const kCaption;

// The texts the receiver logs.
std::string StartLine(int port);
extern const char* const kStopped;
extern const char* const kConnected;
extern const char* const kClosed;
std::string Data(const std::string& text);

// The log lines, numbered from 1, as written at 09:05:07.
std::vector<std::string> AtFixedTime(const std::vector<std::string>& texts);

// The log of the dialog (control 1004), in GBK.
std::vector<std::string> LogLines(HWND dialog);
// The same, read on the dialog's thread (which runs a ui::DriveModal): from
// another thread each line is a round trip to the server.
std::vector<std::string> LogLinesOnWindowThread(HWND dialog);
int LogCount(HWND dialog);
// One line of the log, in GBK; "" when there is none.
std::string LogLine(HWND dialog, int index);
// The text of a line written at any time: what follows the number (which
// must be the one given) and a well-formed time; "<malformed>" otherwise.
std::string TextOfLine(const std::string& line, int number);
// Waits (bounded) until the log has at least count lines.
bool WaitForLogLines(HWND dialog, size_t count, int timeoutMs = ui::kUntilTestLimit);

// Makes the dialog the active window again, so that it has the keyboard
// focus: tests running side by side open windows of their own, which take
// the activation from it. True when its thread has a focus again.
bool BringToFront(HWND dialog);

// A message box of this process (0: any) that appears within the time.
HWND WaitForMessageBox(DWORD processId, int timeoutMs = ui::kUntilTestLimit);
// Dismisses the box and waits (bounded) until it has gone.
bool Dismiss(HWND box);
// The icon the box shows, or null.
HICON MessageBoxIcon(HWND box);

std::string ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& bytes);

// A blocking TCP client on 127.0.0.1; every wait is bounded.
class TestClient {
public:
    TestClient();
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool Connect(int port);
    bool Send(const std::string& bytes);
    // Half-closes: the receiver sees the end of the data.
    bool ShutdownSending();
    void Close();
    // Ends the connection with a reset instead of a close.
    void Reset();
    // True when the receiver has closed the connection within the time.
    bool SeesClose(int timeoutMs = ui::kUntilTestLimit);

    SOCKET m_socket = INVALID_SOCKET;
};

// Watches, from inside its window procedure, how a list box of a dialog run
// by ui::DriveModal is drawn: each paint while its drawing is on (WM_SETREDRAW), when it came
// and how many lines the list held then, and the longest stretch from a line
// added after one such paint to the next.
class DrawWatch {
public:
    struct Draw {
        DWORD at;
        int lines;
    };
    // `now` gives the time in milliseconds.
    DrawWatch(HWND list, DWORD (*now)());
    ~DrawWatch();
    DrawWatch(const DrawWatch&) = delete;
    DrawWatch& operator=(const DrawWatch&) = delete;

    std::vector<Draw> Draws() const;
    bool DrawingOn() const;
    // The messages the list has had: the program's calls and the system's.
    long Messages() const;
    // The longest time lines waited undrawn; one still waiting counts up to now.
    DWORD LongestUndrawn() const;

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_list;
    DWORD (*m_now)();
    WNDPROC m_original = nullptr;
    mutable std::mutex m_lock;
    std::vector<Draw> m_draws;
    bool m_drawingOn = true;
    bool m_undrawn = false;
    DWORD m_undrawnSince = 0;
    DWORD m_longestUndrawn = 0;
    long m_messages = 0;
};

// A listener of the test's own on every local address; 0 when the port is taken.
SOCKET ListenOn(int port);

}  // namespace receiver_test
