#pragma once

#include "framework/cstring.h"

#include <windows.h>

// One TcpSendString call on a thread of its own, so that the window stays
// alive while the connection is made. The answer is posted to the window as
// a message, unless the window has given the call up first: the program may
// end, and the window go, while the call still waits, and the thread then
// touches nothing but this object.
class CSendThread {
public:
    // How the answer is posted: PostMessageA, or a test's stand-in that
    // watches where answers go.
    using PostAnswer = BOOL(WINAPI*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // Starts the call with copies of its arguments; nullptr when no thread
    // could be started. The answer comes as `message`, the result in wParam.
    static CSendThread* Start(HWND window, UINT message, const CString& host, int port, const CString& text,
                              PostAnswer post);

    // The window wants no answer any more: once this returns, nothing is
    // posted to it. The object must not be used afterwards.
    void GiveUp();

private:
    CSendThread(HWND window, UINT message, const CString& host, int port, const CString& text, PostAnswer post);
    ~CSendThread();
    CSendThread(const CSendThread&) = delete;
    CSendThread& operator=(const CSendThread&) = delete;

    static unsigned __stdcall Run(void* self);
    // The window and the thread each hold the object; the last to let go deletes it.
    void Release();

    CRITICAL_SECTION m_lock;
    HWND m_hWnd;
    UINT m_message;
    PostAnswer m_post;
    CString m_host;
    int m_port;
    CString m_text;
    int m_holders = 2;
};
