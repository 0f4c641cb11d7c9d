/*
 * Runs the sender dialog inside the test process and checks what a user sees against what arrives
 * at a loopback listener. Each test hands a script to RunSenderDialog or RunSenderApp; the script
 * types, clicks and reads through window messages while the dialog runs modally, and the call
 * returns once the dialog has ended. A message box disables the dialog, so a script dismisses it
 * before going on. An ASSERT inside a script leaves just the script, after which the support code
 * closes whatever is still open. Slow sends are made with a listener that stops answering and is
 * later told to answer again.
 */
#include "framework/win_app.h"
#include "framework/wnd.h"
#include "sender/resource.h"
#include "sender/tests/sender_test_support.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/ui_driver.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace sender_test;
using ostrel_test::LoopbackListener;

namespace {

const std::string kSent = "发送数据成功";
const std::string kNotSent = "发送数据失败";

// The message as it must arrive: the text's bytes, then one zero byte.
std::string OnTheWire(const std::string& text) { return text + std::string(1, '\0'); }

// Presses Send, reads the box that follows, and closes it again.
std::string SendAndReadBox(HWND dialog, bool* informationIcon = nullptr)
{
    ui::Click(dialog, IDOK);
    HWND box = WaitForMessageBox(dialog);
    // This text equals neither kSent nor kNotSent, so the caller's comparison fails and shows the
    // reason. The icon flag keeps the value the caller gave it.
    if (!box)
        return "(no message box)";
    std::string text = ui::MessageBoxText(box);
    if (informationIcon)
        *informationIcon = ShowsInformationIcon(box);
    EXPECT_FALSE(IsWindowEnabled(dialog)) << "the dialog takes no input while the box is up";
    // Waiting for the box to go matters: the next click or key is meant for the dialog, which
    // takes no input until then.
    EXPECT_TRUE(DismissAndWait(box));
    return text;
}

// A listener on a fixed port, tried for a bounded time in case another test
// of the machine holds it for a moment.
bool ListenOnFixedPort(std::unique_ptr<LoopbackListener>& listener, int port)
{
    return ui::WaitUntil([&] {
        // Each round replaces the listener of the round before. After a failed return the pointer
        // may hold a listener that does not listen, so callers go by the returned value and not by
        // a null check.
        listener = std::make_unique<LoopbackListener>(port);
        return listener->listening();
    });
}

}  // namespace

