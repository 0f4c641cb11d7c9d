#include "receiver/peer_socket.h"

#include "framework/win_app.h"
#include "receiver/receiver_dialog.h"

#include <utility>

namespace {

CReceiverDlg& ServiceDialog()
{
    return *static_cast<CReceiverDlg*>(AfxGetThread()->GetMainWnd());
}

// The line of one read of `count` bytes: the text up to its first zero byte.
CString DataLine(char (&buffer)[256], int count)
{
    buffer[count] = '\0';
    CString line;
    line.Format("收到数据: [%s]", buffer);
    return line;
}

}  // namespace

std::vector<CString> ReadBeforeClose(CAsyncSocket& connection)
{
    std::vector<CString> lines;
    for (int look = 0; look < 2; ++look) {
        u_long waiting = 0;
        if (connection.m_hSocket == INVALID_SOCKET || ioctlsocket(connection.m_hSocket, FIONREAD, &waiting) != 0)
            break;
        for (u_long read = 0; read < waiting;) {
            char buffer[256];
            int count = connection.Receive(buffer, 255);
            if (count <= 0)
                return lines;
            lines.push_back(DataLine(buffer, count));
            read += count;
        }
    }
    return lines;
}

CPeerSocket::~CPeerSocket() = default;

int CPeerSocket::ReceiveAndLog(CReceiverDlg& dialog)
{
    char buffer[256];
    CString address;
    UINT port = 0;
    int count = ReceiveFrom(buffer, 255, address, port);
    if (count < 0)
        return count;
    m_sentSomething = m_sentSomething || count > 0;
    dialog.AddLog(DataLine(buffer, count));
    return count;
}

void CPeerSocket::LogWhatIsWaiting(CReceiverDlg& dialog)
{
    char probe;
    while (m_hSocket != INVALID_SOCKET && Receive(&probe, 1, MSG_PEEK) > 0) {
        if (ReceiveAndLog(dialog) <= 0)
            return;
    }
}

void CPeerSocket::OnReceive(int errorCode)
{
    CReceiverDlg& dialog = ServiceDialog();
    ReceiveAndLog(dialog);
    CAsyncSocket::OnReceive(errorCode);
    dialog.GetAcceptGrace().LookAgain();
}

bool CPeerSocket::MayStillSend() const
{
    u_long waiting = 0;
    return m_hSocket != INVALID_SOCKET && !m_sentSomething && ioctlsocket(m_hSocket, FIONREAD, &waiting) == 0 &&
           waiting == 0;
}

void CPeerSocket::Swap(CPeerSocket& other)
{
    CAsyncSocket::Swap(other);
    std::swap(m_sentSomething, other.m_sentSomething);
}

void CPeerSocket::OnAccept(int errorCode)
{
    CAsyncSocket::OnAccept(errorCode);
    if (errorCode != 0)
        return;  // no connection to take
    CReceiverDlg& dialog = ServiceDialog();
    if (dialog.GetAcceptGrace().KeepsWaiting())
        return;
    ReplaceHeldConnection(dialog);
}

void CPeerSocket::ReplaceHeldConnection(CReceiverDlg& dialog)
{
    CPeerSocket incoming;
    if (!Accept(incoming))
        return;
    // The replaced connection gets no close line. What it sent and is
    // already here is shown first: read before the close and logged after
    // it, since logging takes milliseconds under Wine and the close drops
    // what arrives meanwhile.
    CPeerSocket& held = dialog.m_sockPeer;
    std::vector<CString> arrived = ReadBeforeClose(held);
    held.Close();
    held.Swap(incoming);
    for (const CString& line : arrived)
        dialog.AddLog(line);
    dialog.AddLog("接收到客户端的连接");
}

void CPeerSocket::OnClose(int errorCode)
{
    CAsyncSocket::OnClose(errorCode);
    CReceiverDlg& dialog = ServiceDialog();
    // The close can be reported while bytes are still waiting: show them
    // before the close line. The peer has stopped sending.
    LogWhatIsWaiting(dialog);
    Close();
    dialog.AddLog("客户端关闭");
    dialog.GetAcceptGrace().LookAgain();
}
