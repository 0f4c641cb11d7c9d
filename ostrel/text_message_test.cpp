/*
 * Follows SendTextMessage along its success and failure paths without a network. A test sets the
 * answers of a fake socket layer, makes the call, and then reads what the fake wrote down: the
 * order of calls, the hosts, the address record, the bytes and the closed sockets. The default
 * answers describe a call that succeeds, so a test changes just the step it is about. The records
 * are not cleared between calls, which is why the tests that loop over cases make a new fake for
 * each.
 */
#include "text_message.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#  include <arpa/inet.h>
#endif

namespace ostrel {
namespace {

// Has to differ from 0 and kInvalidSocket, which SendTextMessage both takes for a failed open.
constexpr SocketHandle kOpened = 7;
constexpr std::uint32_t kLoopback = 0x0100007Fu;  // 127.0.0.1, network order in memory
// Differs from kLoopback, so that the address in the record tells whether it came from the parse
// or the look-up.
constexpr std::uint32_t kLookedUp = 0x040200C0u;  // 192.0.2.4, never contacted

// Answers as told and writes down every call in order.
class FakeSocketLayer : public SocketLayer {
public:
    int startup_result = 0;
    SocketHandle open_result = kOpened;
    std::uint32_t parse_result = kLoopback;
    bool lookup_found = true;
    int connect_result = 0;
    bool send_accepts_all = true;
    // Returned just when send_accepts_all is false; otherwise Send answers with the count it was
    // given.
    std::ptrdiff_t send_result = 0;

    std::vector<std::string> calls;
    // Filled by both ParseDottedQuad and LookUp, so a host that falls through to the look-up
    // appears twice.
    std::vector<std::string> hosts_seen;
    sockaddr_in connected_to;
    std::string sent;
    std::vector<SocketHandle> closed;

    // The non-zero fill means that zeros found here later were passed to Connect and were not the
    // fake's own starting state.
    FakeSocketLayer() { std::memset(&connected_to, 0xAB, sizeof connected_to); }

