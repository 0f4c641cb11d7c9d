/*
 * Binds the About box to its dialog template; CDialog does the rest.
 */
#include "sender/about_dialog.h"

#include "sender/resource.h"

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}
