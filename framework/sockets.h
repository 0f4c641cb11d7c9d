#pragma once

#include "framework/cstring.h"

#include <winsock2.h>
#include <windows.h>

// Starts the socket layer (Winsock 2.2) and the hidden window through which
// socket notifications reach the calling thread, the user-interface thread.
// Nonzero on success; a second call changes nothing and succeeds.
BOOL AfxSocketInit(WSADATA* data = nullptr);

// Nonzero while socket notifications wait in the calling thread's queue.
// Looks without handling anything, not even messages other threads send.
BOOL AfxSocketNotificationsQueued();

// A socket whose events (WSAAsyncSelect) arrive as virtual notifications on
// the user-interface thread, one at a time. Each open socket has a message
// number of its own, and a listener a new one at every accept (its old one
// goes to the connection): a notification of a socket that has been closed,
// or whose handle now belongs to a newer socket, reaches no object.
class CAsyncSocket {
public:
    CAsyncSocket() = default;
    virtual ~CAsyncSocket();
    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;

    // A socket of the type bound to the port (its low 16 bits) on every local
    // address, or on the dotted address given, reporting the events of the
    // mask. On failure the object stays empty (WSAGetLastError says why);
    // FALSE also when it already holds a socket.
    BOOL Create(UINT port = 0, int type = SOCK_STREAM,
                long events = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE,
                const char* address = nullptr);

    // Takes one waiting connection into the empty object target, which then
    // gets that connection's notifications (the events of this socket's mask).
    // FALSE when nothing was taken.
    virtual BOOL Accept(CAsyncSocket& target, SOCKADDR* address = nullptr, int* addressLength = nullptr);
    // Exchanges the sockets of two objects, either of which may be empty: each
    // object then gets the notifications of the socket it now holds, also
    // those already queued. So a connection can be accepted into a spare
    // object and moved in once the accept has worked.
    void Swap(CAsyncSocket& other);
    // Closes the socket and leaves the object empty; no close notification
    // reaches this side. Does nothing on an empty object.
    virtual void Close();

    // Bytes read (at most length), 0 when the peer closed its side, or
    // SOCKET_ERROR. ReceiveFrom also gives the sender's dotted address and
    // port when they are known.
    virtual int Receive(void* buffer, int length, int flags = 0);
    int ReceiveFrom(void* buffer, int length, CString& address, UINT& port, int flags = 0);
    virtual int Send(const void* buffer, int length, int flags = 0);

    operator SOCKET() const { return m_hSocket; }

    virtual void OnReceive(int errorCode);
    virtual void OnSend(int errorCode);
    virtual void OnOutOfBandData(int errorCode);
    virtual void OnAccept(int errorCode);
    virtual void OnConnect(int errorCode);
    virtual void OnClose(int errorCode);

    SOCKET m_hSocket = INVALID_SOCKET;

private:
    friend class SocketNotifications;
    UINT m_notifyMessage = 0;  // 0: not registered
    long m_events = 0;
    bool m_closeReported = false;
    // A stream socket's peer, once asked for (for ReceiveFrom):
    // it cannot change while the socket is open.
    sockaddr_in m_peer{};
    bool m_peerKnown = false;
};

// The blocking socket class of the framework. The programs use it only
// through its notifications, which it takes from CAsyncSocket unchanged.
class CSocket : public CAsyncSocket {};
