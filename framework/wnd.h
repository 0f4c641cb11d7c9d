#pragma once

#include "framework/cstring.h"
#include "framework/message_map.h"

#include <windows.h>

class CMenu;

// A window reached by its handle. Dialog items are returned by value: the
// handle is all there is to them.
class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    explicit CWnd(HWND hwnd) : m_hWnd(hwnd) {}

    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    CWnd GetDlgItem(int id) const { return CWnd(::GetDlgItem(m_hWnd, id)); }
    void SetWindowText(const char* text) { ::SetWindowTextA(m_hWnd, text); }
    void GetWindowText(CString& text) const;
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return ::SendMessageA(m_hWnd, message, wParam, lParam);
    }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    void GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
    CMenu GetSystemMenu(BOOL revert) const;

    // The default processing of the message now being handled.
    LRESULT Default();

    HWND m_hWnd = nullptr;

protected:
    // Runs the message map for a message; the window procedure of CDialog
    // calls it for every message that reaches the window.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    struct CurrentMessage {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    CurrentMessage m_current{};
};

// A menu reached by its handle; false when there is none.
class CMenu {
public:
    CMenu() = default;
    explicit CMenu(HMENU menu) : m_hMenu(menu) {}
    static CMenu FromHandle(HMENU menu) { return CMenu(menu); }
    explicit operator bool() const { return m_hMenu != nullptr; }

    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const char* text = nullptr) {
        return ::AppendMenuA(m_hMenu, flags, id, text);
    }

    HMENU m_hMenu = nullptr;
};

// The device context of a WM_PAINT: BeginPaint when made, EndPaint when gone.
class CPaintDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
    HDC GetSafeHdc() const { return m_hDC; }

    HDC m_hDC = nullptr;
    PAINTSTRUCT m_ps{};

private:
    HWND m_hWnd;
};

// A list box reached by its handle (LB_* messages, ANSI).
class CListBox : public CWnd {
public:
    CListBox() = default;
    explicit CListBox(HWND hwnd) : CWnd(hwnd) {}
    explicit CListBox(const CWnd& window) : CWnd(window.m_hWnd) {}

    int GetCount() const { return (int)::SendMessageA(m_hWnd, LB_GETCOUNT, 0, 0); }
    // The new line's index, or a negative value when the list refuses it.
    int AddString(const char* text) { return (int)::SendMessageA(m_hWnd, LB_ADDSTRING, 0, (LPARAM)text); }
    // The line's index, or a negative value; -1 puts it last.
    int InsertString(int index, const char* text) {
        return (int)::SendMessageA(m_hWnd, LB_INSERTSTRING, index, (LPARAM)text);
    }
    // The lines left, or a negative value when there is no such line.
    int DeleteString(int index) { return (int)::SendMessageA(m_hWnd, LB_DELETESTRING, index, 0); }
    // The selected line, or -1 (LB_ERR) when none is.
    int GetCurSel() const { return (int)::SendMessageA(m_hWnd, LB_GETCURSEL, 0, 0); }
    // Selects the line and scrolls it into view.
    int SetCurSel(int index) { return (int)::SendMessageA(m_hWnd, LB_SETCURSEL, index, 0); }
    // The line shown first, and scrolling so that a line is shown first.
    int GetTopIndex() const { return (int)::SendMessageA(m_hWnd, LB_GETTOPINDEX, 0, 0); }
    int SetTopIndex(int index) { return (int)::SendMessageA(m_hWnd, LB_SETTOPINDEX, index, 0); }
    // The line's whole text.
    void GetText(int index, CString& text) const;
};
