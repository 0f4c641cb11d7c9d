#include "framework/sockets.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Events = std::vector<std::string>;

constexpr DWORD kWaitMs = 5000;
constexpr UINT kQueueMarker = WM_APP + 1;  // a thread message, outside the sockets' range

bool g_markerSeen = false;

// Runs this thread's message loop, as the program's modal loop does, until
// the condition holds (looked at after every message) or the time is up.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = kWaitMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.hwnd == nullptr && msg.message == kQueueMarker)
                g_markerSeen = true;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            if (done())
                return true;
        }
        if (done())
            return true;
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs - elapsed, QS_ALLINPUT);
    }
}

// Dispatches every message queued at this moment: a marker posted now comes
// out behind them. Under Wine a socket's notification is queued as soon as
// its event happens, so this shows what a socket would still have been told.
bool DispatchQueued() {
    g_markerSeen = false;
    PostThreadMessageA(GetCurrentThreadId(), kQueueMarker, 0, 0);
    return PumpUntil([] { return g_markerSeen; });
}

// Runs fn on a thread of its own and waits for it, as another program
// would act on the connection meanwhile.
void OnWorker(const std::function<void()>& fn) {
    std::thread worker(fn);
    worker.join();
}

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

sockaddr_in LocalAddress(SOCKET socket) {
    sockaddr_in address{};
    int length = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return address;
}

int PortOf(SOCKET socket) {
    return ntohs(LocalAddress(socket).sin_port);
}

// Waits until bytes, a close or a connection have reached the socket, which
// puts its notification in the queue.
bool WaitReadable(SOCKET socket) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval timeout{kWaitMs / 1000, 0};
    return select(0, &readable, nullptr, nullptr, &timeout) == 1;
}

enum class PeerEnd { StaysOpen, Closes, Resets };

// The peer: a client on 127.0.0.1 with plain blocking Winsock, each call on
// a worker thread. Its reads give up after kWaitMs.
class Peer {
public:
    Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() {
        if (m_socket != INVALID_SOCKET)
            closesocket(m_socket);
    }

