/*
 * Keeps a pointer to the first CWinApp constructed and builds the rest on it. A global application
 * object registers itself before WinMain runs; WinMain then sets the code page and calls
 * InitInstance on that object. Message boxes take their caption and owner window from it, and fall
 * back to the executable's own name and no owner when there is none.
 */
#include "framework/win_app.h"

#include "framework/wnd.h"

#include <mbctype.h>

#include <string>

namespace {

// The program's one application object: the first constructed.
CWinApp* g_app = nullptr;

CString ProgramName()
{
    char path[MAX_PATH];
    DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A length of MAX_PATH means the path was cut off, and 0 that the call failed; both give an
    // empty name.
    std::string name(path, length < MAX_PATH ? length : 0);
    size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // Only the last dot counts, and not a leading one: demo.v2.exe gives demo.v2, while .exe stays
    // whole.
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return CString(name.c_str());
}

const MessageMapEntry appEntries[] = {
    MAP_COMMAND(0, ID_HELP, CWinApp::OnHelp),
};

}  // namespace

const MessageMap CWinApp::messageMap = MAKE_MESSAGE_MAP(&CWinThread::messageMap, appEntries);

const MessageMap* CWinApp::GetMessageMap() const
{
    return &messageMap;
}

CWinApp::CWinApp(const char* appName)
    : m_appName(appName ? CString(appName) : ProgramName())
{
    if (!g_app)
        g_app = this;
}

CWinApp::~CWinApp()
{
    // A second object leaves g_app to the first, so its end must not clear it.
    if (g_app == this)
        g_app = nullptr;
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

CWinApp* AfxGetApp()
{
    return g_app;
}

CWinThread* AfxGetThread()
{
    return g_app;
}

HINSTANCE AfxGetInstanceHandle()
{
    return ::GetModuleHandleA(nullptr);
}

HINSTANCE AfxFindResourceHandle(LPCSTR, LPCSTR)
{
    return ::GetModuleHandleA(nullptr);
}

int AfxMessageBox(const char* text, UINT type, UINT)
{
    HWND owner = nullptr;
    CString caption;
    if (CWinApp* app = AfxGetApp()) {
        caption = app->GetAppName();
        // The CWnd may outlive its window, so the handle is checked before it serves as owner.
        if (CWnd* main = app->GetMainWnd(); main && ::IsWindow(main->m_hWnd))
            owner = main->m_hWnd;
    } else {
        caption = ProgramName();
    }
    return ::MessageBoxA(owner, text, caption, type);
}

int AfxMessageBox(UINT stringId, UINT type, UINT helpContext)
{
    CString text;
    text.LoadString(stringId);
    return AfxMessageBox(text, type, helpContext);
}

BOOL AfxWinInit()
{
    return _setmbcp(_MB_CP_ANSI) == 0;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    AfxWinInit();
    if (CWinApp* app = AfxGetApp())
        app->InitInstance();
    return 0;
}
