#pragma once

// Runs the send dialog on the test thread, as the program's main window,
// while a script drives it from a second thread through window messages.
// The kit's narrow literals are GBK, like the texts the driver returns.

#include "sender/send_thread.h"

#include <windows.h>

#include <functional>
#include <string>

namespace sender_test {

extern const char* const kCaption;
extern const char* const kAboutCaption;

// Runs a CSenderDlg modally as AfxGetApp()'s main window and returns what
// DoModal returned. The dialog is brought to the front first; boxes the
// script leaves open, even one that comes seconds later, are closed
// afterwards, and then the dialog, so a failing script cannot leave the run
// waiting.
INT_PTR RunSenderDialog(const std::function<void(HWND dialog)>& script);
// The same with a dialog that posts its sends' answers through postAnswer.
INT_PTR RunSenderDialog(const std::function<void(HWND dialog)>& script, CSendThread::PostAnswer postAnswer);
// The same through CSenderApp::InitInstance, whose result goes to *result.
void RunSenderApp(const std::function<void(HWND dialog)>& script, BOOL* result);

// Makes the window the foreground window, whose thread has the keyboard
// focus: under Wine a window of another program that comes to the front takes
// the focus from every other thread. Says whether it got there in time.
bool BringToFront(HWND window);

// Presses the key on the window's focused control, after bringing the
// window to the front (bounded wait).
void PressKeyInFront(HWND window, UINT virtualKey);

// The message box of this process that opens over the dialog (bounded wait).
HWND WaitForMessageBox(HWND dialog);
// Dismisses the box and waits until it has gone.
bool DismissAndWait(HWND box);
// Whether the box shows the system's information icon.
bool ShowsInformationIcon(HWND box);

// Focuses a control the way the dialog manager does (WM_NEXTDLGCTL).
void FocusControl(HWND dialog, int id);
// Waits until the window has been destroyed.
bool WaitUntilGone(HWND window);

// What a window that is alive does, each within a second or two: it answers
// a message, repaints what was invalidated, and moves when it is moved (the
// move is undone). Each check works on a window of another process too.
bool AnswersAMessage(HWND window);
bool Repaints(HWND window);
bool Moves(HWND window);

// The pointer that the dialog sets over its client area, asked on the
// dialog's own thread (in-process dialogs only).
HCURSOR CursorOverClientArea(HWND dialog);

struct Fields {
    std::string host, port, text;
    bool operator==(const Fields& other) const {
        return host == other.host && port == other.port && text == other.text;
    }
};
Fields ReadFields(HWND dialog);
void WriteFields(HWND dialog, const Fields& fields);

}  // namespace sender_test
