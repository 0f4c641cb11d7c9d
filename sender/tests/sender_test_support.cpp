/*
 * Runs the sender dialog under a test's script and offers the checks and key presses that scripts
 * share. Both entry points give ui::DriveModal a function that blocks in the modal dialog and a
 * wrapped script that brings the window to the front, acts on it and then closes what is left. The
 * entry point returns when the dialog has ended, so a script that stops early must not leave it
 * open. Most of the checks poll with a time limit, because the window changes on its own thread.
 */
#include "sender/tests/sender_test_support.h"

#include "framework/win_app.h"
#include "sender/resource.h"
#include "sender/sender_dialog.h"
#include "tests/support/ui_driver.h"

namespace sender_test {

const char* const kCaption = "Varnesse教学专用-Socket客户端";
const char* const kAboutCaption = "关于 Fennic";

namespace {

// Closes the boxes left open, then the dialog. A dialog whose handler still
// blocks opens its box only when the handler returns: the look goes on for
// longer than a send may take, so that a failing script cannot leave the run
// waiting.
void CloseWhatIsLeftOpen(HWND dialog)
{
    bool cancelled = false;
    // 150 rounds of 100 ms make 15 s, more than the ten seconds after which a send gives up.
    for (int attempt = 0; attempt < 150 && IsWindow(dialog); ++attempt) {
        HWND box = ui::FindMessageBox(GetCurrentProcessId(), {dialog});
        HWND about = ui::FindTopLevel(GetCurrentProcessId(), kAboutCaption);
        if (box)
            ui::DismissMessageBox(box);
        if (about)
            PostMessageW(about, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        // Cancel waits until no box and no About window is open, since the dialog is disabled
        // beneath them. It is posted once, so a dialog that is slow to react does not collect a
        // queue of them.
        if (!box && !about && !cancelled) {
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            cancelled = true;
        }
        Sleep(100);
    }
}

std::function<void(HWND)> InFrontWithCleanUp(const std::function<void(HWND)>& script)
{
    // The script is captured by value, because the returned function is called after this one has
    // returned. Clean-up follows in the same call, so it also runs when an ASSERT has ended the
    // script early.
    return [script](HWND dialog) {
        BringToFront(dialog);
        script(dialog);
        CloseWhatIsLeftOpen(dialog);
    };
}

}  // namespace

INT_PTR RunSenderDialog(const std::function<void(HWND dialog)>& script)
{
    return RunSenderDialog(script, &PostMessageA);
}

INT_PTR RunSenderDialog(const std::function<void(HWND dialog)>& script, CSendThread::PostAnswer postAnswer)
{
    INT_PTR result = 0;
    CWinApp* app = AfxGetApp();
    ui::DriveModal(kCaption,
                   [&] {
                       CSenderDlg dialog(nullptr, postAnswer);
                       // The application points to the dialog while it runs, as it does in the
                       // program. The pointer is cleared before the local object goes, or later
                       // tests would find it dangling.
                       app->m_pMainWnd = &dialog;
                       result = dialog.DoModal();
                       app->m_pMainWnd = nullptr;
                   },
                   InFrontWithCleanUp(script));
    return result;
}

void RunSenderApp(const std::function<void(HWND dialog)>& script, BOOL* result)
{
    // No dialog is made here and the main window is not touched: InitInstance has to do both,
    // which is what this entry point is for.
    CWinApp* app = AfxGetApp();
    ui::DriveModal(kCaption,
                   [&] {
                       *result = app->InitInstance();
                   },
                   InFrontWithCleanUp(script));
}

bool BringToFront(HWND window)
{
    return ui::WaitUntil([&] {
        // The system may refuse a change of foreground window, so it is asked again in each round.
        // Success also needs a focused control, because key presses are addressed to it.
        if (GetForegroundWindow() != window)
            SetForegroundWindow(window);
        return GetForegroundWindow() == window && ui::Focus(window) != nullptr;
    });
}

void PressKeyInFront(HWND window, UINT virtualKey)
{
    BringToFront(window);
    ui::PressKey(ui::Focus(window), virtualKey);
}

HWND WaitForMessageBox(HWND dialog)
{
    return ui::WaitFor([&] { return ui::FindMessageBox(GetCurrentProcessId(), {dialog}); });
}

bool DismissAndWait(HWND box)
{
    ui::DismissMessageBox(box);
    return WaitUntilGone(box);
}

bool ShowsInformationIcon(HWND box)
{
    // This is a shared system icon, so the same handle in the box identifies it. It must not be
    // destroyed.
    HICON information = LoadIcon(nullptr, IDI_INFORMATION);
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        LONG style = GetWindowLongW(child, GWL_STYLE);
        // The type of a static control is a number within the style, so it is masked out and
        // compared as a whole. Hidden icons do not count.
        if ((style & SS_TYPEMASK) != SS_ICON || !(style & WS_VISIBLE))
            continue;
        if (reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0)) == information)
            return true;
    }
    return false;
}