TEST(SenderDialog, OpensWithTheDefaultsAndTheFocusOnSendAndTabsThroughItsControls)
{
    INT_PTR result = RunSenderDialog([](HWND dialog) {
        EXPECT_EQ(ReadFields(dialog), (Fields{"localhost", "554", "This is a tcp test."}));
        EXPECT_EQ(ui::Focus(dialog), GetDlgItem(dialog, IDOK));

        // The focus starts on Send, so five Tabs visit the other four controls and come back to
        // Send, which shows that the circle closes.
        const int tabOrder[] = {IDCANCEL, IDC_HOST, IDC_PORT, IDC_TEXT, IDOK};
        for (int id : tabOrder) {
            BringToFront(dialog);
            HWND from = ui::Focus(dialog);
            ui::PressKey(from, VK_TAB);
            // The key is handled on the dialog's own thread, so the new focus is polled for rather
            // than read once.
            EXPECT_TRUE(ui::WaitUntil([&] { return ui::Focus(dialog) == GetDlgItem(dialog, id); }))
                << "Tab from control " << GetDlgCtrlID(from) << " should reach control " << id;
        }

        ui::Click(dialog, IDCANCEL);
        EXPECT_TRUE(WaitUntilGone(dialog));
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST(SenderDialog, CarriesTheProgramIconOnItsWindowAndAsDragIcon)
{
    RunSenderDialog([](HWND dialog) {
        // These handles stay the property of the window that returns them, so the test compares
        // them but does not destroy them.
        HICON big = reinterpret_cast<HICON>(SendMessageW(dialog, WM_GETICON, ICON_BIG, 0));
        HICON small = reinterpret_cast<HICON>(SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0));
        HICON drag = reinterpret_cast<HICON>(SendMessageW(dialog, WM_QUERYDRAGICON, 0, 0));
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(small, big);
        EXPECT_EQ(drag, big);

        ICONINFO info{};
        // GetIconInfo makes new bitmaps that the caller must delete. A black-and-white icon has no
        // colour bitmap, hence the check before the second DeleteObject; the mask exists for both
        // kinds, which is why the width is read from it.
        ASSERT_TRUE(GetIconInfo(big, &info));
        BITMAP mask{};
        GetObjectW(info.hbmMask, sizeof mask, &mask);
        EXPECT_EQ(mask.bmWidth, GetSystemMetrics(SM_CXICON)) << "loaded at the system's icon size";
        DeleteObject(info.hbmMask);
        if (info.hbmColor)
            DeleteObject(info.hbmColor);
    });
}

TEST(SenderDialog, SendDeliversTheTextReportsSuccessAndKeepsTheFields)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    // GBK bytes go out as they are: "你好" is C4 E3 BA C3.
    const Fields typed{"127.0.0.1", std::to_string(listener.port()), "你好, Fennic"};
    // Checks the test's own literal. Compiled as UTF-8 it would begin with E4 BD A0 E5, and the
    // comparisons below would no longer be about GBK text.
    ASSERT_EQ(typed.text.substr(0, 4), "\xC4\xE3\xBA\xC3");

    INT_PTR result = RunSenderDialog([&](HWND dialog) {
        WriteFields(dialog, typed);
        // The second round shows that a finished send leaves the dialog ready for another. Each
        // round takes its connection from the listener, so the next one reads its own.
        for (int send = 1; send <= 2; ++send) {
            SCOPED_TRACE("send " + std::to_string(send));
            bool informationIcon = false;
            EXPECT_EQ(SendAndReadBox(dialog, &informationIcon), kSent);
            EXPECT_TRUE(informationIcon);

            std::string received;
            EXPECT_TRUE(listener.ReceiveMessage(&received)) << "one connection per send, closed after the text";
            EXPECT_EQ(received, OnTheWire(typed.text));

            EXPECT_TRUE(IsWindow(dialog) && IsWindowEnabled(dialog));
            EXPECT_EQ(ReadFields(dialog), typed);
        }
        // Both connections have been read by now; one more would mean that a click had sent twice.
        EXPECT_FALSE(listener.HasWaitingConnection(200));
    });
    EXPECT_EQ(result, IDCANCEL) << "ended by the driver, not by Send";
}

TEST(SenderDialog, SendWithNothingListeningReportsFailureAndTheNextSendTriesAgain)
{
    int port = ostrel_test::UnusedLoopbackPort();
    const Fields typed{"127.0.0.1", std::to_string(port), "nobody hears this"};
    RunSenderDialog([&](HWND dialog) {
        WriteFields(dialog, typed);
        bool informationIcon = false;
        EXPECT_EQ(SendAndReadBox(dialog, &informationIcon), kNotSent);
        EXPECT_TRUE(informationIcon);
        EXPECT_EQ(ReadFields(dialog), typed);

        // Opened on the same port only after the failure was reported, with the fields untouched,
        // so the two sends differ in nothing but whether someone listens.
        LoopbackListener listener(port);
        ASSERT_TRUE(listener.listening());
        EXPECT_EQ(SendAndReadBox(dialog), kSent);
        std::string received;
        EXPECT_TRUE(listener.ReceiveMessage(&received));
        EXPECT_EQ(received, OnTheWire(typed.text));
    });
}

TEST(SenderDialog, EmptyTextTravelsAsOneZeroByte)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    RunSenderDialog([&](HWND dialog) {
        WriteFields(dialog, {"127.0.0.1", std::to_string(listener.port()), ""});
        EXPECT_EQ(SendAndReadBox(dialog), kSent);
        std::string received;
        EXPECT_TRUE(listener.ReceiveMessage(&received));
        // A string of length one, not an empty one: a connection closed without any byte would
        // fail here.
        EXPECT_EQ(received, std::string(1, '\0'));
    });
}

