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

class ReceiverDialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        static const BOOL socketsStarted = AfxSocketInit();
        ASSERT_TRUE(socketsStarted);
        m_dialog = std::make_unique<CReceiverDlg>();
        m_dialog->m_clock = FixedClock;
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