    int Startup() override { calls.push_back("Startup"); return startup_result; }
    SocketHandle OpenStream() override { calls.push_back("OpenStream"); return open_result; }
    std::uint32_t ParseDottedQuad(const char* host) override
    {
        calls.push_back("ParseDottedQuad");
        // Building a string from a null pointer is undefined, so this relies on SendTextMessage
        // returning before it parses a null host.
        hosts_seen.push_back(host);
        return parse_result;
    }
    bool LookUp(const char* host, std::uint32_t* address) override
    {
        calls.push_back("LookUp");
        hosts_seen.push_back(host);
        // A failed look-up leaves the caller's value untouched.
        if (lookup_found)
            *address = kLookedUp;
        return lookup_found;
    }
    int Connect(SocketHandle socket, const sockaddr_in& address) override
    {
        calls.push_back("Connect");
        // The handle must be the one OpenStream gave out. The check does not stop the call, so the
        // address is still recorded.
        EXPECT_EQ(socket, open_result);
        connected_to = address;
        return connect_result;
    }
    std::ptrdiff_t Send(SocketHandle socket, const char* bytes, std::size_t count) override
    {
        calls.push_back("Send");
        EXPECT_EQ(socket, open_result);
        // Copies by count, so zero bytes are kept. It replaces what an earlier Send stored, so
        // sent holds the last call's bytes.
        sent.assign(bytes, count);
        return send_accepts_all ? static_cast<std::ptrdiff_t>(count) : send_result;
    }
    void Close(SocketHandle socket) override
    {
        calls.push_back("Close");
        closed.push_back(socket);
    }
};

using Calls = std::vector<std::string>;

TEST(SendTextMessage, SendsTextWithItsZeroByteInOneCallThenCloses)
{
    FakeSocketLayer sockets;
    EXPECT_EQ(SendTextMessage(sockets, "127.0.0.1", 554, "abc"), 1);
    EXPECT_EQ(sockets.calls, (Calls{"Startup", "OpenStream", "ParseDottedQuad", "Connect", "Send", "Close"}));
    EXPECT_EQ(sockets.sent, std::string("abc\0", 4));
    EXPECT_EQ(sockets.closed, std::vector<SocketHandle>{kOpened});
}

TEST(SendTextMessage, EachFailingStepGivesZeroAndClosesOnlyAnOpenedSocket)
{
    struct Case {
        const char* name;
        std::function<void(FakeSocketLayer&)> arrange;
        const char* host;
        const char* text;
        // The whole expected sequence, so a step that runs after the failure is caught as well as
        // one left out.
        Calls calls;
    };
    const Calls up_to_connect{"Startup", "OpenStream", "ParseDottedQuad", "Connect"};
    // Takes the list by value: up_to_connect stays as it is, and each case gets its own longer
    // copy. Adding Send and Close to its 4 entries gives 6.
    auto then = [](Calls calls, std::initializer_list<const char*> more) {
        calls.insert(calls.end(), more.begin(), more.end());
        return calls;
    };
    const Case cases[] = {
        {"start-up fails", [](FakeSocketLayer& s) { s.startup_result = 10091; }, "127.0.0.1", "x", {"Startup"}},
        {"null host", [](FakeSocketLayer&) {}, nullptr, "x", {"Startup"}},
        {"null text", [](FakeSocketLayer&) {}, "127.0.0.1", nullptr, {"Startup"}},
        {"invalid socket", [](FakeSocketLayer& s) { s.open_result = kInvalidSocket; }, "127.0.0.1", "x",
         {"Startup", "OpenStream"}},
        {"socket 0", [](FakeSocketLayer& s) { s.open_result = 0; }, "127.0.0.1", "x", {"Startup", "OpenStream"}},
        {"name not found",
         [](FakeSocketLayer& s) {
             // Both settings are needed: with the default parse result the look-up would not be
             // asked at all.
             s.parse_result = kNoAddress;
             s.lookup_found = false;
         },
         "nowhere", "x", {"Startup", "OpenStream", "ParseDottedQuad", "LookUp", "Close"}},
        {"connect refused", [](FakeSocketLayer& s) { s.connect_result = -1; }, "127.0.0.1", "x",
         then(up_to_connect, {"Close"})},
        {"send error",
         [](FakeSocketLayer& s) {
             s.send_accepts_all = false;
             s.send_result = -1;
         },
         "127.0.0.1", "x", then(up_to_connect, {"Send", "Close"})},
        {"send short by the zero byte",
         [](FakeSocketLayer& s) {
             s.send_accepts_all = false;
             // "x" and its zero byte make a count of 2, so 1 accepted byte is a short send and
             // must give 0, with no second Send for the rest.
             s.send_result = 1;
         },
         "127.0.0.1", "x", then(up_to_connect, {"Send", "Close"})},
        {"send accepts nothing",
         [](FakeSocketLayer& s) {
             s.send_accepts_all = false;
             s.send_result = 0;
         },
         "127.0.0.1", "x", then(up_to_connect, {"Send", "Close"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSocketLayer sockets;
        c.arrange(sockets);
        EXPECT_EQ(SendTextMessage(sockets, c.host, 554, c.text), 0);
        EXPECT_EQ(sockets.calls, c.calls);
        // Runs zero times where no socket was opened; the comparison of calls has already settled
        // whether Close was due.
        for (SocketHandle socket : sockets.closed)
            EXPECT_EQ(socket, kOpened);
    }
}

TEST(SendTextMessage, StartsTheSocketLayerOnEveryCallAndNeverSendsTwice)
{
    FakeSocketLayer sockets;
    SendTextMessage(sockets, "127.0.0.1", 554, "one");
    // The null host returns after Startup and before OpenStream, hence three start-ups but two
    // sends.
    SendTextMessage(sockets, nullptr, 554, "two");
    SendTextMessage(sockets, "127.0.0.1", 554, "three");
    int startups = 0, sends = 0;
    for (const std::string& call : sockets.calls) {
        // The comparison adds 1 for a match and 0 otherwise.
        startups += call == "Startup";
        sends += call == "Send";
    }
    EXPECT_EQ(startups, 3);
    EXPECT_EQ(sends, 2);
}

TEST(SendTextMessage, AddressRecordIsSixteenExactBytes)
{
    FakeSocketLayer sockets;
    ASSERT_EQ(SendTextMessage(sockets, "127.0.0.1", 554, "x"), 1);
    // family 2 in host order, port 554 big-endian, 127.0.0.1, eight zeros
    const unsigned char expected[16] = {0x02, 0x00, 0x02, 0x2A, 0x7F, 0x00, 0x00, 0x01,
                                        0, 0, 0, 0, 0, 0, 0, 0};
    // Guards the memcmp below, which reads as many bytes as expected holds.
    ASSERT_EQ(sizeof sockets.connected_to, sizeof expected);
    // Raw memory is compared, so the trailing bytes count too; they are zero because
    // SendTextMessage clears the record before filling it in.
    EXPECT_EQ(std::memcmp(&sockets.connected_to, expected, sizeof expected), 0);
}

TEST(SendTextMessage, OnlyTheLowSixteenBitsOfThePortCount)
{
    // The port is cut to 16 bits: 80 - 65536 is -65456 and keeps 80, -1 has its low bits all set
    // and gives 65535, and INT_MIN has them all clear and gives 0.
    const struct {
        int given;
        int connected;
    } cases[] = {
        {554, 554},   {554 + 65536, 554}, {-1, 65535},     {0, 0},         {65535, 65535},
        {65536, 0},   {80 - 65536, 80},   {INT_MAX, 65535}, {INT_MIN, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        FakeSocketLayer sockets;
        ASSERT_EQ(SendTextMessage(sockets, "127.0.0.1", c.given, "x"), 1);
        EXPECT_EQ(ntohs(sockets.connected_to.sin_port), c.connected);
    }
}

TEST(SendTextMessage, DottedQuadIsUsedWithoutLookUp)
{
    FakeSocketLayer sockets;
    ASSERT_EQ(SendTextMessage(sockets, "127.0.0.1", 554, "x"), 1);
    // One entry means that the host was parsed and LookUp was not called.
    EXPECT_EQ(sockets.hosts_seen, (Calls{"127.0.0.1"}));
    EXPECT_EQ(sockets.connected_to.sin_addr.s_addr, kLoopback);
}

TEST(SendTextMessage, AnythingElseGoesUnchangedToTheLookUpWhoseFirstAddressIsUsed)
{
    // The fake is told to reject the parse for these hosts. Spaces, capitals and the empty name
    // must reach LookUp as given, since SendTextMessage does no trimming or checking of its own.
    for (const char* host : {"localhost", "255.255.255.255", " Local.Host ", ""}) {
        SCOPED_TRACE(host);
        FakeSocketLayer sockets;
        sockets.parse_result = kNoAddress;
        ASSERT_EQ(SendTextMessage(sockets, host, 554, "x"), 1);
        EXPECT_EQ(sockets.hosts_seen, (Calls{host, host}));
        EXPECT_EQ(sockets.connected_to.sin_addr.s_addr, kLookedUp);
        EXPECT_EQ(sockets.connected_to.sin_family, AF_INET);
    }
}

TEST(SendTextMessage, TextGoesOutUpToItsFirstZeroByteAndThatByte)
{
    // The expected strings carry explicit lengths because they end in a zero byte that a plain
    // literal would lose. Empty text still sends 1 byte, and line ends go out unconverted. The
    // Chinese case holds when the literal is compiled to GBK.
    const struct {
        const char* text;
        std::string sent;
    } cases[] = {
        {"", std::string(1, '\0')},
        {"ab\0cd", std::string("ab\0", 3)},
        {"成功", std::string("\xB3\xC9\xB9\xA6\0", 5)},
        {"a\r\nb\n", std::string("a\r\nb\n\0", 6)},
    };
    for (const auto& c : cases) {
        FakeSocketLayer sockets;
        EXPECT_EQ(SendTextMessage(sockets, "127.0.0.1", 554, c.text), 1);
        EXPECT_EQ(sockets.sent, c.sent);
    }
}

TEST(SendTextMessage, LongTextGoesOutInOneSendCall)
{
    std::string text(3 * 1024 * 1024 + 17, 'q');
    FakeSocketLayer sockets;
    ASSERT_EQ(SendTextMessage(sockets, "127.0.0.1", 554, text.c_str()), 1);
    // The text is 3,145,745 bytes, so one Send must carry 3,145,746. Had it been split, the fake
    // would hold just the last piece and the size would not match.
    EXPECT_EQ(sockets.sent.size(), text.size() + 1);
    EXPECT_EQ(sockets.sent.back(), '\0');
}

}  // namespace
}  // namespace ostrel
