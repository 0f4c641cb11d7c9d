#pragma once

#include "framework/wnd.h"

#include <windows.h>

// What the main dialogs of both programs share: the program icon on the
// title bar and the taskbar, and the icon painted when the dialog is minimised.

// The program's icon IDR_MAINFRAME at the system's large icon size.
HICON LoadShellIcon();

// Gives the dialog the icon, large (ICON_BIG) then small (ICON_SMALL).
void SetShellIcons(CWnd& dialog, HICON icon);

// The whole WM_PAINT of a main dialog: when minimised, erase the background
// and draw the icon in the middle of the client area; otherwise the default.
void PaintShell(CWnd& dialog, HICON icon);
