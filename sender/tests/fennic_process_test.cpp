// Fennic.exe as users start it: its own process, driven through window messages.
#include "sender/resource.h"
#include "sender/tests/sender_test_support.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/ui_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace sender_test;
using ostrel_test::LoopbackListener;

namespace {

// The fixture keeps a single program at a time, and TearDown stops it even when an ASSERT has left
// the test early. StartAndWaitForDialog overwrites that member, so a test that starts several
// programs in a loop calls ui::Stop on each before the next start.
class FennicProcess : public ::testing::Test {
protected:
    void TearDown() override { ui::Stop(program); }

    HWND StartAndWaitForDialog(const std::string& path = FENNIC_EXE)
    {
        program = ui::Start(path);
        if (!program.process)
            return nullptr;
        // The lookup takes the process id as well as the caption, so the dialog of another Fennic
        // on the desktop is not picked up. A null result means either no process or no window in
        // time; callers assert on it before they use the handle.
        HWND dialog = ui::WaitFor([&] { return ui::FindTopLevel(program.processId, kCaption); });
        if (dialog)
            BringToFront(dialog);
        return dialog;
    }

    ui::Program program;
};

}  // namespace

TEST_F(FennicProcess, SendsTheTypedTextToAListenerAndReportsIt)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    HWND dialog = StartAndWaitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ReadFields(dialog), (Fields{"localhost", "554", "This is a tcp test."}));

    WriteFields(dialog, {"127.0.0.1", std::to_string(listener.port()), "从 Fennic 来"});
    ui::Click(dialog, IDOK);
    HWND box = ui::WaitFor([&] { return ui::FindMessageBox(program.processId, {dialog}); });
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(ui::MessageBoxText(box), "发送数据成功");
    std::string received;
    EXPECT_TRUE(listener.ReceiveMessage(&received));
    // The zero byte is added as a string of length one: written as an escape inside the literal,
    // it would end the conversion to std::string and be lost.
    EXPECT_EQ(received, std::string("从 Fennic 来") + std::string(1, '\0'));
    EXPECT_TRUE(DismissAndWait(box));

    EXPECT_EQ(ui::ItemText(dialog, IDC_TEXT), "从 Fennic 来");
    ui::Click(dialog, IDCANCEL);
    EXPECT_TRUE(ui::WaitForExit(program));
}

TEST_F(FennicProcess, EscapeAndTheTitleBarCloseEndTheProgram)
{
    struct Way {
        const char* name;
        void (*close)(HWND dialog);
    };
    const Way ways[] = {
        {"Escape", [](HWND dialog) { PressKeyInFront(dialog, VK_ESCAPE); }},
        {"the title bar's close", [](HWND dialog) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        HWND dialog = StartAndWaitForDialog();
        ASSERT_NE(dialog, nullptr);
        way.close(dialog);
        EXPECT_TRUE(ui::WaitForExit(program));
        ui::Stop(program);
    }
}

// A listener whose queue is full stands in for a wrong address: the system
// drops each attempt to connect unanswered, and Fennic's send waits.
TEST_F(FennicProcess, WhileASendWaitsTheWindowAnswersAndClosingEndsTheProgramAtOnce)
{
    struct Way {
        const char* name;
        void (*close)(HWND dialog);
    };
    const Way ways[] = {
        {"the Close button", [](HWND dialog) { ui::Click(dialog, IDCANCEL); }},
        {"Escape", [](HWND dialog) { PressKeyInFront(dialog, VK_ESCAPE); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        LoopbackListener listener(0, 1);
        ASSERT_TRUE(listener.listening() && listener.StopAnswering());
        HWND dialog = StartAndWaitForDialog();
        ASSERT_NE(dialog, nullptr);
        WriteFields(dialog, {"127.0.0.1", std::to_string(listener.port()), "never answered"});
        ui::Click(dialog, IDOK);
        // Read straight after the click, so the checks below count too. If they took 6 s and the
        // program ended with the send at 10 s, WaitForExit's 5 s would still be met, but 10 is not
        // below 9 and the test fails.
        auto sent = std::chrono::steady_clock::now();
        // A disabled Send is the sign that the send is under way; without this wait the checks
        // below could pass on an idle window.
        ASSERT_TRUE(ui::WaitUntil([&] { return !ui::IsEnabled(dialog, IDOK); }, 2000)) << "Send is disabled";

        EXPECT_TRUE(AnswersAMessage(dialog));
        EXPECT_TRUE(Repaints(dialog));
        EXPECT_TRUE(Moves(dialog));
        EXPECT_FALSE(ui::IsEnabled(dialog, IDOK));
        EXPECT_EQ(ui::FindMessageBox(program.processId, {dialog}), nullptr) << "the send still waits";

        // Ended at once, not when the send gives up ten seconds after it
        // began (a loaded machine can take some seconds to end a process).
        way.close(dialog);
        EXPECT_TRUE(ui::WaitForExit(program, 5000)) << "the program does not end";
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(9)) << "ended with the send";
        // Starts at 1 so that a failed query cannot pass for the expected 0.
        DWORD exitCode = 1;
        GetExitCodeProcess(program.process, &exitCode);
        EXPECT_EQ(exitCode, 0u);
        ui::Stop(program);
    }
}

TEST_F(FennicProcess, DoesNotStartWithoutOstrel)
{
    const std::string folder = std::string(FENNIC_SCRATCH_DIR) + "/without-ostrel";
    const std::string alone = folder + "/Fennic.exe";
    // CreateDirectoryA makes one level at a time, so the parent comes first. The results are
    // ignored because both folders may exist from an earlier run.
    CreateDirectoryA(ui::WindowsPath(FENNIC_SCRATCH_DIR).c_str(), nullptr);
    CreateDirectoryA(ui::WindowsPath(folder).c_str(), nullptr);
    // A library left beside the copy would be found, as the loader searches the folder of the exe,
    // and the program would start.
    DeleteFileA(ui::WindowsPath(folder + "/ostrel.dll").c_str());
    ASSERT_TRUE(CopyFileA(ui::WindowsPath(FENNIC_EXE).c_str(), ui::WindowsPath(alone).c_str(), FALSE));

    // Started directly, because StartAndWaitForDialog would wait for the very window that must not
    // appear.
    program = ui::Start(alone);
    ASSERT_NE(program.process, nullptr);
    bool dialogSeen = false;
    bool ended = ui::WaitUntil([&] {
        // Once set, the flag stays set, so a dialog that is gone again by the last round still
        // fails the test.
        dialogSeen = dialogSeen || ui::FindTopLevel(program.processId, kCaption) != nullptr;
        return WaitForSingleObject(program.process, 0) == WAIT_OBJECT_0;
    });
    EXPECT_TRUE(ended);
    EXPECT_FALSE(dialogSeen);
    DWORD exitCode = 0;
    GetExitCodeProcess(program.process, &exitCode);
    EXPECT_EQ(exitCode, 0xC0000135u) << "the loader's code for a DLL not found";
}
