/*
 * Checks the About entry of the system menu and the box it opens, on the live dialog that
 * RunSenderDialog hands to each test's lambda. ReadMenu and ControlTexts copy what the windows
 * hold into vectors, which the tests then check by position. The box test posts its commands
 * instead of sending them: the dialog's handler stays in DoModal until the box closes, so a sent
 * command would not return in time to look at it.
 */
#include "sender/resource.h"
#include "sender/tests/sender_test_support.h"
#include "tests/support/ui_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sender_test;

namespace {

struct MenuItem {
    UINT type;
    UINT id;
    std::string text;
};

std::vector<MenuItem> ReadMenu(HMENU menu)
{
    std::vector<MenuItem> items;
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        char text[128] = {};
        MENUITEMINFOA info{};
        // Set up afresh for each item, because the call overwrites cch with the length of the text
        // it found. An item without text leaves the zeroed buffer as an empty string.
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = sizeof text;
        GetMenuItemInfoA(menu, i, TRUE, &info);
        items.push_back({info.fType, info.wID, text});
    }
    return items;
}

// The texts of the dialog's controls, in template order.
std::vector<std::string> ControlTexts(HWND dialog)
{
    std::vector<std::string> texts;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        texts.push_back(ui::Text(child));
    return texts;
}

}  // namespace

TEST(SystemMenu, EndsWithASeparatorAndTheAboutEntryAfterTheSystemsOwnItems)
{
    RunSenderDialog([](HWND dialog) {
        // A system menu cannot be read from another process: this is the same one.
        std::vector<MenuItem> items = ReadMenu(GetSystemMenu(dialog, FALSE));
        ASSERT_GE(items.size(), 3u);
        const MenuItem& entry = items[items.size() - 1];
        const MenuItem& separator = items[items.size() - 2];
        EXPECT_EQ(separator.type & MFT_SEPARATOR, UINT(MFT_SEPARATOR));
        EXPECT_EQ(entry.type & MFT_SEPARATOR, 0u);
        EXPECT_EQ(entry.id, UINT(IDM_ABOUTBOX));
        EXPECT_EQ(entry.text, "关于 Fennic(&A)...");

        bool closeComesFirst = false;
        // Stops short of the last two items, the separator and the entry; with three items only
        // index 0 is looked at.
        for (size_t i = 0; i + 2 < items.size(); ++i)
            closeComesFirst = closeComesFirst || items[i].id == SC_CLOSE;
        EXPECT_TRUE(closeComesFirst);
        // Counted over the whole menu, so 1 means that the last item is the only About entry.
        int aboutEntries = 0;
        for (const MenuItem& item : items)
            aboutEntries += item.id == UINT(IDM_ABOUTBOX);
        EXPECT_EQ(aboutEntries, 1);
    });
}

// Every system command whose bits above the low four are IDM_ABOUTBOX opens
// the box; each way of closing it leaves the dialog as it was.
TEST(AboutBox, OpensForItsSystemCommandsAndClosesEveryWayLeavingTheDialogAsItWas)
{
    struct Row {
        WPARAM command;
        const char* closeWay;
        void (*close)(HWND about);
    };
    // The dialog masks the command with 0xFFF0, so 0x001F, 0x0013 and 0x00010010 all come to
    // 0x0010: neither the low four bits nor those above bit 15 matter.
    const Row rows[] = {
        {0x0010, "OK", [](HWND about) { ui::Click(about, IDOK); }},
        {0x001F, "Enter", [](HWND about) { PressKeyInFront(about, VK_RETURN); }},
        {0x0013, "Escape", [](HWND about) { PressKeyInFront(about, VK_ESCAPE); }},
        {0x00010010, "its title bar's close", [](HWND about) { PostMessageW(about, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    // Unlike the texts the dialog starts with, so that fields set anew would show.
    const Fields typed{"10.1.2.3", "4321", "unchanged"};
    RunSenderDialog([&](HWND dialog) {
        WriteFields(dialog, typed);
        for (const Row& row : rows) {
            SCOPED_TRACE("command " + std::to_string(row.command) + ", closed with " + row.closeWay);
            PostMessageW(dialog, WM_SYSCOMMAND, row.command, 0);
            // The posted command returns before the box exists, hence the wait.
            HWND about = ui::WaitFor([] { return ui::FindTopLevel(GetCurrentProcessId(), kAboutCaption); });
            ASSERT_NE(about, nullptr);
            BringToFront(about);

            std::vector<std::string> texts = ControlTexts(about);
            ASSERT_EQ(texts.size(), 4u);
            EXPECT_EQ(texts[1], "Fennic 1.0 版");
            EXPECT_FALSE(texts[2].empty()) << "the notice line";
            EXPECT_EQ(texts[3], "确定");
            // The first child is the control behind texts[0]; it is checked by its icon, not its
            // text.
            HWND iconControl = GetWindow(about, GW_CHILD);
            EXPECT_NE(SendMessageW(iconControl, STM_GETICON, 0, 0), 0) << "the program icon";
            EXPECT_EQ(ui::Focus(about), GetDlgItem(about, IDOK));
            EXPECT_FALSE(IsWindowEnabled(dialog)) << "the dialog takes no input under the box";

            row.close(about);
            EXPECT_TRUE(WaitUntilGone(about));
            EXPECT_TRUE(ui::WaitUntil([&] { return IsWindowEnabled(dialog) != FALSE; }));
            EXPECT_TRUE(IsWindow(dialog));
            EXPECT_EQ(ReadFields(dialog), typed);
        }
    });
}
