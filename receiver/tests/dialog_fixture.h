#pragma once

// The service dialog run modally on the test thread, as the program runs it,
// and driven from a second thread.

#include "receiver/receiver_app.h"
#include "receiver/receiver_dialog.h"
#include "receiver/resource.h"
#include "receiver/tests/receiver_test_support.h"

#include "framework/sockets.h"
#include "ostrel/ostrel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace receiver_test {

// The time every line of these tests shows.
inline LogTime FixedClock()
{
    return LogTime{9, 5, 7};
}

// Counts the readings: the log reads the clock once per line.
inline std::atomic<int> g_clockReadings{0};

inline LogTime CountingClock()
{
    ++g_clockReadings;
    return FixedClock();
}

// The dialog's clocks and timers as a test sets them: every line at the
// time of day it gives, and the system's milliseconds and timers unless the
// test gives others.
class TestClock : public CServiceClock {
public:
    LogTime (*timeOfDay)() = FixedClock;
    DWORD(WINAPI* ticks)() = ::GetTickCount;
    UINT_PTR(WINAPI* setTimer)(HWND, UINT_PTR, UINT, TIMERPROC) = ::SetTimer;

    LogTime TimeOfDay() override { return timeOfDay(); }
    DWORD Ticks() override { return ticks(); }
    bool SetTimer(HWND window, UINT_PTR id, UINT milliseconds) override
    {
        return setTimer(window, id, milliseconds, nullptr) != 0;
    }
};

class ReceiverDialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        static const BOOL socketsStarted = AfxSocketInit();
        ASSERT_TRUE(socketsStarted);
        NewDialog();
    }

    // A dialog of its own for the next run, with the clock as a test
    // starts it.
    void NewDialog(DWORD acceptGraceMs = CAcceptGrace::kDefaultMs)
    {
        m_dialog.reset();
        m_clock = TestClock();
        m_dialog = std::make_unique<CReceiverDlg>(m_clock, acceptGraceMs);
    }

    // Runs the dialog modally on this thread as the program does, while the
    // script drives it from a second thread.
    void Run(const std::function<void(HWND)>& script)
    {
        ui::DriveModal(kCaption,
                       [&] {
                           theApp.m_pMainWnd = m_dialog.get();
                           m_result = m_dialog->DoModal();
                           theApp.m_pMainWnd = nullptr;
                       },
                       script);
    }

    TestClock m_clock;
    std::unique_ptr<CReceiverDlg> m_dialog;
    INT_PTR m_result = -1;
};

// Types the port and presses Start; true when a new line came.
inline bool Start(HWND dialog, const std::string& portText)
{
    size_t before = LogLines(dialog).size();
    ui::SetItemText(dialog, IDC_LISTEN_PORT, portText);
    ui::Click(dialog, IDC_START);
    return WaitForLogLines(dialog, before + 1);
}

inline bool Start(HWND dialog, int port)
{
    return Start(dialog, std::to_string(port));
}

inline bool Stop(HWND dialog)
{
    size_t before = LogLines(dialog).size();
    ui::Click(dialog, IDC_STOP);
    return WaitForLogLines(dialog, before + 1);
}

inline bool Send(int port, const std::string& text)
{
    return TcpSendString("127.0.0.1", port, text.c_str()) == 1;
}

}  // namespace receiver_test
