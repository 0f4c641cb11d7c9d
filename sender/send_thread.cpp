#include "sender/send_thread.h"

#include "ostrel/ostrel.h"

#include <process.h>

CSendThread::CSendThread(HWND window, UINT message, const CString& host, int port, const CString& text,
                         PostAnswer post)
    : m_hWnd(window), m_message(message), m_post(post), m_host(host), m_port(port), m_text(text)
{
    InitializeCriticalSection(&m_lock);
}

CSendThread::~CSendThread()
{
    DeleteCriticalSection(&m_lock);
}

CSendThread* CSendThread::Start(HWND window, UINT message, const CString& host, int port, const CString& text,
                                PostAnswer post)
{
    CSendThread* call = new CSendThread(window, message, host, port, text, post);
    // The C runtime's own start, since the thread runs C runtime code.
    uintptr_t thread = _beginthreadex(nullptr, 0, &CSendThread::Run, call, 0, nullptr);
    if (thread == 0) {
        delete call;
        return nullptr;
    }
    // Nobody waits for the thread: it ends by itself, or with the process.
    CloseHandle(reinterpret_cast<HANDLE>(thread));
    return call;
}

unsigned __stdcall CSendThread::Run(void* self)
{
    CSendThread* call = static_cast<CSendThread*>(self);
    int sent = TcpSendString(call->m_host, call->m_port, call->m_text);
    // Under the lock, so that the window cannot go between the look and the post.
    EnterCriticalSection(&call->m_lock);
    if (call->m_hWnd)
        call->m_post(call->m_hWnd, call->m_message, static_cast<WPARAM>(sent), 0);
    LeaveCriticalSection(&call->m_lock);
    call->Release();
    return 0;
}

void CSendThread::GiveUp()
{
    EnterCriticalSection(&m_lock);
    m_hWnd = nullptr;
    LeaveCriticalSection(&m_lock);
    Release();
}

void CSendThread::Release()
{
    EnterCriticalSection(&m_lock);
    bool last = --m_holders == 0;
    LeaveCriticalSection(&m_lock);
    if (last)
        delete this;
}
