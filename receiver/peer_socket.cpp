#include "receiver/peer_socket.h"

#include "framework/win_app.h"
#include "receiver/receiver_dialog.h"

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

void CPeerSocket::OnReceive(int errorCode)
{
    ReceiveAndLog(ServiceDialog());
    CAsyncSocket::OnReceive(errorCode);
}

void CPeerSocket::OnAccept(int errorCode)
{
    CReceiverDlg& dialog = ServiceDialog();
    // A new connection always wins; the one it replaces gets no close line.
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
    // before the close line. The peer has stopped sending, so this ends.
    char probe;
    while (Receive(&probe, 1, MSG_PEEK) > 0)
        ReceiveAndLog(dialog);
    Close();
    dialog.AddLog("客户端关闭");
}
