// Ludrow.exe started as its own process and driven through window messages,
// as a user would drive it.

#include "receiver/tests/receiver_test_support.h"

#include "ostrel/ostrel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace receiver_test;

namespace {

// Control ids in the dialog of the running program; they have to match the ids it uses, or the
// clicks and reads below miss their controls.
constexpr int kStart = 1000, kPort = 1002, kStop = 1003, kSave = 1009;

// Each test gets a fresh process. TearDown also runs after a failed assertion, so the program does
// not outlive its test.
class LudrowProgram : public testing::Test {
protected:
    void SetUp() override
    {
        m_program = ui::Start(LUDROW_EXE);
        ASSERT_NE(m_program.process, nullptr) << LUDROW_EXE;
        // The window comes up some time after the process starts, so it is awaited, and matched by
        // process id as well as caption.
        m_dialog = ui::WaitFor([&] { return ui::FindTopLevel(m_program.processId, kCaption); });
        ASSERT_NE(m_dialog, nullptr) << "no service dialog appeared";
    }
    void TearDown() override { ui::Stop(m_program); }

    // Ends through the title bar's close box; true when the process ended
    // with 0.
    bool CloseAndWait()
    {
        // Posted rather than sent, so the test does not block inside the program's handling of the
        // close; the wait for the exit follows.
        PostMessageW(m_dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        DWORD code = 1;
        return ui::WaitForExit(m_program) && GetExitCodeProcess(m_program.process, &code) && code == 0;
    }

    ui::Program m_program;
    HWND m_dialog = nullptr;
};

TEST_F(LudrowProgram, StartsIdleOnPort554AndEndsWithItsWindow)
{
    EXPECT_EQ(ui::ItemText(m_dialog, kPort), "554");
    EXPECT_TRUE(ui::IsEnabled(m_dialog, kStart));
    EXPECT_FALSE(ui::IsEnabled(m_dialog, kStop));
    EXPECT_EQ(LogCount(m_dialog), 0);
    ASSERT_TRUE(BringToFront(m_dialog));
    EXPECT_EQ(ui::Focus(m_dialog), GetDlgItem(m_dialog, kStart));
    EXPECT_EQ(ui::ItemText(m_dialog, kStart), "启动TCP服务");
    EXPECT_TRUE(CloseAndWait());
}

TEST_F(LudrowProgram, ServesATextAndSavesItsLogToDriveC)
{
    const char* const logFile = "c:\\ludrow.log";
    // Older content longer than the four lines saved later, so a save that did not truncate would
    // fail the comparison.
    ASSERT_TRUE(WriteFileBytes(logFile, std::string(3000, '#')));
    int port = ui::FreePort();
    ui::SetItemText(m_dialog, kPort, std::to_string(port));
    ui::Click(m_dialog, kStart);
    ASSERT_TRUE(WaitForLogLines(m_dialog, 1));
    EXPECT_FALSE(ui::IsEnabled(m_dialog, kStart));
    EXPECT_TRUE(ui::IsEnabled(m_dialog, kStop));

    ASSERT_EQ(TcpSendString("127.0.0.1", port, "这是 a tcp test."), 1);
    // One client yields three lines after the start line: connection, data and close. Waiting for
    // the fourth means the exchange is over before the log is read.
    ASSERT_TRUE(WaitForLogLines(m_dialog, 4));
    std::vector<std::string> lines = LogLines(m_dialog);
    const std::string texts[] = {StartLine(port), kConnected, Data("这是 a tcp test."), kClosed};
    ASSERT_EQ(lines.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(TextOfLine(lines[i], i + 1), texts[i]);

    ui::Click(m_dialog, kSave);
    HWND box = WaitForMessageBox(m_program.processId);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(ui::MessageBoxText(box), "日志已经保存到了 c:\\ludrow.log 文件。");
    ASSERT_TRUE(Dismiss(box));

    std::string expected;
    // Built from the lines read before the save, so the file must match what the list showed.
    for (const std::string& line : lines)
        expected += line + "\r\n";
    EXPECT_EQ(ReadFileBytes(logFile), expected);
    EXPECT_EQ(LogCount(m_dialog), 4);
    EXPECT_TRUE(CloseAndWait());
}

}  // namespace
