#include "framework/sockets.h"

#include <map>
#include <vector>

// Every registration gets a message number of its own, handed out in turn
// from this range. Windows gives a closed socket's handle value to the next
// new socket at once, so the handle in a notification cannot say which
// socket it came from; the message number can. Closing a socket removes its
// queued notifications, and since numbers come round again only after the
// whole range, one that Winsock still posts late meets no live object.
//
// A connection reports under its listener's number from its accept until it
// is registered anew. So that such a number names one connection only, the
// listener takes a new number at every accept, and the old one is left to
// the connection accepted under it until that connection closes.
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
    static void Accepted(CAsyncSocket& listener, CAsyncSocket* connection);
    static bool Queued();

private:
    // Who a message number speaks for: the socket registered under it, and
    // the one connection accepted while it was the listener's.
    struct Registration {
        CAsyncSocket* socket = nullptr;
        CAsyncSocket* accepted = nullptr;
    };

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static UINT FreeMessage();
    static void Forget(UINT message);
    static CAsyncSocket* Owner(UINT message, SOCKET handle);
    static void Deliver(CAsyncSocket& socket, int event, int error);

    static HWND s_window;
    static WSADATA s_startup;
    static std::map<UINT, Registration> s_registrations;
    static UINT s_nextMessage;
};

HWND SocketNotifications::s_window = nullptr;
WSADATA SocketNotifications::s_startup{};
std::map<UINT, SocketNotifications::Registration> SocketNotifications::s_registrations;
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

bool SocketNotifications::Register(CAsyncSocket& socket, long events) {
    if (!s_window)
        return false;
    if (socket.m_notifyMessage == 0) {
        UINT message = FreeMessage();
        if (message == 0)
            return false;
        socket.m_notifyMessage = message;
        s_registrations[message].socket = &socket;
    }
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
    if (socket.m_acceptedUnder != 0)
        Forget(socket.m_acceptedUnder);
    socket.m_acceptedUnder = 0;
}

// The connection (null when it could not be kept) has just been registered
// under a number of its own; until then it reported under the listener's,
// where its notifications may still be queued. Those move to its number, so
// that its Close removes them; the listener's own move to the new number it
// takes here.
void SocketNotifications::Accepted(CAsyncSocket& listener, CAsyncSocket* connection) {
    UINT old = listener.m_notifyMessage;
    UINT renewed = FreeMessage();
    if (old == 0 || renewed == 0)
        return;
    s_registrations[renewed].socket = &listener;
    listener.m_notifyMessage = renewed;
    if (WSAAsyncSelect(listener.m_hSocket, s_window, renewed, listener.m_events) != 0) {
        s_registrations.erase(renewed);
        listener.m_notifyMessage = old;
        return;
    }
    std::vector<MSG> queued;
    MSG message;
    while (PeekMessageA(&message, s_window, old, old, kTakePosted))
        queued.push_back(message);
    for (const MSG& each : queued) {
        SOCKET handle = (SOCKET)each.wParam;
        if (connection && handle == connection->m_hSocket)
            PostMessageA(s_window, connection->m_notifyMessage, each.wParam, each.lParam);
        else if (handle == listener.m_hSocket)
            PostMessageA(s_window, renewed, each.wParam, each.lParam);
    }
    // Whatever Winsock still posts under the old number can only be the
    // connection's: it stays the connection's until that closes.
    if (!connection) {
        Forget(old);
        return;
    }
    s_registrations[old] = Registration{nullptr, connection};
    connection->m_acceptedUnder = old;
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
    const Registration& registration = found->second;
    if (registration.socket && registration.socket->m_hSocket == handle)
        return registration.socket;
    if (registration.accepted && registration.accepted->m_hSocket == handle)
        return registration.accepted;
    return nullptr;
}

void SocketNotifications::Deliver(CAsyncSocket& socket, int event, int error) {
    switch (event) {
    case FD_READ: {
        // Winsock may announce the same bytes twice (once under the
        // listener's number, once on registering anew), and the first
        // OnReceive may have read them all: a second one would read nothing,
        // or 0 as if the peer had closed.
        u_long waiting = 0;
        if (error == 0 && ioctlsocket(socket.m_hSocket, FIONREAD, &waiting) == 0 && waiting == 0)
            return;
        socket.OnReceive(error);
        break;
    }
    case FD_WRITE:
        socket.OnSend(error);
        break;
    case FD_OOB:
        socket.OnOutOfBandData(error);
        break;
    case FD_ACCEPT: {
        // Taking a new number announces a waiting connection again, while
        // the first announcement may still be queued: only one of them may
        // reach the handler, which must find a connection to take.
        fd_set waiting;
        FD_ZERO(&waiting);
        FD_SET(socket.m_hSocket, &waiting);
        timeval now{0, 0};
        if (error == 0 && select(0, &waiting, nullptr, nullptr, &now) == 0)
            return;
        socket.OnAccept(error);
        break;
    }
    case FD_CONNECT:
        socket.OnConnect(error);
        break;
    case FD_CLOSE:
        // The same two sources can report one close twice.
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
    if (!SocketNotifications::Register(target, m_events)) {
        target.Close();
        SocketNotifications::Accepted(*this, nullptr);
        return FALSE;
    }
    SocketNotifications::Accepted(*this, &target);
    return TRUE;
}

void CAsyncSocket::Close() {
    if (m_hSocket == INVALID_SOCKET)
        return;
    closesocket(m_hSocket);  // also ends its registration
    m_hSocket = INVALID_SOCKET;
    SocketNotifications::Unregister(*this);
    m_closeReported = false;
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
        fromLength = sizeof from;
        if (getpeername(m_hSocket, reinterpret_cast<sockaddr*>(&from), &fromLength) != 0 ||
            from.sin_family != AF_INET)
            return count;
    }
    address = inet_ntoa(from.sin_addr);
    port = ntohs(from.sin_port);
    return count;
}

int CAsyncSocket::Send(const void* buffer, int length, int flags) {
    return send(m_hSocket, static_cast<const char*>(buffer), length, flags);
}

BOOL CAsyncSocket::AsyncSelect(long events) {
    if (m_hSocket == INVALID_SOCKET)
        return FALSE;
    return SocketNotifications::Register(*this, events);
}

void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnSend(int) {}
void CAsyncSocket::OnOutOfBandData(int) {}
void CAsyncSocket::OnAccept(int) {}
void CAsyncSocket::OnConnect(int) {}
void CAsyncSocket::OnClose(int) {}