    bool Connect(int port) {
        bool connected = false;
        OnWorker([&] {
            m_socket = socket(AF_INET, SOCK_STREAM, 0);
            DWORD timeout = kWaitMs;
            setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
            sockaddr_in to = Loopback(port);
            connected = connect(m_socket, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        });
        return connected;
    }

    bool Send(const std::string& bytes) {
        bool sent = true;
        OnWorker([&] {
            for (size_t done = 0; sent && done < bytes.size();) {
                int count = send(m_socket, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
                sent = count > 0;
                done += sent ? count : 0;
            }
        });
        return sent;
    }

    void Close() {
        OnWorker([&] { closesocket(m_socket); });
        m_socket = INVALID_SOCKET;
    }

    // Closes with a linger time of 0: the connection is reset, not shut down.
    void Reset() {
        OnWorker([&] {
            linger abort{1, 0};
            setsockopt(m_socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
            closesocket(m_socket);
        });
        m_socket = INVALID_SOCKET;
    }

    void End(PeerEnd end) {
        if (end == PeerEnd::Closes)
            Close();
        if (end == PeerEnd::Resets)
            Reset();
    }

    // Reads count bytes, or what came before the time ran out.
    std::string Read(size_t count) {
        std::string received;
        OnWorker([&] {
            char buffer[512];
            while (received.size() < count) {
                int got = recv(m_socket, buffer, static_cast<int>(std::min(sizeof buffer, count - received.size())), 0);
                if (got <= 0)
                    break;
                received.append(buffer, got);
            }
        });
        return received;
    }

    // Whether the other side closed the connection (shut down or reset)
    // before the time ran out; what it sent before is skipped.
    bool SeesClose() {
        bool closed = false;
        OnWorker([&] {
            char buffer[512];
            int got;
            while ((got = recv(m_socket, buffer, sizeof buffer, 0)) > 0) {
            }
            closed = got == 0 || WSAGetLastError() == WSAECONNRESET || WSAGetLastError() == WSAECONNABORTED;
        });
        return closed;
    }

    int LocalPort() const { return PortOf(m_socket); }

private:
    SOCKET m_socket = INVALID_SOCKET;
};

DWORD g_uiThread = 0;

// Writes down the notifications that reach it, in order: "accept",
// "receive N" with what its read returned, "close". Writable notices are
// left out: Wine and Windows give them at different moments.
class RecordingSocket : public CSocket {
public:
    void OnAccept(int error) override { Note("accept", error); }
    void OnReceive(int error) override {
        char buffer[2048];
        int count = ReceiveFrom(buffer, readLength, fromAddress, fromPort);
        if (count > 0)
            received.append(buffer, count);
        Note("receive " + std::to_string(count), error);
    }
    void OnClose(int error) override {
        closeError = error;
        Note("close", error);
    }

    int Count(const std::string& event) const { return static_cast<int>(std::count(events.begin(), events.end(), event)); }
    bool Closed() const { return Count("close") > 0; }

    int readLength = 255;
    Events events;
    std::string received;
    CString fromAddress;
    UINT fromPort = 0;
    int closeError = -1;

protected:
    void Note(const std::string& event, int error) {
        events.push_back(event);
        EXPECT_EQ(GetCurrentThreadId(), g_uiThread) << event << " came on another thread";
        if (event != "close") {
            EXPECT_EQ(error, 0) << event;
        }
    }
};

// Does on a waiting connection what the receiver does: drops the connection
// the slot holds and accepts the new one into it. Notes where in the slot's
// events each accepted connection begins.
class SlotListener : public RecordingSocket {
public:
    explicit SlotListener(RecordingSocket& slot) : m_slot(slot) {}

    void OnAccept(int error) override {
        Note("accept", error);
        m_slot.Close();
        if (Accept(m_slot)) {
            acceptedHandles.push_back(m_slot.m_hSocket);
            acceptedAt.push_back(m_slot.events.size());
            m_slot.received.clear();
        }
    }

    // The events of the connection accepted last.
    Events LastConnectionEvents() const {
        return acceptedAt.empty() ? Events{} : Events(m_slot.events.begin() + acceptedAt.back(), m_slot.events.end());
    }

    std::vector<SOCKET> acceptedHandles;
    std::vector<size_t> acceptedAt;

private:
    RecordingSocket& m_slot;
};

// A listener made as the receiver makes it: Create(0) on every local
// address, then listen with a backlog of 5. Its port, or 0.
int Listen(CAsyncSocket& listener) {
    if (!listener.Create(0) || listen(listener.m_hSocket, 5) != 0)
        return 0;
    return PortOf(listener.m_hSocket);
}

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i % 23);
    return bytes;
}

class SocketTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_uiThread = GetCurrentThreadId();
        ASSERT_NE(AfxSocketInit(), 0);
    }
};

int MessageWindowsOfThisThread() {
    int count = 0;
    for (HWND window = nullptr; (window = FindWindowExA(HWND_MESSAGE, window, nullptr, nullptr)) != nullptr;)
        count += GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
    return count;
}

TEST(SocketInitTest, StartsWinsockOnceWithOneHiddenWindow) {
    WSADATA first{};
    ASSERT_NE(AfxSocketInit(&first), 0);
    const int windows = MessageWindowsOfThisThread();
    WSADATA again{};
    ASSERT_NE(AfxSocketInit(&again), 0);

    EXPECT_EQ(first.wVersion, MAKEWORD(2, 2));
    EXPECT_EQ(again.wVersion, MAKEWORD(2, 2));
    EXPECT_GE(windows, 1);
    EXPECT_EQ(MessageWindowsOfThisThread(), windows);
}