// The port field is converted as atoi does; TcpSendString keeps its low 16 bits.
TEST(SenderDialog, PortTextIsConvertedAsDecimalWithLeadingBlanksAndSign)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    const std::string port = std::to_string(listener.port());
    struct Row {
        std::string portText;
        bool reachesListener;
    };
    // Conversion skips blanks, takes one sign and stops at the first character that is no digit.
    // With the listener on 50000, the fourth row types 115536, whose low 16 bits are 50000 again.
    // The last row types -500000000000000, which becomes INT_MIN, 0x80000000, and so port 0.
    const Row rows[] = {
        {port, true},
        {" " + port + "x", true},
        {"\t+" + port, true},
        {std::to_string(listener.port() + 65536), true},
        {"abc", false},              // no digits: port 0, which cannot be connected to
        {"", false},
        {"x" + port, false},
        {"-" + port + "0000000000", false},  // below the int range: INT_MIN, low bits 0
    };
    RunSenderDialog([&](HWND dialog) {
        for (const Row& row : rows) {
            SCOPED_TRACE("port text \"" + row.portText + "\"");
            // The message carries the row's port text, so what arrives can be matched to the row
            // that sent it.
            WriteFields(dialog, {"127.0.0.1", row.portText, "port " + row.portText});
            EXPECT_EQ(SendAndReadBox(dialog), row.reachesListener ? kSent : kNotSent);
            if (row.reachesListener) {
                std::string received;
                EXPECT_TRUE(listener.ReceiveMessage(&received));
                EXPECT_EQ(received, OnTheWire("port " + row.portText));
            } else {
                // The failure box alone would not show that nothing connected, so the listener is
                // asked as well.
                EXPECT_FALSE(listener.HasWaitingConnection(200));
            }
            // The field must keep the text as typed and not show the converted number.
            EXPECT_EQ(ui::ItemText(dialog, IDC_PORT), row.portText);
        }
    });
}

// -1 and every number above the int range (INT_MAX) keep the low bits 0xFFFF.
TEST(SenderDialog, PortTextsThatNarrowToTheTopPortReachIt)
{
    std::unique_ptr<LoopbackListener> listener;
    // The port is fixed by what is tested, so no free one can be chosen instead; when it is taken,
    // the test is skipped rather than failed.
    if (!ListenOnFixedPort(listener, 65535))
        GTEST_SKIP() << "port 65535 of 127.0.0.1 is taken";
    RunSenderDialog([&](HWND dialog) {
        // As 32-bit values, -1 is 0xFFFFFFFF and 2147483647 is 0x7FFFFFFF; both end in 0xFFFF,
        // which is 65535. The twenty-digit number is too large for an int and becomes the second
        // of these.
        for (std::string portText : {"-1", "99999999999999999999", "2147483647"}) {
            SCOPED_TRACE("port text \"" + portText + "\"");
            WriteFields(dialog, {"127.0.0.1", portText, "top"});
            EXPECT_EQ(SendAndReadBox(dialog), kSent);
            std::string received;
            EXPECT_TRUE(listener->ReceiveMessage(&received));
            EXPECT_EQ(received, OnTheWire("top"));
        }
    });
}

TEST(SenderDialog, DefaultsSendToThePort554OfThisMachine)
{
    std::unique_ptr<LoopbackListener> listener;
    if (!ListenOnFixedPort(listener, 554))
        GTEST_SKIP() << "cannot listen on port 554 of 127.0.0.1 (needs the right to bind it)";
    RunSenderDialog([&](HWND dialog) {
        // No field is written first, so this send also has to resolve the name localhost, where
        // the other tests give 127.0.0.1.
        EXPECT_EQ(SendAndReadBox(dialog), kSent);
        std::string received;
        EXPECT_TRUE(listener->ReceiveMessage(&received));
        EXPECT_EQ(received, OnTheWire("This is a tcp test."));
    });
}

