#include "framework/wnd.h"

void CWnd::GetWindowText(CString& text) const
{
    int length = ::GetWindowTextLengthA(m_hWnd);
    // The length may be larger than the text (it is an upper bound for
    // multi-byte text): keep what was actually copied.
    int copied = ::GetWindowTextA(m_hWnd, text.GetBuffer(length), length + 1);
    text.ReleaseBuffer(copied > 0 ? copied : 0);
}

CMenu CWnd::GetSystemMenu(BOOL revert) const
{
    return CMenu(::GetSystemMenu(m_hWnd, revert));
}

LRESULT CWnd::Default()
{
    return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Messages nest (a handler may send one to its own window): keep the
    // outer one for Default once the inner one is done.
    CurrentMessage outer = m_current;
    m_current = CurrentMessage{message, wParam, lParam};
    LRESULT result = 0;
    if (!DispatchMessageMap(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    m_current = outer;
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

CPaintDC::CPaintDC(CWnd* window) : m_hWnd(window->m_hWnd)
{
    m_hDC = ::BeginPaint(m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC()
{
    ::EndPaint(m_hWnd, &m_ps);
}

void CListBox::GetText(int index, CString& text) const
{
    int length = (int)::SendMessageA(m_hWnd, LB_GETTEXTLEN, index, 0);
    if (length == LB_ERR) {
        text.Empty();
        return;
    }
    int copied = (int)::SendMessageA(m_hWnd, LB_GETTEXT, index, (LPARAM)text.GetBuffer(length));
    text.ReleaseBuffer(copied > 0 ? copied : 0);
}
