#pragma once

#include "framework/cstring.h"
#include "framework/message_map.h"

#include <windows.h>

class CWnd;

// The framework's help command; the application's message map routes it.
#ifndef ID_HELP
#define ID_HELP 0xE146
#endif

// The user-interface thread; the program has no other.
class CWinThread : public CCmdTarget {
public:
    CWnd* GetMainWnd() const { return m_pMainWnd; }

    CWnd* m_pMainWnd = nullptr;
};

// The one application object of a program: a global, whose InitInstance the
// entry point calls once; the program ends when it returns.
class CWinApp : public CWinThread {
public:
    explicit CWinApp(const char* appName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();

    BOOL Enable3dControls() { return TRUE; }
    void SetRegistryKey(const char* key) { m_registryKey = key; }
    const char* GetRegistryKey() const { return m_registryKey; }
    // The program's name: the name given, else its file name without extension.
    const char* GetAppName() const { return m_appName; }

    // ID_HELP: the kit ships no help file, so there is nothing to open.
    void OnHelp() {}

    const MessageMap* GetMessageMap() const override;
    static const MessageMap messageMap;

private:
    CString m_appName;
    CString m_registryKey;
};

CWinApp* AfxGetApp();
CWinThread* AfxGetThread();
HINSTANCE AfxGetInstanceHandle();
// The module that holds the resource: the program itself.
HINSTANCE AfxFindResourceHandle(LPCSTR name, LPCSTR type);
// The dialogs hold only standard controls: nothing to prepare.
inline void AfxEnableControlContainer() {}

// A modal message box over the main window, captioned with the program's name.
int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpContext = 0);
int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpContext = UINT(-1));

// The framework's start, before InitInstance: the multi-byte code page of
// the C library becomes the system's ANSI code page, in which all the
// programs' strings are. Nonzero on success.
BOOL AfxWinInit();

// The program's entry: AfxWinInit, then InitInstance of the application
// object once. Defined in win_app.cpp as WinMain; tests call InitInstance
// themselves.