TEST_F(SocketTest, AcceptedConnectionIsReadInPiecesOfTheLengthAsked) {
    struct Case {
        size_t size;
        int readLength;
        Events reads;
    };
    const Case cases[] = {
        {600, 255, {"receive 255", "receive 255", "receive 90"}},
        {510, 255, {"receive 255", "receive 255"}},
        {10, 255, {"receive 10"}},
        {600, 1000, {"receive 600"}},
        {0, 255, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes read " << c.readLength << " at a time");
        RecordingSocket slot;
        slot.readLength = c.readLength;
        SlotListener listener(slot);
        const int port = Listen(listener);
        ASSERT_NE(port, 0);

        const std::string bytes = Pattern(c.size);
        Peer peer;
        ASSERT_TRUE(peer.Connect(port));
        const int peerPort = peer.LocalPort();
        ASSERT_TRUE(peer.Send(bytes));
        peer.Close();

        ASSERT_TRUE(PumpUntil([&] { return slot.Closed() && slot.received.size() == c.size; }));
        ASSERT_TRUE(DispatchQueued());

        EXPECT_EQ(listener.events, Events{"accept"});
        EXPECT_EQ(slot.received, bytes);
        // Where the close falls among the reads is the platform's: Wine
        // reports it after the last byte, Windows may report it earlier.
        Events reads = slot.events;
        reads.erase(std::remove(reads.begin(), reads.end(), "close"), reads.end());
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(slot.Count("close"), 1);
        EXPECT_EQ(slot.closeError, 0);
        if (c.size > 0) {
            EXPECT_STREQ(slot.fromAddress, "127.0.0.1");
            EXPECT_EQ(slot.fromPort, static_cast<UINT>(peerPort));
        }
    }
}

TEST_F(SocketTest, SendReachesThePeerByteForByte) {
    RecordingSocket slot;
    SlotListener listener(slot);
    const int port = Listen(listener);
    ASSERT_NE(port, 0);
    Peer peer;
    ASSERT_TRUE(peer.Connect(port));
    ASSERT_TRUE(PumpUntil([&] { return slot.m_hSocket != INVALID_SOCKET; }));

    const std::string bytes("reply\0\xA3\xAC\r\n", 10);
    EXPECT_EQ(slot.Send(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    EXPECT_EQ(peer.Read(bytes.size()), bytes);
}

TEST_F(SocketTest, ClosedSocketIsToldNothingMore) {
    struct Case {
        const char* name;
        std::string bytes;
        PeerEnd end;
    };
    const Case cases[] = {
        {"peer sent and waits", "unread bytes", PeerEnd::StaysOpen},
        {"peer sent and closed", "unread bytes", PeerEnd::Closes},
        {"peer closed", "", PeerEnd::Closes},
        {"peer reset", "", PeerEnd::Resets},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSocket slot;
        SlotListener listener(slot);
        const int port = Listen(listener);
        ASSERT_NE(port, 0);
        Peer peer;
        ASSERT_TRUE(peer.Connect(port));
        ASSERT_TRUE(PumpUntil([&] { return slot.m_hSocket != INVALID_SOCKET; }));
        ASSERT_TRUE(DispatchQueued());

        if (!c.bytes.empty()) {
            ASSERT_TRUE(peer.Send(c.bytes));
        }
        peer.End(c.end);
        ASSERT_TRUE(WaitReadable(slot.m_hSocket));
        slot.Close();
        EXPECT_EQ(slot.m_hSocket, INVALID_SOCKET);
        slot.Close();
        ASSERT_TRUE(DispatchQueued());

        EXPECT_EQ(slot.events, Events{});
        if (c.end == PeerEnd::StaysOpen) {
            EXPECT_TRUE(peer.SeesClose());
        }
    }
}

struct ReuseCase {
    const char* name;
    std::string bytes;
    PeerEnd end;
    bool beforeItsAccept;  // then its notices came under the listener's registration
};

// One round of the case below; says whether the new connection got the
// handle value of the old one.
void RunReuseCase(const ReuseCase& c, bool* reused) {
    RecordingSocket slot;
    SlotListener listener(slot);
    const int port = Listen(listener);
    ASSERT_NE(port, 0);
    Peer oldPeer;
    ASSERT_TRUE(oldPeer.Connect(port));
    if (c.beforeItsAccept) {
        if (!c.bytes.empty()) {
            ASSERT_TRUE(oldPeer.Send(c.bytes));
        }
        oldPeer.End(c.end);
    } else {
        ASSERT_TRUE(PumpUntil([&] { return listener.acceptedHandles.size() == 1; }));
        ASSERT_TRUE(DispatchQueued());
    }

    Peer newPeer;
    ASSERT_TRUE(newPeer.Connect(port));
    ASSERT_TRUE(WaitReadable(listener.m_hSocket));
    if (c.beforeItsAccept) {
        // Stops right after the old connection's accept.
        ASSERT_TRUE(PumpUntil([&] { return listener.acceptedHandles.size() == 1; }));
    } else {
        if (!c.bytes.empty()) {
            ASSERT_TRUE(oldPeer.Send(c.bytes));
        }
        oldPeer.End(c.end);
        ASSERT_TRUE(WaitReadable(slot.m_hSocket));
    }
    ASSERT_TRUE(newPeer.Send("from B"));

    ASSERT_TRUE(PumpUntil([&] { return listener.acceptedHandles.size() == 2 && slot.received == "from B"; }));
    ASSERT_TRUE(DispatchQueued());
    *reused = listener.acceptedHandles[1] == listener.acceptedHandles[0];
    EXPECT_EQ(listener.events, (Events{"accept", "accept"}));
    EXPECT_EQ(listener.LastConnectionEvents(), Events{"receive 6"});
    if (!c.beforeItsAccept) {
        EXPECT_EQ(listener.acceptedAt[1], 0u) << "the old connection was told of its bytes or close";
    }

    newPeer.Close();
    ASSERT_TRUE(PumpUntil([&] { return slot.Closed() && listener.LastConnectionEvents().size() == 2; }));
    ASSERT_TRUE(DispatchQueued());
    EXPECT_EQ(listener.LastConnectionEvents(), (Events{"receive 6", "close"}));
    if (c.end == PeerEnd::StaysOpen) {
        EXPECT_TRUE(oldPeer.SeesClose());
    }
}

TEST_F(SocketTest, SlotReusedForNewConnectionHearsOnlyThatConnection) {
    // The listener's OnAccept closes the slot and accepts the new connection
    // into it, as the receiver does, while notifications of the old
    // connection are still queued. The new peer stays open for a while, so
    // that a stale close would show.
    const ReuseCase cases[] = {
        {"old peer sent and waits", "from A", PeerEnd::StaysOpen, false},
        {"old peer sent and closed", "from A", PeerEnd::Closes, false},
        {"old peer closed", "", PeerEnd::Closes, false},
        {"old peer reset", "", PeerEnd::Resets, false},
        {"old peer closed before its accept", "", PeerEnd::Closes, true},
        {"old peer sent and closed before its accept", "from A", PeerEnd::Closes, true},
        {"old peer reset before its accept", "", PeerEnd::Resets, true},
    };
    for (const ReuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A stale notification is most dangerous when it carries the new
        // connection's handle. Wine gives the closed handle value to the next
        // socket accepted nearly every time; seen here: now and then, with
        // many tests running at once, another handle took it first, and the
        // next round got it again.
        bool reused = false;
        for (int round = 0; round < 3 && !reused; ++round)
            RunReuseCase(c, &reused);
        EXPECT_TRUE(reused) << "the new connection never got the old one's handle value";
    }
}

// A copy of the first queued notification about the socket; the queue is
// left as it was.
bool CopyQueuedNotification(SOCKET socket, MSG* copy) {
    std::vector<MSG> queued;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, WM_APP, 0xBFFF, PM_REMOVE))
        queued.push_back(msg);
    bool found = false;
    for (const MSG& each : queued) {
        if (!found && (SOCKET)each.wParam == socket) {
            *copy = each;
            found = true;
        }
        PostMessageA(each.hwnd, each.message, each.wParam, each.lParam);
    }
    return found;
}

TEST_F(SocketTest, LateNotificationReachesOnlyTheSocketItBelongsTo) {
    // Windows may still post a notification under a registration that has
    // ended: the socket was closed, or the listener was registered anew.
    // Wine posts none then, so copies of real notifications, posted again
    // with a close in them, stand in for such late ones.
    RecordingSocket slot;
    SlotListener listener(slot);
    const int port = Listen(listener);
    ASSERT_NE(port, 0);
    Peer first;
    ASSERT_TRUE(first.Connect(port));
    ASSERT_TRUE(WaitReadable(listener.m_hSocket));
    MSG beforeFirstAccept{};
    ASSERT_TRUE(CopyQueuedNotification(listener.m_hSocket, &beforeFirstAccept));
    ASSERT_TRUE(PumpUntil([&] { return listener.acceptedHandles.size() == 1; }));
    MSG firstConnectionNotice{};
    ASSERT_TRUE(CopyQueuedNotification(slot.m_hSocket, &firstConnectionNotice));
    ASSERT_TRUE(DispatchQueued());

    Peer second;
    ASSERT_TRUE(second.Connect(port));
    ASSERT_TRUE(WaitReadable(listener.m_hSocket));
    MSG beforeSecondAccept{};
    ASSERT_TRUE(CopyQueuedNotification(listener.m_hSocket, &beforeSecondAccept));
    ASSERT_TRUE(PumpUntil([&] { return listener.acceptedHandles.size() == 2; }));
    ASSERT_TRUE(DispatchQueued());
    const LPARAM close = WSAMAKESELECTREPLY(FD_CLOSE, 0);

    // The first connection's, under the number it kept from its accept, with
    // a handle value that is now the second connection's.
    PostMessageA(firstConnectionNotice.hwnd, firstConnectionNotice.message, slot.m_hSocket, close);
    // Under the listener's, for a handle that no socket holds.
    PostMessageA(beforeSecondAccept.hwnd, beforeSecondAccept.message, slot.m_hSocket + 4000, close);
    // Under the listener's as it was when the first connection was accepted:
    // posted for the first connection, whose handle value the second now
    // holds (Wine hands it on nearly every time; the notice carries the
    // second's value either way).
    PostMessageA(beforeFirstAccept.hwnd, beforeFirstAccept.message, slot.m_hSocket, close);
    ASSERT_TRUE(DispatchQueued());
    EXPECT_EQ(listener.LastConnectionEvents(), Events{});
    EXPECT_FALSE(listener.Closed());

    // Under the listener's as it was when the second connection was
    // accepted: that is the second connection's own.
    PostMessageA(beforeSecondAccept.hwnd, beforeSecondAccept.message, slot.m_hSocket, close);
    ASSERT_TRUE(DispatchQueued());
    EXPECT_EQ(listener.LastConnectionEvents(), Events{"close"});
    EXPECT_FALSE(listener.Closed());
}

TEST_F(SocketTest, EachWaitingConnectionReachesOnAcceptOnce) {
    // Connections that wait together: the listener hears of each once, even
    // though it takes a new registration at every accept, which announces a
    // connection still waiting a second time.
    RecordingSocket slot;
    SlotListener listener(slot);
    const int port = Listen(listener);
    ASSERT_NE(port, 0);
    Peer peers[3];
    for (Peer& peer : peers)
        ASSERT_TRUE(peer.Connect(port));
    ASSERT_TRUE(PumpUntil([&] { return listener.acceptedHandles.size() == 3; }));
    ASSERT_TRUE(DispatchQueued());
    EXPECT_EQ(listener.events, (Events{"accept", "accept", "accept"}));

    ASSERT_TRUE(peers[2].Send("last"));
    ASSERT_TRUE(PumpUntil([&] { return slot.received == "last"; }));
    EXPECT_EQ(listener.LastConnectionEvents(), Events{"receive 4"});
}

TEST_F(SocketTest, SwappedObjectsHearEachOthersConnections) {
    // A connection accepted into a spare object, with its bytes and close
    // already queued, is moved into the slot: the slot hears all of it, under
    // the number the connection got at its accept, and the spare nothing.
    // Swapped with a second connection, the spare then hears that one.
    for (bool spareHoldsOne : {false, true}) {
        SCOPED_TRACE(spareHoldsOne ? "between two connections" : "into an empty object");
        RecordingSocket listener, spare, slot;
        const int port = Listen(listener);
        ASSERT_NE(port, 0);
        Peer first, second;
        ASSERT_TRUE(first.Connect(port));
        ASSERT_TRUE(PumpUntil([&] { return listener.Accept(spare); }));
        if (spareHoldsOne) {
            ASSERT_TRUE(second.Connect(port));
            ASSERT_TRUE(PumpUntil([&] { return listener.Accept(slot); }));
        }
        ASSERT_TRUE(DispatchQueued());
        spare.events.clear();
        slot.events.clear();
        ASSERT_TRUE(first.Send("from first"));
        first.Close();
        ASSERT_TRUE(WaitReadable(spare.m_hSocket));
        const SOCKET moved = spare.m_hSocket, other = slot.m_hSocket;

        slot.Swap(spare);
        EXPECT_EQ(slot.m_hSocket, moved);
        EXPECT_EQ(spare.m_hSocket, other);
        ASSERT_TRUE(PumpUntil([&] { return slot.Closed(); }));
        ASSERT_TRUE(DispatchQueued());
        EXPECT_EQ(slot.events, (Events{"receive 10", "close"}));
        EXPECT_EQ(slot.received, "from first");
        EXPECT_EQ(spare.events, Events{});

        if (spareHoldsOne) {
            ASSERT_TRUE(second.Send("from second"));
            second.Close();
            ASSERT_TRUE(PumpUntil([&] { return spare.Closed(); }));
            ASSERT_TRUE(DispatchQueued());
            EXPECT_EQ(spare.events, (Events{"receive 11", "close"}));
            EXPECT_EQ(spare.received, "from second");
        }
    }
}

TEST_F(SocketTest, PeerEndingReachesOnCloseOnce) {
    // Before the accept, Winsock reports the connection under the listener's
    // registration, and again once the slot has its own.
    struct Case {
        const char* name;
        std::string bytes;
        PeerEnd end;
        bool beforeAccept;
        Events expected;
    };
    const Case cases[] = {
        {"shut down after the accept", "abc", PeerEnd::Closes, false, {"receive 3", "close"}},
        {"reset after the accept", "", PeerEnd::Resets, false, {"close"}},
        {"shut down before the accept", "abc", PeerEnd::Closes, true, {"receive 3", "close"}},
        {"shut down before the accept, nothing sent", "", PeerEnd::Closes, true, {"close"}},
        {"reset before the accept", "", PeerEnd::Resets, true, {"close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSocket slot;
        SlotListener listener(slot);
        const int port = Listen(listener);
        ASSERT_NE(port, 0);
        Peer peer;
        ASSERT_TRUE(peer.Connect(port));
        if (!c.beforeAccept) {
            ASSERT_TRUE(PumpUntil([&] { return slot.m_hSocket != INVALID_SOCKET; }));
            ASSERT_TRUE(DispatchQueued());
        }
        if (!c.bytes.empty()) {
            ASSERT_TRUE(peer.Send(c.bytes));
        }
        peer.End(c.end);

        ASSERT_TRUE(PumpUntil([&] { return slot.Closed(); }));
        ASSERT_TRUE(DispatchQueued());

        EXPECT_EQ(slot.events, c.expected);
        EXPECT_EQ(slot.received, c.bytes);
        // Wine reports a reset with error 0 too, where Windows documents
        // WSAECONNRESET: only a shut-down's code is certain.
        if (c.end == PeerEnd::Closes) {
            EXPECT_EQ(slot.closeError, 0);
        }
    }
}

// Destroys itself in its first OnReceive, as a program's handler may.
class SelfDestroyingSocket : public CSocket {
public:
    explicit SelfDestroyingSocket(Events& log) : m_log(log) {}
    ~SelfDestroyingSocket() override { m_log.push_back("destroyed"); }

    void OnReceive(int) override {
        char buffer[4];
        m_log.push_back("receive " + std::to_string(Receive(buffer, sizeof buffer)));
        delete this;
    }
    void OnClose(int) override { m_log.push_back("close"); }

private:
    Events& m_log;
};

TEST_F(SocketTest, HandlerMayDestroyItsOwnSocket) {
    RecordingSocket listener;
    const int port = Listen(listener);
    ASSERT_NE(port, 0);
    Peer peer;
    ASSERT_TRUE(peer.Connect(port));
    ASSERT_TRUE(peer.Send("more than one read"));
    peer.Close();
    ASSERT_TRUE(PumpUntil([&] { return listener.Count("accept") == 1; }));

    Events log;
    ASSERT_TRUE(listener.Accept(*new SelfDestroyingSocket(log)));
    ASSERT_TRUE(PumpUntil([&] { return !log.empty(); }));
    ASSERT_TRUE(DispatchQueued());

    // Bytes were left unread and the peer had closed: both would have been
    // reported to the object that no longer exists.
    EXPECT_EQ(log, (Events{"receive 4", "destroyed"}));
}

TEST_F(SocketTest, DestroyingSocketClosesIt) {
    {
        SCOPED_TRACE("connection");
        auto slot = std::make_unique<RecordingSocket>();
        SlotListener listener(*slot);
        const int port = Listen(listener);
        ASSERT_NE(port, 0);
        Peer peer;
        ASSERT_TRUE(peer.Connect(port));
        ASSERT_TRUE(PumpUntil([&] { return slot->m_hSocket != INVALID_SOCKET; }));
        listener.Close();
        slot.reset();
        EXPECT_TRUE(peer.SeesClose());
    }
    {
        SCOPED_TRACE("listener");
        auto listener = std::make_unique<RecordingSocket>();
        const int port = Listen(*listener);
        ASSERT_NE(port, 0);
        listener.reset();
        Peer peer;
        EXPECT_FALSE(peer.Connect(port));
    }
}

TEST_F(SocketTest, CreateOnPortInUseFailsAndLeavesObjectEmpty) {
    struct Case {
        const char* name;
        bool listening;
        const char* holderAddress;
    };
    const Case cases[] = {
        {"listening on every address", true, nullptr},
        {"bound on every address, not listening", false, nullptr},
        {"listening on 127.0.0.1", true, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSocket holder;
        ASSERT_TRUE(holder.Create(0, SOCK_STREAM, FD_ACCEPT, c.holderAddress));
        if (c.listening) {
            ASSERT_EQ(listen(holder.m_hSocket, 5), 0);
        }
        const int port = PortOf(holder.m_hSocket);

        RecordingSocket second;
        const BOOL created = second.Create(port);
        const int error = WSAGetLastError();
        EXPECT_FALSE(created);
        EXPECT_EQ(error, WSAEADDRINUSE);
        EXPECT_EQ(second.m_hSocket, INVALID_SOCKET);
        ASSERT_TRUE(second.Create(0));
        EXPECT_NE(PortOf(second.m_hSocket), port);
    }
}

TEST_F(SocketTest, CreateBindsEveryLocalAddressOrTheOneGiven) {
    struct Case {
        const char* address;
        const char* bound;
    };
    const Case cases[] = {
        {nullptr, "0.0.0.0"},
        {"127.0.0.1", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound);
        RecordingSocket socket;
        ASSERT_TRUE(socket.Create(0, SOCK_STREAM, FD_ACCEPT, c.address));
        EXPECT_STREQ(inet_ntoa(LocalAddress(socket.m_hSocket).sin_addr), c.bound);
        EXPECT_NE(PortOf(socket.m_hSocket), 0);
        EXPECT_FALSE(socket.Create(0)) << "a second Create on an open socket";
    }
    RecordingSocket named;
    EXPECT_FALSE(named.Create(0, SOCK_STREAM, FD_ACCEPT, "localhost"));
    EXPECT_EQ(named.m_hSocket, INVALID_SOCKET);
}

}  // namespace
