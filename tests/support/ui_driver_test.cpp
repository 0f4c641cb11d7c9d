// The driver against a plain Win32 dialog and message box: what the program
// tests rely on when they read texts and press buttons.
#include "tests/support/ui_driver.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A dialog template in memory: one edit control (id 100), one OK button.
std::vector<WORD> MakeTemplate(const wchar_t* caption) {
    std::vector<WORD> t;
    // Controls must start on a four-byte boundary, which in words means an even count. The caption
    // "Left open" brings the template to 21 words, so one zero is added; the four-character
    // caption ends at 16 and needs none.
    auto align = [&] { if (t.size() % 2) t.push_back(0); };
    auto put32 = [&](DWORD v) { t.push_back(LOWORD(v)); t.push_back(HIWORD(v)); };
    // The loop tests after pushing, so the terminator is written too, and an empty text gives a
    // single zero word.
    auto putText = [&](const wchar_t* s) { do t.push_back(*s); while (*s++); };
    put32(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME);
    put32(0);
    // The number of controls, which must match the blocks appended below.
    t.push_back(2);
    t.insert(t.end(), {0, 0, 160, 60});
    // Two zero words: no menu, and the standard dialog class.
    t.push_back(0);
    t.push_back(0);
    putText(caption);
    align();
    put32(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL);
    put32(0);
    // Position, size and id, then the class as an atom: 0xFFFF announces it and 0x0081 is the edit
    // control. The second 100 is the id that the test uses.
    t.insert(t.end(), {5, 5, 100, 14, 100, 0xFFFF, 0x0081});
    putText(L"");
    t.push_back(0);
    align();
    put32(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON);
    put32(0);
    t.insert(t.end(), {110, 5, 40, 14, IDOK, 0xFFFF, 0x0080});
    putText(L"OK");
    t.push_back(0);
    return t;
}

// MessageBoxA returns only once the box is closed, so the dialog is still open behind it and ends
// with IDOK afterwards.
INT_PTR CALLBACK PlainDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        // GBK bytes through the ANSI function, as the programs show them.
        MessageBoxA(dialog, "\xb7\xa2\xcb\xcd\xca\xfd\xbe\xdd\xb3\xc9\xb9\xa6", "Box", MB_OK | MB_ICONINFORMATION);
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

TEST(UiDriver, ReadsAndWritesGbkTextAndAnswersTheMessageBox) {
    std::vector<WORD> dialogTemplate = MakeTemplate(L"\u9a71\u52a8\u6d4b\u8bd5");  // 驱动测试
    INT_PTR result = 0;
    std::string boxText, fieldText;
    ui::DriveModal(
        ui::Gbk(u8"驱动测试"),
        [&] {
            result = DialogBoxIndirectParamA(GetModuleHandleA(nullptr),
                                             reinterpret_cast<DLGTEMPLATE*>(dialogTemplate.data()), nullptr,
                                             PlainDialog, 0);
        },
        [&](HWND dialog) {
            ui::SetItemText(dialog, 100, ui::Gbk(u8"文字数据"));
            fieldText = ui::ItemText(dialog, 100);
            // Posted, so the script goes on to look for the box while the handler is waiting
            // inside it.
            ui::Click(dialog, IDOK);
            HWND box = ui::WaitFor([] { return ui::FindMessageBox(GetCurrentProcessId()); });
            // A failed assertion leaves only this lambda; DriveModal then still sends the dialog
            // IDCANCEL.
            ASSERT_NE(box, nullptr);
            boxText = ui::MessageBoxText(box);
            ui::DismissMessageBox(box);
            // Waiting for the dialog to go keeps DriveModal from finding it open and adding an
            // IDCANCEL of its own.
            EXPECT_TRUE(ui::WaitUntil([&] { return !IsWindow(dialog); }));
        });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(fieldText, ui::Gbk(u8"文字数据"));
    EXPECT_EQ(boxText, "\xb7\xa2\xcb\xcd\xca\xfd\xbe\xdd\xb3\xc9\xb9\xa6");  // 发送数据成功
}

TEST(UiDriver, EndsADialogThatTheScriptLeftOpen) {
    std::vector<WORD> dialogTemplate = MakeTemplate(L"Left open");
    INT_PTR result = 0;
    ui::DriveModal(
        "Left open",
        [&] {
            result = DialogBoxIndirectParamA(GetModuleHandleA(nullptr),
                                             reinterpret_cast<DLGTEMPLATE*>(dialogTemplate.data()), nullptr,
                                             PlainDialog, 0);
        },
        [&](HWND) {});
    // The script does nothing, so this result comes from the IDCANCEL that DriveModal posts.
    EXPECT_EQ(result, IDCANCEL);
}

// The box test passes GBK bytes to MessageBoxA, which converts them with this code page; under
// another one the text read back would differ.
TEST(WineEnvironment, AnsiCodePageIs936) { EXPECT_EQ(GetACP(), 936u); }

TEST(UiDriver, FreePortCanBeListenedOn) {
    int port = ui::FreePort();
    // FreePort gives 0 when it finds none.
    ASSERT_GT(port, 0);
    WSADATA data;
    // FreePort has already balanced its own WSAStartup, so the test needs one for its sockets.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    closesocket(listener);
    WSACleanup();
}

}  // namespace
