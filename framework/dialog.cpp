#include "framework/dialog.h"

#include "framework/win_app.h"

namespace {

const MessageMapEntry dialogEntries[] = {
    MAP_COMMAND(BN_CLICKED, IDOK, CDialog::OnOK),
    MAP_COMMAND(BN_CLICKED, IDCANCEL, CDialog::OnCancel),
};

}  // namespace

const MessageMap CDialog::messageMap = MAKE_MESSAGE_MAP(&CWnd::messageMap, dialogEntries);

const MessageMap* CDialog::GetMessageMap() const
{
    return &messageMap;
}

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_pParentWnd(parent) {}

INT_PTR CDialog::DoModal()
{
    // Without a parent a dialog opens over the main window, which stays
    // disabled until it ends.
    CWnd* owner = m_pParentWnd;
    if (!owner && AfxGetApp() && AfxGetApp()->GetMainWnd() != this)
        owner = AfxGetApp()->GetMainWnd();
    HWND ownerWindow = owner && ::IsWindow(owner->m_hWnd) ? owner->m_hWnd : nullptr;
    return ::DialogBoxParamA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(m_templateId), ownerWindow,
                             DialogProc, reinterpret_cast<LPARAM>(this));
}

void CDialog::EndDialog(int result)
{
    ::EndDialog(m_hWnd, result);
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    if (UpdateData(TRUE))
        EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
    CDataExchange exchange{saveAndValidate, this};
    DoDataExchange(&exchange);
    return TRUE;
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_dialogClassProc)
        return CWnd::DefWindowProc(message, wParam, lParam);
    return ::CallWindowProcA(m_dialogClassProc, m_hWnd, message, wParam, lParam);
}

// The dialog class's procedure calls this one; it takes only WM_INITDIALOG,
// where the window is handed to SubclassProc. Everything else is answered
// FALSE, so that Default (the dialog class's procedure) ends in the system's
// own handling instead of coming back here.
INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM, LPARAM lParam)
{
    if (message != WM_INITDIALOG)
        return FALSE;
    CDialog* dialog = reinterpret_cast<CDialog*>(lParam);
    dialog->m_hWnd = hwnd;
    ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dialog));
    dialog->m_dialogClassProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CDialog::SubclassProc)));
    return dialog->OnInitDialog();
}

// The window procedure of the running dialog: its message map first, then
// the dialog class's procedure. What it returns is the message's result, so
// handlers' values (a drag icon, say) reach the caller unchanged.
LRESULT CALLBACK CDialog::SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CDialog* dialog = reinterpret_cast<CDialog*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!dialog)
        return ::DefDlgProcA(hwnd, message, wParam, lParam);
    LRESULT result = dialog->WindowProc(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(dialog->m_dialogClassProc));
        dialog->m_dialogClassProc = nullptr;
        dialog->m_hWnd = nullptr;
    }
    return result;
}
