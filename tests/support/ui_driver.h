#pragma once

// Drives real dialogs the way a user would, through window messages, from a
// thread other than the dialog's (in-process) or from another process. Every
// wait is bounded. Texts are returned as GBK bytes (code page 936) whatever
// process the window belongs to.

#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace ui {

// A wait for the program to get somewhere (its window shown, a line
// logged, its end) is bounded by the test's own time limit, not by a guess
// of how long the program takes: on a loaded machine starting a program on
// a new desktop alone can take many seconds. The limit comes before CTest's
// TIMEOUT (120 s, cmake/kit.cmake), so that a test whose program never gets
// there fails with where it waited instead of being killed.
constexpr int kTestTimeLimitMs = 100000;
// As a timeout: until the test's time limit.
constexpr int kUntilTestLimit = -1;
// Milliseconds left before the test's time limit, counted from the start of
// its process (each test runs in a process of its own).
int TimeLeftMs();
// The milliseconds that a timeout given to the waits below stands for.
int TimeoutMs(int timeoutMs);
// For a program that is not one test (a benchmark, a soak, the lesson's
// driver): it runs far longer than a test's time limit, so each of its waits
// until the limit gets that long of its own, counted from the wait's start.
// Called first thing in its main.
void GiveEachWaitTheLimit();

// Polls find() every few milliseconds until it gives a window or the time is
// up. A wait until the test's limit that gives up says where it waited.
HWND WaitFor(const std::function<HWND()>& find, int timeoutMs = kUntilTestLimit,
             const char* file = __builtin_FILE(), int line = __builtin_LINE());
// Polls until the condition holds or the time is up; says whether it held.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = kUntilTestLimit,
               const char* file = __builtin_FILE(), int line = __builtin_LINE());

// A visible top-level window of the process (0: any) whose caption is the
// GBK text; class "#32770" when dialogOnly.
HWND FindTopLevel(DWORD processId, const std::string& captionGbk, bool dialogOnly = true);
// A visible message box (class "#32770" with a static text 0xFFFF) of the
// process (0: any), other than the windows listed.
HWND FindMessageBox(DWORD processId, const std::vector<HWND>& besides = {});

std::string Text(HWND window);                  // WM_GETTEXT(W), as GBK
std::string ItemText(HWND dialog, int id);
void SetItemText(HWND dialog, int id, const std::string& gbk);  // WM_SETTEXT(W)
std::string MessageBoxText(HWND box);          // the text of control 0xFFFF
std::vector<std::string> ListLines(HWND list);  // LB_GETTEXT(W), as GBK
int ListSelection(HWND list);

bool IsEnabled(HWND dialog, int id);
HWND Focus(HWND anyWindowOfThread);             // the focused window of that thread

// A click as the button would send it (posted: the handler may open a box).
void Click(HWND dialog, int id);
// A key press on the window (WM_KEYDOWN then WM_KEYUP, posted), as the
// dialog's message loop would receive it from the keyboard.
void PressKey(HWND window, UINT virtualKey);
// Posts WM_COMMAND IDOK to the box: as a click on its OK button.
void DismissMessageBox(HWND box);

// Gives GBK bytes for UTF-8 source text, and back.
std::string Gbk(const std::string& utf8);
std::string Utf8(const std::string& gbk);

// Runs a program's modal run on this thread while script runs on a second
// thread with the dialog's window; the script should end the dialog (when it
// returns with the dialog still open, the dialog is sent IDCANCEL).
// `run` must create the dialog with the caption given.
void DriveModal(const std::string& captionGbk, const std::function<void()>& run,
                const std::function<void(HWND dialog)>& script);

// Calls fn on the thread that owns the window and waits for it to return.
void OnWindowThread(HWND window, const std::function<void()>& fn);

// A free TCP port on 127.0.0.1 at the moment of asking, one that no outgoing
// connection takes meanwhile (chosen outside the systems' ephemeral ranges).
int FreePort();

// The file of a module (such as "comctl32.dll") that the process has
// loaded, as a Windows path; "" when it has none of that name.
std::string LoadedModulePath(DWORD processId, const std::string& moduleName);

// A program of the build tree started as its own process under the same
// Wine prefix (Unix paths are reached through drive Z:).
struct Program {
    HANDLE process = nullptr;
    DWORD processId = 0;
};
std::string WindowsPath(const std::string& unixPath);
Program Start(const std::string& unixPath, const std::string& arguments = "");
// Waits for the process to end; says whether it did in time.
bool WaitForExit(const Program& program, int timeoutMs = kUntilTestLimit,
                 const char* file = __builtin_FILE(), int line = __builtin_LINE());
// Ends it if it still runs, and closes the handle.
void Stop(Program& program);

}  // namespace ui
