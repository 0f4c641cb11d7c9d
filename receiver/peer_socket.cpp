#include "receiver/peer_socket.h"

#include "framework/win_app.h"
#include "receiver/receiver_dialog.h"

#include <climits>

namespace {

CReceiverDlg& ServiceDialog()
{
    return *static_cast<CReceiverDlg*>(AfxGetThread()->GetMainWnd());
}

}  // namespace

CPeerSocket::~CPeerSocket() = default;

int CPeerSocket::ReceiveAndLog(CReceiverDlg& dialog)
{
    char buffer[256];
    CString address;
    UINT port = 0;
    int count = ReceiveFrom(buffer, 255, address, port);
    if (count < 0)
        return count;
    buffer[count] = '\0';
    CString line;
    line.Format("收到数据: [%s]", buffer);
    dialog.AddLog(line);
    return count;
}

void CPeerSocket::LogWhatIsWaiting(CReceiverDlg& dialog, unsigned long limit)
{
    char probe;
    for (unsigned long read = 0; read < limit && m_hSocket != INVALID_SOCKET;) {
        if (Receive(&probe, 1, MSG_PEEK) <= 0)
            return;
        int count = ReceiveAndLog(dialog);
        if (count <= 0)
            return;
        read += count;
    }
}

void CPeerSocket::OnReceive(int errorCode)
{
    ReceiveAndLog(ServiceDialog());
    CAsyncSocket::OnReceive(errorCode);
}

void CPeerSocket::OnAccept(int errorCode)
{
    CReceiverDlg& dialog = ServiceDialog();
    // A new connection always wins; the one it replaces gets no close line.
    // What it sent that is already waiting is shown first; only that, so a
    // peer that goes on sending cannot hold the new connection back (but at
    // least one read: bytes can come between the count and the read).
    u_long waiting = 0;
    if (dialog.m_sockPeer.m_hSocket != INVALID_SOCKET &&
        ioctlsocket(dialog.m_sockPeer.m_hSocket, FIONREAD, &waiting) == 0)
        dialog.m_sockPeer.LogWhatIsWaiting(dialog, waiting > 0 ? waiting : 1);
    dialog.m_sockPeer.Close();
    dialog.AddLog("接收到客户端的连接");
    Accept(dialog.m_sockPeer);
    CAsyncSocket::OnAccept(errorCode);
}

void CPeerSocket::OnClose(int errorCode)
{
    CAsyncSocket::OnClose(errorCode);
    CReceiverDlg& dialog = ServiceDialog();
    // The close can be reported while bytes are still waiting: show them
    // before the close line. The peer has stopped sending.
    LogWhatIsWaiting(dialog, ULONG_MAX);
    Close();
    dialog.AddLog("客户端关闭");
}
