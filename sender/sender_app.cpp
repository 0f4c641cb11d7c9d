#include "sender/sender_app.h"

#include "common/code_page_check.h"
#include "framework/sockets.h"
#include "sender/resource.h"
#include "sender/sender_dialog.h"

const MessageMapEntry CSenderApp::messageEntries[] = {
    MAP_COMMAND(0, ID_HELP, CWinApp::OnHelp),
};
const MessageMap CSenderApp::messageMap = MAKE_MESSAGE_MAP(&CWinApp::messageMap, messageEntries);

const MessageMap* CSenderApp::GetMessageMap() const { return &messageMap; }

CSenderApp theApp;

BOOL CSenderApp::InitInstance()
{
    WarnUnlessChineseCodePage(L"Fennic");
    if (!AfxSocketInit()) {
        AfxMessageBox(IDS_SOCKETS_INIT_FAILED);
        return FALSE;
    }
    AfxEnableControlContainer();
    Enable3dControls();

    CSenderDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;  // the dialog is gone with this frame
    // FALSE: the program ends here, without a message loop of its own.
    return FALSE;
}
