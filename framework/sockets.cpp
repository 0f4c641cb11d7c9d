#include "framework/sockets.h"

#include <map>
#include <utility>

// Every registration gets a message number of its own, handed out in turn
// from this range. Windows gives a closed socket's handle value to the next
// new socket at once, so the handle in a notification cannot say which
// socket it came from; the message number can. Closing a socket removes its
// queued notifications, and since numbers come round again only after the
// whole range, one that Winsock still posts late meets no live object.
//
// An accepted connection reports under its listener's number, as Winsock
// registers it: that number becomes the connection's own, with what is
// already queued under it, and the listener takes a new one. So a connection
// is registered once only, and each of its events is announced once.
constexpr UINT kFirstNotifyMessage = WM_APP + 0x100;
constexpr UINT kLastNotifyMessage = 0xBFFF;

// Taking queued notifications out must not handle messages that other
// threads send meanwhile: that would run window code in the middle of a Close.
constexpr UINT kTakePosted = PM_REMOVE | PM_QS_POSTMESSAGE;

class SocketNotifications {
public:
    static bool Start();
    static bool Started() { return s_window != nullptr; }
    static const WSADATA& StartupData() { return s_startup; }

    static bool Register(CAsyncSocket& socket, long events);
    static void Unregister(CAsyncSocket& socket);
    static bool Accepted(CAsyncSocket& listener, CAsyncSocket& connection);
    static void Swapped(CAsyncSocket& first, CAsyncSocket& second);
    static bool Queued();

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static UINT FreeMessage();
    static void Forget(UINT message);
    static CAsyncSocket* Owner(UINT message, SOCKET handle);
    static void Deliver(CAsyncSocket& socket, int event, int error);

    static HWND s_window;
    static WSADATA s_startup;
    static std::map<UINT, CAsyncSocket*> s_registrations;
    static UINT s_nextMessage;
};

HWND SocketNotifications::s_window = nullptr;
WSADATA SocketNotifications::s_startup{};
std::map<UINT, CAsyncSocket*> SocketNotifications::s_registrations;
UINT SocketNotifications::s_nextMessage = kFirstNotifyMessage;

bool SocketNotifications::Start() {
    WSADATA startup;
    if (WSAStartup(MAKEWORD(2, 2), &startup) != 0)
        return false;
    const char* className = "KitSocketNotifications";
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = className;
    RegisterClassA(&windowClass);
    s_window = CreateWindowExA(0, className, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               windowClass.hInstance, nullptr);
    if (!s_window) {
        WSACleanup();
        return false;
    }
    s_startup = startup;
    return true;
}

UINT SocketNotifications::FreeMessage() {
    for (UINT tried = 0; tried <= kLastNotifyMessage - kFirstNotifyMessage; ++tried) {
        UINT message = s_nextMessage;
        s_nextMessage = message == kLastNotifyMessage ? kFirstNotifyMessage : message + 1;
        if (s_registrations.count(message) == 0)
            return message;
    }
    return 0;
}

// A socket is registered once, under a number of its own: registering
// again under the same number would announce again what is waiting, while
// the first announcement may still be queued.
bool SocketNotifications::Register(CAsyncSocket& socket, long events) {
    if (!s_window || socket.m_notifyMessage != 0)
        return false;
    UINT message = FreeMessage();
    if (message == 0)
        return false;
    socket.m_notifyMessage = message;
    s_registrations[message] = &socket;
    socket.m_events = events;
    return WSAAsyncSelect(socket.m_hSocket, s_window, socket.m_notifyMessage, events) == 0;
}

// Removes the number and what is queued under it.
void SocketNotifications::Forget(UINT message) {
    MSG queued;
    while (PeekMessageA(&queued, s_window, message, message, kTakePosted)) {
    }
    s_registrations.erase(message);
}

void SocketNotifications::Unregister(CAsyncSocket& socket) {
    if (socket.m_notifyMessage != 0)
        Forget(socket.m_notifyMessage);
    socket.m_notifyMessage = 0;
}

// The connection has just been accepted: it reports under the listener's
// number, which it keeps. When the listener cannot take a new number, the
// connection is registered under one of its own; what it reported before
// under the listener's then reaches nobody, and registering announces again
// what is waiting. FALSE when it could not be registered at all.
bool SocketNotifications::Accepted(CAsyncSocket& listener, CAsyncSocket& connection) {
    UINT old = listener.m_notifyMessage;
    UINT renewed = old != 0 ? FreeMessage() : 0;
    if (renewed != 0 && WSAAsyncSelect(listener.m_hSocket, s_window, renewed, listener.m_events) == 0) {
        s_registrations[renewed] = &listener;
        listener.m_notifyMessage = renewed;
        s_registrations[old] = &connection;
        connection.m_notifyMessage = old;
        connection.m_events = listener.m_events;
        return true;
    }
    return Register(connection, listener.m_events);
}

// The two objects have exchanged their sockets: each number now names the
// object that holds its socket.
void SocketNotifications::Swapped(CAsyncSocket& first, CAsyncSocket& second) {
    if (first.m_notifyMessage != 0)
        s_registrations[first.m_notifyMessage] = &first;
    if (second.m_notifyMessage != 0)
        s_registrations[second.m_notifyMessage] = &second;
}