TEST(SenderDialog, EnterInEachEditFieldSends)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    RunSenderDialog([&](HWND dialog) {
        WriteFields(dialog, {"127.0.0.1", std::to_string(listener.port()), "enter"});
        for (int field : {IDC_HOST, IDC_PORT, IDC_TEXT}) {
            SCOPED_TRACE("Enter in control " + std::to_string(field));
            FocusControl(dialog, field);
            // PressKeyInFront gives the key to whichever control has the focus, so without this
            // check Enter could be tried twice in one field and not at all in another.
            ASSERT_TRUE(ui::WaitUntil([&] { return ui::Focus(dialog) == GetDlgItem(dialog, field); }));
            PressKeyInFront(dialog, VK_RETURN);
            HWND box = WaitForMessageBox(dialog);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(ui::MessageBoxText(box), kSent);
            EXPECT_TRUE(DismissAndWait(box));
            // Taking the message in each round leaves the listener empty for the next, which sends
            // the same text.
            std::string received;
            EXPECT_TRUE(listener.ReceiveMessage(&received));
            EXPECT_EQ(received, OnTheWire("enter"));
            EXPECT_TRUE(IsWindow(dialog));
        }
    });
}

namespace {

// The ways a user ends the dialog.
struct CloseWay {
    const char* name;
    void (*close)(HWND dialog);
};
// Used on an idle dialog and again while a send waits. Clean-up cancels the dialog as well, so a
// test that uses these ways must note the end inside its script.
const CloseWay kCloseWays[] = {
    {"Escape", [](HWND dialog) { PressKeyInFront(dialog, VK_ESCAPE); }},
    {"Escape in the text field",
     [](HWND dialog) {
         FocusControl(dialog, IDC_TEXT);
         PressKeyInFront(dialog, VK_ESCAPE);
     }},
    {"the Close button", [](HWND dialog) { ui::Click(dialog, IDCANCEL); }},
    {"the title bar's close", [](HWND dialog) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }},
};

}  // namespace

TEST(SenderDialog, EscapeCloseAndTheTitleBarCloseEndTheDialog)
{
    for (const CloseWay& way : kCloseWays) {
        SCOPED_TRACE(way.name);
        // Set inside the script, before clean-up runs. Clean-up would also end the dialog with
        // IDCANCEL, so the result alone could not tell whether this way of closing had worked.
        bool ended = false;
        INT_PTR result = RunSenderDialog([&](HWND dialog) {
            way.close(dialog);
            ended = WaitUntilGone(dialog);
        });
        EXPECT_TRUE(ended);
        EXPECT_EQ(result, IDCANCEL);
    }
}

namespace {

// A listener whose queue is full stands in for a wrong address: the system
// drops each attempt to connect unanswered, and retries.
bool StopAnswering(LoopbackListener& listener)
{
    return listener.listening() && listener.StopAnswering();
}

bool SendIsDisabledSoon(HWND dialog)
{
    // Two seconds lie well below the ten after which a send gives up, so the button is caught
    // while the send still waits.
    return ui::WaitUntil([&] { return !ui::IsEnabled(dialog, IDOK); }, 2000);
}

// Send is the dialog's default button, and marked as such.
bool SendIsTheDefaultButton(HWND dialog)
{
    LRESULT defId = SendMessageW(dialog, DM_GETDEFID, 0, 0);
    LONG style = GetWindowLongW(GetDlgItem(dialog, IDOK), GWL_STYLE);
    // The dialog's default id and the look of the button are kept apart, so both are checked. The
    // button's type is a number in the low four bits of the style, not a set of flags, hence the
    // mask before the comparison.
    return HIWORD(defId) == DC_HASDEFID && LOWORD(defId) == IDOK && (style & 0x0F) == BS_DEFPUSHBUTTON;
}

// The three ways to send, each from where the focus is when it is used.
struct SendWay {
    const char* name;
    // The control that has the focus before the press, and that must have it again after the
    // answer.
    int focus;
    void (*press)(HWND dialog);
};
// Other tests take entry 0 by index as the plain click on Send, so it has to stay first.
const SendWay kSendWays[] = {
    {"the Send button", IDOK, [](HWND dialog) { ui::Click(dialog, IDOK); }},
    {"Enter in the address", IDC_HOST, [](HWND dialog) { PressKeyInFront(dialog, VK_RETURN); }},
    {"Enter in the text", IDC_TEXT, [](HWND dialog) { PressKeyInFront(dialog, VK_RETURN); }},
};

// Returns void because ASSERT_TRUE needs that. A failure here leaves this function but not the
// script; as nothing was pressed, the caller's check for a disabled Send then stops the script.
void FocusAndPress(HWND dialog, const SendWay& way)
{
    FocusControl(dialog, way.focus);
    ASSERT_TRUE(ui::WaitUntil([&] { return ui::Focus(dialog) == GetDlgItem(dialog, way.focus); }));
    way.press(dialog);
}

}  // namespace

