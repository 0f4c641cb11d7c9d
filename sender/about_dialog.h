#pragma once

#include "framework/dialog.h"

// The About box: the program icon, name and version, a notice and OK.
// OK, Enter, Escape and its close box all end it the framework's way.
class CAboutDlg : public CDialog {
public:
    CAboutDlg();
};
