/*
 * Sets up the common controls and sockets, then runs the service dialog modally as the main window
 * until it closes.
 */
#include "receiver/receiver_app.h"

#include "common/code_page_check.h"
#include "framework/sockets.h"
#include "receiver/receiver_dialog.h"
#include "receiver/resource.h"

#include <commctrl.h>

CReceiverApp theApp;

const MessageMapEntry CReceiverApp::messageEntries[] = {
    MAP_COMMAND(0, ID_HELP, CWinApp::OnHelp),
};
const MessageMap CReceiverApp::messageMap = MAKE_MESSAGE_MAP(&CWinApp::messageMap, messageEntries);

const MessageMap* CReceiverApp::GetMessageMap() const
{
    return &messageMap;
}

BOOL CReceiverApp::InitInstance()
{
    WarnUnlessChineseCodePage(L"Ludrow");
    INITCOMMONCONTROLSEX controls{sizeof(controls), 0xFF};
    ::InitCommonControlsEx(&controls);

    CWinApp::InitInstance();

    if (!AfxSocketInit()) {
        AfxMessageBox(IDS_SOCKETS_INIT_FAILED);
        return FALSE;
    }

    SetRegistryKey("应用程序向导生成的本地应用程序");

    CReceiverDlg dialog;
    // Set before DoModal, since the socket handlers reach the dialog through GetMainWnd.
    m_pMainWnd = &dialog;
    dialog.DoModal();
    // The dialog and its sockets are gone once this returns.
    m_pMainWnd = nullptr;
    // FALSE on success too: the modal dialog ran its own message loop, so none is to follow.
    return FALSE;
}