TEST(SenderDialog, WhileASendWaitsTheWindowLivesAndSendAndEnterDoNothingThenTheAnswerComesAsBefore)
{
    // With a null instance LoadCursor returns the system's shared cursors, so handles can be
    // compared directly and are not destroyed.
    const HCURSOR working = LoadCursor(nullptr, IDC_APPSTARTING);
    const HCURSOR arrow = LoadCursor(nullptr, IDC_ARROW);
    for (const SendWay& way : kSendWays) {
        SCOPED_TRACE(way.name);
        // Each way gets a listener of its own, as the one before has been switched back to
        // answering.
        LoopbackListener listener(0, 1);
        ASSERT_TRUE(StopAnswering(listener));
        const Fields typed{"127.0.0.1", std::to_string(listener.port()), std::string("waits: ") + way.name};
        RunSenderDialog([&](HWND dialog) {
            WriteFields(dialog, typed);
            FocusAndPress(dialog, way);
            // The checks that follow mean something only while the send waits, so the script stops
            // here if it does not.
            ASSERT_TRUE(SendIsDisabledSoon(dialog));
            EXPECT_TRUE(AnswersAMessage(dialog));
            EXPECT_TRUE(Repaints(dialog));
            EXPECT_TRUE(Moves(dialog));
            EXPECT_EQ(CursorOverClientArea(dialog), working);
            EXPECT_NE(ui::Focus(dialog), nullptr) << "the keyboard still reaches the dialog";

            // Neither starts a second send.
            ui::Click(dialog, IDOK);
            PressKeyInFront(dialog, VK_RETURN);
            EXPECT_TRUE(AnswersAMessage(dialog));
            EXPECT_EQ(ui::FindMessageBox(GetCurrentProcessId(), {dialog}), nullptr);
            EXPECT_FALSE(ui::IsEnabled(dialog, IDOK));

            // The system's retry is answered now.
            listener.AnswerAgain();
            std::string received;
            EXPECT_TRUE(listener.ReceiveMessage(&received));
            EXPECT_EQ(received, OnTheWire(typed.text));
            HWND box = WaitForMessageBox(dialog);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(ui::MessageBoxText(box), kSent);
            EXPECT_TRUE(ShowsInformationIcon(box));
            EXPECT_TRUE(DismissAndWait(box));

            EXPECT_TRUE(ui::IsEnabled(dialog, IDOK));
            EXPECT_EQ(ReadFields(dialog), typed);
            EXPECT_TRUE(ui::WaitUntil([&] { return ui::Focus(dialog) == GetDlgItem(dialog, way.focus); }, 2000))
                << "the focus is back on control " << way.focus;
            EXPECT_TRUE(SendIsTheDefaultButton(dialog));
            EXPECT_EQ(CursorOverClientArea(dialog), arrow);
            // A click or Enter that was queued instead of ignored would start its send after the
            // first had ended. The wait of 1.5 s gives such a send time to show itself.
            EXPECT_FALSE(listener.HasWaitingConnection(1500)) << "one send, one connection";
            EXPECT_EQ(ui::FindMessageBox(GetCurrentProcessId(), {dialog}), nullptr) << "one send, one box";
        });
    }
}