bool SocketNotifications::Queued() {
    MSG message;
    return s_window && PeekMessageA(&message, s_window, kFirstNotifyMessage, kLastNotifyMessage,
                                    PM_NOREMOVE | PM_QS_POSTMESSAGE);
}

CAsyncSocket* SocketNotifications::Owner(UINT message, SOCKET handle) {
    auto found = s_registrations.find(message);
    if (found == s_registrations.end())
        return nullptr;
    return found->second->m_hSocket == handle ? found->second : nullptr;
}

void SocketNotifications::Deliver(CAsyncSocket& socket, int event, int error) {
    switch (event) {
    case FD_READ:
        socket.OnReceive(error);
        break;
    case FD_WRITE:
        socket.OnSend(error);
        break;
    case FD_OOB:
        socket.OnOutOfBandData(error);
        break;
    case FD_ACCEPT:
        socket.OnAccept(error);
        break;
    case FD_CONNECT:
        socket.OnConnect(error);
        break;
    case FD_CLOSE:
        // Registering again can report one close twice.
        if (socket.m_closeReported)
            return;
        socket.m_closeReported = true;
        socket.OnClose(error);
        break;
    }
}

// The handler may close or destroy the socket, or others: nothing here
// touches the object after the call.
LRESULT CALLBACK SocketNotifications::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message < kFirstNotifyMessage || message > kLastNotifyMessage)
        return DefWindowProcA(window, message, wParam, lParam);
    if (CAsyncSocket* socket = Owner(message, (SOCKET)wParam))
        Deliver(*socket, WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam));
    return 0;
}

BOOL AfxSocketNotificationsQueued() {
    return SocketNotifications::Queued();
}

BOOL AfxSocketInit(WSADATA* data) {
    if (!SocketNotifications::Started() && !SocketNotifications::Start())
        return FALSE;
    if (data)
        *data = SocketNotifications::StartupData();
    return TRUE;
}

CAsyncSocket::~CAsyncSocket() {
    Close();
}

BOOL CAsyncSocket::Create(UINT port, int type, long events, const char* address) {
    if (m_hSocket != INVALID_SOCKET)
        return FALSE;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<u_short>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (address) {
        local.sin_addr.s_addr = inet_addr(address);
        if (local.sin_addr.s_addr == INADDR_NONE) {
            WSASetLastError(WSAEINVAL);
            return FALSE;
        }
    }
    m_hSocket = socket(AF_INET, type, 0);
    if (m_hSocket == INVALID_SOCKET)
        return FALSE;
    if (!SocketNotifications::Register(*this, events) ||
        bind(m_hSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        int error = WSAGetLastError();
        Close();
        WSASetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL CAsyncSocket::Accept(CAsyncSocket& target, SOCKADDR* address, int* addressLength) {
    if (m_hSocket == INVALID_SOCKET || target.m_hSocket != INVALID_SOCKET)
        return FALSE;
    SOCKET accepted = accept(m_hSocket, address, addressLength);
    if (accepted == INVALID_SOCKET)
        return FALSE;
    target.m_hSocket = accepted;
    if (!SocketNotifications::Accepted(*this, target)) {
        target.Close();
        return FALSE;
    }
    return TRUE;
}

void CAsyncSocket::Swap(CAsyncSocket& other) {
    if (&other == this)
        return;
    std::swap(m_hSocket, other.m_hSocket);
    std::swap(m_notifyMessage, other.m_notifyMessage);
    std::swap(m_events, other.m_events);
    std::swap(m_closeReported, other.m_closeReported);
    std::swap(m_peer, other.m_peer);
    std::swap(m_peerKnown, other.m_peerKnown);
    SocketNotifications::Swapped(*this, other);
}

void CAsyncSocket::Close() {
    if (m_hSocket == INVALID_SOCKET)
        return;
    closesocket(m_hSocket);  // also ends its registration
    m_hSocket = INVALID_SOCKET;
    SocketNotifications::Unregister(*this);
    m_closeReported = false;
    m_peerKnown = false;
}

int CAsyncSocket::Receive(void* buffer, int length, int flags) {
    return recv(m_hSocket, static_cast<char*>(buffer), length, flags);
}

int CAsyncSocket::ReceiveFrom(void* buffer, int length, CString& address, UINT& port, int flags) {
    sockaddr_in from{};
    int fromLength = sizeof from;
    int count = recvfrom(m_hSocket, static_cast<char*>(buffer), length, flags,
                         reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (count == SOCKET_ERROR)
        return count;
    // A stream socket may leave the sender unfilled: it is the peer.
    if (from.sin_family != AF_INET) {
        if (!m_peerKnown) {
            fromLength = sizeof m_peer;
            m_peerKnown = getpeername(m_hSocket, reinterpret_cast<sockaddr*>(&m_peer), &fromLength) == 0 &&
                          m_peer.sin_family == AF_INET;
        }
        if (!m_peerKnown)
            return count;
        from = m_peer;
    }
    address = inet_ntoa(from.sin_addr);
    port = ntohs(from.sin_port);
    return count;
}

int CAsyncSocket::Send(const void* buffer, int length, int flags) {
    return send(m_hSocket, static_cast<const char*>(buffer), length, flags);
}

void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnSend(int) {}
void CAsyncSocket::OnOutOfBandData(int) {}
void CAsyncSocket::OnAccept(int) {}
void CAsyncSocket::OnConnect(int) {}
void CAsyncSocket::OnClose(int) {}
