/*
 * Loads the program icon, hands it to a dialog's window, and paints it in place of the dialog
 * while that is minimised.
 */
#include "common/dialog_shell.h"

#include "framework/win_app.h"
#include "common/icon_offset.h"
#include "common/shared_ids.h"

HICON LoadShellIcon()
{
    // LoadIconA looks icons up under RT_GROUP_ICON, so the search for the module must use that
    // type and not RT_ICON.
    HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEA(IDR_MAINFRAME), RT_GROUP_ICON);
    return ::LoadIconA(module, MAKEINTRESOURCEA(IDR_MAINFRAME));
}

void SetShellIcons(CWnd& dialog, HICON icon)
{
    dialog.SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    dialog.SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

void PaintShell(CWnd& dialog, HICON icon)
{
    if (!dialog.IsIconic()) {
        dialog.Default();
        return;
    }
    CPaintDC dc(&dialog);
    dialog.SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    // The system's icon size, not the icon's own: that is what a minimised window shows.
    int iconWidth = ::GetSystemMetrics(SM_CXICON);
    int iconHeight = ::GetSystemMetrics(SM_CYICON);
    RECT client;
    dialog.GetClientRect(&client);
    // A client area 36 wide and an icon 32 wide give (36 - 32 + 1) / 2 = 2.
    int x = IconOffset(client.right - client.left, iconWidth);
    int y = IconOffset(client.bottom - client.top, iconHeight);
    dc.DrawIcon(x, y, icon);
}