// The library gives up after ten seconds; the box then comes as it does for
// a refused connection, and the dialog is as before.
TEST(SenderDialog, SendThatIsNeverAnsweredReportsFailureWithinTheBoundAndKeepsTheDialogAsItWas)
{
    LoopbackListener listener(0, 1);
    ASSERT_TRUE(StopAnswering(listener));
    const Fields typed{"127.0.0.1", std::to_string(listener.port()), "never answered"};
    RunSenderDialog([&](HWND dialog) {
        WriteFields(dialog, typed);
        FocusAndPress(dialog, kSendWays[0]);
        ASSERT_TRUE(SendIsDisabledSoon(dialog));
        // The bound, with room for a loaded machine: without it the system
        // gives up only after about two minutes here (21 s on Windows).
        HWND box = ui::WaitFor([&] { return ui::FindMessageBox(GetCurrentProcessId(), {dialog}); }, 20000);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(ui::MessageBoxText(box), kNotSent);
        EXPECT_TRUE(ShowsInformationIcon(box));
        EXPECT_TRUE(DismissAndWait(box));
        EXPECT_TRUE(ui::IsEnabled(dialog, IDOK));
        EXPECT_EQ(ReadFields(dialog), typed);
        // Send was disabled during the wait although it had the focus when it was pressed, so the
        // focus has to be put back on it.
        EXPECT_TRUE(ui::WaitUntil([&] { return ui::Focus(dialog) == GetDlgItem(dialog, IDOK); }, 2000));
        EXPECT_TRUE(SendIsTheDefaultButton(dialog));
    });
}

TEST(SenderDialog, CloseOrEscapeDuringASendEndsTheDialogAtOnceAndTheAnswerGoesNowhere)
{
    for (const CloseWay& way : kCloseWays) {
        SCOPED_TRACE(way.name);
        LoopbackListener listener(0, 1);
        ASSERT_TRUE(StopAnswering(listener));
        // The text names the way of closing, so a message left over from another round would not
        // match.
        const std::string text = std::string("left behind: ") + way.name;
        bool ended = false;
        INT_PTR result = RunSenderDialog([&](HWND dialog) {
            WriteFields(dialog, {"127.0.0.1", std::to_string(listener.port()), text});
            FocusAndPress(dialog, kSendWays[0]);
            ASSERT_TRUE(SendIsDisabledSoon(dialog));
            way.close(dialog);
            // Measured inside the script for the same reason as in the test of the idle dialog:
            // clean-up would end the dialog too, only later.
            ended = ui::WaitUntil([&] { return !IsWindow(dialog); }, 2000);
        });
        EXPECT_TRUE(ended) << "the dialog ends during the send, long before the bound of ten seconds";
        EXPECT_EQ(result, IDCANCEL);

        // The send goes on alone; its answer reaches no window.
        listener.AnswerAgain();
        std::string received;
        EXPECT_TRUE(listener.ReceiveMessage(&received));
        EXPECT_EQ(received, OnTheWire(text));
        // No dialog is left to name, so the search covers the whole process. It has to run out its
        // full second without finding a box.
        EXPECT_EQ(ui::WaitFor([] { return ui::FindMessageBox(GetCurrentProcessId()); }, 1000), nullptr);
    }
}

namespace {

// The answers that the send's thread posts through the dialog's stand-in for
// PostMessageA: those that reached a window, and those that found none.
std::atomic<int> answersPosted{0};
// Atomic because the send's thread counts while the test reads. A test that uses the counters sets
// both to zero first.
std::atomic<int> answersLost{0};

BOOL WINAPI CountAnswer(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    BOOL posted = PostMessageA(window, message, wParam, lParam);
    // The conditional picks one of the two counters itself, not a copy, so the increment lands in
    // the chosen one.
    ++(posted ? answersPosted : answersLost);
    return posted;
}

std::set<DWORD> ThreadsOfThisProcess()
{
    std::set<DWORD> threads;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return threads;
    THREADENTRY32 entry;
    // Thread32First fails unless the size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // A thread snapshot covers the whole system whatever process id is passed, so threads of
        // other processes are filtered out here.
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            threads.insert(entry.th32ThreadID);
    }
    CloseHandle(snapshot);
    return threads;
}

// Handles of the threads that this process has now and had not before, to
// wait for their end.
std::vector<HANDLE> OpenThreadsBesides(const std::set<DWORD>& before)
{
    std::vector<HANDLE> handles;
    for (DWORD id : ThreadsOfThisProcess()) {
        if (before.count(id))
            continue;
        // A thread that has ended since the snapshot cannot be opened and is left out. The right
        // to wait is all that is asked for. The caller owns the handles and closes them.
        if (HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id))
            handles.push_back(thread);
    }
    return handles;
}

}  // namespace