void FocusControl(HWND dialog, int id)
{
    // TRUE says that the first parameter is a window handle. Unlike a bare SetFocus, this message
    // lets the dialog keep its default button in step, and it can be sent from another thread.
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, id)), TRUE);
}

bool WaitUntilGone(HWND window)
{
    return ui::WaitUntil([&] { return !IsWindow(window); });
}

// A frozen window answers only once the send has ended, seconds later; a
// living one within moments, and 3 s leaves room for a loaded machine.
bool AnswersAMessage(HWND window)
{
    wchar_t caption[64];
    DWORD_PTR length = 0;
    // Both parts are needed: a nonzero result means that the window answered in time, and a length
    // above zero that it returned its caption.
    return SendMessageTimeoutW(window, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(caption), SMTO_ABORTIFHUNG, 3000,
                               &length) != 0
           && length > 0;
}

bool Repaints(HWND window)
{
    if (!InvalidateRect(window, nullptr, TRUE))
        return false;
    // The update region becomes empty when the window handles its paint message, so an empty
    // region shows that the thread is alive.
    return ui::WaitUntil([&] { return !GetUpdateRect(window, nullptr, FALSE); }, 3000);
}

bool Moves(HWND window)
{
    RECT before{};
    GetWindowRect(window, &before);
    auto moveTo = [&](int left, int top) {
        // Asynchronous: a window whose thread is stuck would stop the caller too.
        SetWindowPos(window, nullptr, left, top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
        return ui::WaitUntil([&] {
            RECT now{};
            GetWindowRect(window, &now);
            return now.left == left && now.top == top;
        }, 2000);
    };
    // The second move puts the window back and proves a further answer. It is not tried if the
    // first one fails.
    return moveTo(before.left + 24, before.top + 16) && moveTo(before.left, before.top);
}

HCURSOR CursorOverClientArea(HWND dialog)
{
    HCURSOR cursor = nullptr;
    // GetCursor reports the cursor of the calling thread, so the question runs on the window's own
    // thread, right after the dialog was asked to set the cursor for its client area.
    ui::OnWindowThread(dialog, [&] {
        SendMessageW(dialog, WM_SETCURSOR, reinterpret_cast<WPARAM>(dialog), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        cursor = GetCursor();
    });
    return cursor;
}

Fields ReadFields(HWND dialog)
{
    return {ui::ItemText(dialog, IDC_HOST), ui::ItemText(dialog, IDC_PORT), ui::ItemText(dialog, IDC_TEXT)};
}

void WriteFields(HWND dialog, const Fields& fields)
{
    ui::SetItemText(dialog, IDC_HOST, fields.host);
    ui::SetItemText(dialog, IDC_PORT, fields.port);
    ui::SetItemText(dialog, IDC_TEXT, fields.text);
}

}  // namespace sender_test
