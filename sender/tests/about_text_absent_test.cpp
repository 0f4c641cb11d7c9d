// Built twice: with a string table that lacks the About entry's text, and
// with one where the text is empty.
#include "sender/resource.h"
#include "sender/tests/sender_test_support.h"
#include "tests/support/ui_driver.h"

#include <gtest/gtest.h>

using namespace sender_test;

TEST(SystemMenu, WithoutAnAboutTextNothingIsAppendedAndTheDialogStillInitialises)
{
    RunSenderDialog([](HWND dialog) {
        HMENU menu = GetSystemMenu(dialog, FALSE);
        ASSERT_NE(menu, nullptr);
        int count = GetMenuItemCount(menu);
        ASSERT_GT(count, 0);
        for (int i = 0; i < count; ++i)
            EXPECT_NE(GetMenuItemID(menu, i), UINT(IDM_ABOUTBOX));
        // The system's own items end the menu: no separator of ours after them.
        MENUITEMINFOW last{};
        last.cbSize = sizeof last;
        last.fMask = MIIM_FTYPE;
        ASSERT_TRUE(GetMenuItemInfoW(menu, count - 1, TRUE, &last));
        EXPECT_EQ(last.fType & MFT_SEPARATOR, 0u);

        EXPECT_EQ(ReadFields(dialog), (Fields{"localhost", "554", "This is a tcp test."}));
        EXPECT_NE(SendMessageW(dialog, WM_GETICON, ICON_BIG, 0), 0);
        EXPECT_NE(SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0), 0);
    });
}