// The window gives its send up as it goes. The send's thread, which ends
// later, then posts nothing: a post to the handle that has gone could reach
// another window that took the handle over.
TEST(SenderDialog, SendLeftBehindPostsItsAnswerToNoWindow)
{
    // The counters are globals and would keep their values if the tests were repeated in one
    // process.
    answersPosted = 0;
    answersLost = 0;
    LoopbackListener answering;
    ASSERT_TRUE(answering.listening());
    LoopbackListener waiting(0, 1);
    ASSERT_TRUE(StopAnswering(waiting));
    std::vector<HANDLE> sendThreads;
    RunSenderDialog(
        [&](HWND dialog) {
            // An answered send: its answer comes through the stand-in.
            WriteFields(dialog, {"127.0.0.1", std::to_string(answering.port()), "answered"});
            EXPECT_EQ(SendAndReadBox(dialog), kSent);
            // Shows that answers really pass through CountAnswer. Without it, a count of zero lost
            // answers at the end would prove nothing.
            EXPECT_EQ(answersPosted, 1);

            WriteFields(dialog, {"127.0.0.1", std::to_string(waiting.port()), "left behind"});
            // Taken after the first send and just before the second, so that the threads found
            // later are those begun since.
            std::set<DWORD> before = ThreadsOfThisProcess();
            FocusAndPress(dialog, kSendWays[0]);
            ASSERT_TRUE(SendIsDisabledSoon(dialog));
            // Must come while the send waits: once its thread had ended there would be nothing to
            // open.
            sendThreads = OpenThreadsBesides(before);
            PressKeyInFront(dialog, VK_ESCAPE);
            EXPECT_TRUE(ui::WaitUntil([&] { return !IsWindow(dialog); }, 2000));
        },
        &CountAnswer);
    ASSERT_FALSE(sendThreads.empty()) << "the send that waits runs on a thread of its own";

    // Answered only now that the window is gone, so the send finishes with no dialog to report to.
    waiting.AnswerAgain();
    std::string received;
    EXPECT_TRUE(waiting.ReceiveMessage(&received));
    EXPECT_EQ(received, OnTheWire("left behind"));
    // Within the library's bound of ten seconds, and more for a loaded machine.
    WaitForMultipleObjects(static_cast<DWORD>(sendThreads.size()), sendThreads.data(), TRUE, 20000);
    for (HANDLE thread : sendThreads)
        CloseHandle(thread);
    // Read after the wait for the threads, since a later post would be missed. The count of posted
    // answers must still be 1, from the first send: a 2 would mean that the late answer had
    // reached some window under the old handle.
    EXPECT_EQ(answersLost, 0) << "the send's thread posted its answer to the window that had gone";
    EXPECT_EQ(answersPosted, 1);
}

TEST(SenderApp, InitInstanceRunsTheDialogAsTheMainWindowAndReturnsFalse)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    // Starts as TRUE so that the FALSE checked at the end has to come from InitInstance.
    BOOL result = TRUE;
    RunSenderApp(
        [&](HWND dialog) {
            CWnd* main = AfxGetApp()->GetMainWnd();
            EXPECT_TRUE(main && main->GetSafeHwnd() == dialog);

            WriteFields(dialog, {"127.0.0.1", std::to_string(listener.port()), "from the app"});
            ui::Click(dialog, IDOK);
            HWND box = WaitForMessageBox(dialog);
            ASSERT_NE(box, nullptr);
            // The owner is checked while the box is open, because the handle means nothing after
            // it has been dismissed.
            EXPECT_EQ(GetWindow(box, GW_OWNER), dialog) << "the box opens over the main window";
            EXPECT_TRUE(DismissAndWait(box));
            std::string received;
            EXPECT_TRUE(listener.ReceiveMessage(&received));
            EXPECT_EQ(received, OnTheWire("from the app"));

            PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
            EXPECT_TRUE(WaitUntilGone(dialog));
        },
        &result);
    EXPECT_FALSE(result);
    EXPECT_EQ(AfxGetApp()->GetMainWnd(), nullptr) << "a pointer to the dialog that has gone";
}
