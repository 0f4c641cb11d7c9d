// TcpSendString over real sockets on 127.0.0.1: the bytes a receiver gets.
#include "ostrel.h"

#include "tests/support/deadline.h"
#include "tests/support/loopback_listener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#  include <winsock2.h>
#  include <windows.h>
#endif

namespace {

using ostrel_test::Deadline;
using ostrel_test::LoopbackListener;
using ostrel_test::SocketHandleProbe;
using ostrel_test::UnusedLoopbackPort;

// Adding the character, not a "\0" literal, makes the zero a real byte of the string: "abc"
// becomes 4 bytes long.
std::string WithZero(const std::string& text) { return text + '\0'; }

TEST(TcpSendString, ReceiverGetsTheTextUnchangedThenOneZeroByteThenTheClose)
{
    // None of these holds a zero byte, so c_str() passes them whole. The empty text must still
    // arrive as one zero byte, the percent signs must not be taken as a format, and the last entry
    // has bytes on both sides of 0x7F.
    const std::string texts[] = {
        "",
        "abc",
        "This is a tcp test.",
        "发送数据成功",
        "line one\r\nline two\n\ttabbed",
        "100% %s %d %n",
        std::string(255, 'x'),
        std::string("\x01\x7F\x80\xFF", 4),
    };
    LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(TcpSendString("127.0.0.1", listener.port(), text.c_str()), 1);
        std::string bytes;
        EXPECT_TRUE(listener.ReceiveMessage(&bytes));
        EXPECT_EQ(bytes, WithZero(text));
    }
}

TEST(TcpSendString, ChineseTextTravelsAsItsGbkBytes)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    ASSERT_EQ(TcpSendString("127.0.0.1", listener.port(), "成功"), 1);
    std::string bytes;
    ASSERT_TRUE(listener.ReceiveMessage(&bytes));
    // The length 5 is given because a plain literal would end at its zero. The match needs the
    // source literal to be compiled to GBK, two bytes for each of the two characters.
    EXPECT_EQ(bytes, std::string("\xB3\xC9\xB9\xA6\0", 5));
}

TEST(TcpSendString, TextEndsAtItsFirstZeroByte)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    // The literal goes on after its inner zero, but a char pointer carries no length, so "def"
    // cannot be seen by the callee.
    ASSERT_EQ(TcpSendString("127.0.0.1", listener.port(), "abc\0def"), 1);
    std::string bytes;
    ASSERT_TRUE(listener.ReceiveMessage(&bytes));
    EXPECT_EQ(bytes, std::string("abc\0", 4));
}

TEST(TcpSendString, LongTextArrivesWhole)
{
    std::string text(2 * 1024 * 1024, '\0');
    // The repeating alphabet holds no zero that would end the text early, and a lost or shifted
    // block breaks the pattern unless it is a multiple of 26 bytes.
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    // The text outgrows the socket buffers: the receiver must read while it is sent.
    int result = -1;
    std::thread sender([&] { result = TcpSendString("127.0.0.1", listener.port(), text.c_str()); });
    std::string bytes;
    bool closed = listener.ReceiveMessage(&bytes, 60000);
    // The join must come before result is read, as the other thread writes it without a lock.
    sender.join();
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(closed);
    EXPECT_EQ(bytes.size(), text.size() + 1);
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two strings of two megabytes.
    EXPECT_TRUE(bytes == WithZero(text));
}

TEST(TcpSendString, HostNameIsLookedUp)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    ASSERT_EQ(TcpSendString("localhost", listener.port(), "by name"), 1);
    std::string bytes;
    ASSERT_TRUE(listener.ReceiveMessage(&bytes));
    EXPECT_EQ(bytes, WithZero("by name"));
}

TEST(TcpSendString, PortBitsAboveTheLowSixteenAreDropped)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    // Adding or taking away multiples of 65536 leaves the low 16 bits alone: for port 5000, the
    // second value is -60536, whose low 16 bits are 5000 again.
    for (int port : {listener.port() + 65536, listener.port() - 65536, listener.port() + 7 * 65536}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(TcpSendString("127.0.0.1", port, "wrapped"), 1);
        std::string bytes;
        EXPECT_TRUE(listener.ReceiveMessage(&bytes));
        EXPECT_EQ(bytes, WithZero("wrapped"));
    }
}

TEST(TcpSendString, NothingListeningGivesZero)
{
    for (int port : {UnusedLoopbackPort(), 0}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(TcpSendString("127.0.0.1", port, "nobody"), 0);
    }
}

TEST(TcpSendString, FailedCallsLeaveNoSocketBehind)
{
    int port = UnusedLoopbackPort();
    TcpSendString("127.0.0.1", port, "warm up");  // the socket layer's own first-use handles
    long before = SocketHandleProbe();
    {
        // The count sees sockets: one left open would show.
        LoopbackListener open;
        EXPECT_NE(SocketHandleProbe(), before);
    }
    int answered = 0;
    // The returns are added up, so one call that claims success among the thousand makes the sum
    // differ from 0. A socket kept by a failed call would move the final probe away from the
    // first.
    for (int i = 0; i < 1000; ++i)
        answered += TcpSendString("127.0.0.1", port, "nobody");
    EXPECT_EQ(answered, 0);
    EXPECT_EQ(SocketHandleProbe(), before);
}

TEST(TcpSendString, UnresolvableNameGivesZero)
{
    // Empty labels make the name unresolvable before any query leaves the machine.
    EXPECT_EQ(TcpSendString("no..such..host", 554, "nowhere"), 0);
}

TEST(TcpSendString, ClosedListenerRefusesAndGivesZero)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    // Read while the listener is open, so that the call below aims at a port that was answering a
    // moment ago.
    int port = listener.port();
    listener.Close();
    EXPECT_EQ(TcpSendString("127.0.0.1", port, "late"), 0);
}

// A listener whose queue is full stands in for a wrong address or a firewall
// that drops the attempt: the system would retry for two minutes on Linux.
TEST(TcpSendString, ConnectThatIsNeverAnsweredGivesZeroWithinTenSecondsAndLeavesNoSocket)
{
    LoopbackListener listener(0, 1);
    ASSERT_TRUE(listener.listening());
    ASSERT_TRUE(listener.StopAnswering());
    {
        // The first wait for a connection takes handles of the socket layer's own that stay.
        LoopbackListener answering;
        TcpSendString("127.0.0.1", answering.port(), "warm up");
    }
    // The library's bound of ten seconds, and one more for all else.
    Deadline deadline(11000, "TcpSendString to a port that never answers");
    // Taken after the warm-up, so that handles which stay from the first wait are in both counts.
    long before = SocketHandleProbe();
    EXPECT_EQ(TcpSendString("127.0.0.1", listener.port(), "never answered"), 0);
    EXPECT_EQ(SocketHandleProbe(), before);
}

// A receiver whose queue is full for a moment answers the system's retry, a
// second later: the text still arrives whole.
TEST(TcpSendString, ConnectAnsweredOnlyAtTheRetryStillDelivers)
{
    LoopbackListener listener(0, 1);
    ASSERT_TRUE(listener.listening());
    ASSERT_TRUE(listener.StopAnswering());
    // Neither of the two results a call gives, so a result that was never stored cannot pass for
    // one.
    int result = -1;
    // The call blocks until the connection is answered, so it needs its own thread while this one
    // reopens the queue.
    std::thread sender([&] { result = TcpSendString("127.0.0.1", listener.port(), "at the retry"); });
    // Gives the first attempt time to go out and stay unanswered. Reopening sooner could let that
    // attempt through, and the retry would not be tested.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    listener.AnswerAgain();
    std::string bytes;
    bool closed = listener.ReceiveMessage(&bytes);
    sender.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(bytes, WithZero("at the retry"));
    EXPECT_EQ(result, 1);
}

// A receiver whose queue stays full for four seconds is answered only at a
// later retry (Linux resends the attempt after 1, 3 and 7 s, kernels since
// 6.5 each second for the first four; Windows after 3 and 9 s): the
// library's bound of ten seconds waits for it, and the text still arrives
// whole. A bound of two seconds would give up first.
TEST(TcpSendString, ConnectAnsweredOnlyAfterFourSecondsStillDelivers)
{
    LoopbackListener listener(0, 1);
    ASSERT_TRUE(listener.listening());
    ASSERT_TRUE(listener.StopAnswering());
    std::atomic<bool> calling{false};
    int result = -1;
    std::thread sender([&] {
        calling = true;
        result = TcpSendString("127.0.0.1", listener.port(), "after four seconds");
    });
    while (!calling)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    listener.AnswerAgain();
    std::string bytes;
    bool closed = listener.ReceiveMessage(&bytes);
    sender.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(bytes, WithZero("after four seconds"));
    EXPECT_EQ(result, 1);
}

TEST(TcpSendString, NullHostOrTextGivesZeroWithoutConnecting)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    // A null host is enough for the warm-up: what the first call sets up is then in both probes.
    TcpSendString(nullptr, listener.port(), "warm up");
    long before = SocketHandleProbe();
    EXPECT_EQ(TcpSendString(nullptr, listener.port(), "text"), 0);
    EXPECT_EQ(TcpSendString("127.0.0.1", listener.port(), nullptr), 0);
    EXPECT_EQ(SocketHandleProbe(), before);
    // The null calls above, warm-up included, name this listener's port, so a connection made by
    // one of them would be waiting here.
    EXPECT_FALSE(listener.HasWaitingConnection(300));
}

TEST(TcpSendString, EachCallIsItsOwnConnection)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    // Both calls return before anything is read, so the two connections wait at the listener and
    // are then received in the order they were made.
    ASSERT_EQ(TcpSendString("127.0.0.1", listener.port(), "first"), 1);
    ASSERT_EQ(TcpSendString("127.0.0.1", listener.port(), "second"), 1);
    std::string first, second;
    EXPECT_TRUE(listener.ReceiveMessage(&first));
    EXPECT_TRUE(listener.ReceiveMessage(&second));
    EXPECT_EQ(first, WithZero("first"));
    EXPECT_EQ(second, WithZero("second"));
    EXPECT_FALSE(listener.HasWaitingConnection(100));
}

TEST(TcpSendString, CallsFromSeveralThreadsAtOnceEachDeliverTheirMessage)
{
    const int threads = 8, calls_per_thread = 4;
    LoopbackListener listener(0, threads * calls_per_thread);
    ASSERT_TRUE(listener.listening());
    // Sized before the threads start and not resized after, so each call can write its own slot
    // without a lock: thread 2, call 3 uses index 2 * 4 + 3 = 11.
    std::vector<int> results(threads * calls_per_thread, -1);
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop goes on changing it; the rest is
        // captured by reference and must outlive the threads.
        senders.emplace_back([&, t] {
            for (int i = 0; i < calls_per_thread; ++i) {
                std::string text = "thread " + std::to_string(t) + " call " + std::to_string(i);
                results[t * calls_per_thread + i] = TcpSendString("127.0.0.1", listener.port(), text.c_str());
            }
        });
    }
    // A set, because the order of arrival between threads is not fixed. A message that came twice
    // in place of another would leave the set one short.
    std::set<std::string> received;
    for (int n = 0; n < threads * calls_per_thread; ++n) {
        std::string bytes;
        // Stops at the first failure instead of waiting again for the remaining messages; the
        // threads are still joined below.
        if (!listener.ReceiveMessage(&bytes))
            break;
        received.insert(bytes);
    }
    // Joined before results is read and before the captured locals go away. Destroying a thread
    // that is still joinable would end the process.
    for (std::thread& sender : senders)
        sender.join();

    std::set<std::string> expected;
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < calls_per_thread; ++i)
            expected.insert(WithZero("thread " + std::to_string(t) + " call " + std::to_string(i)));
    EXPECT_EQ(received, expected);
    EXPECT_EQ(std::count(results.begin(), results.end(), 1), threads * calls_per_thread);
}

#ifdef _WIN32
// ostrel.dll's samples; the Linux library has none (library_load_test.cpp).
TEST(Samples, BehaveAsDocumented)
{
    EXPECT_EQ(fnOstrel(), 42);
    EXPECT_EQ(nOstrel, 0);
    COstrel a, b;
    // Assignment must return a reference to its left operand, not a copy, so the addresses are
    // compared.
    EXPECT_EQ(&(a = b), &a);
    EXPECT_EQ(TcpSendString(nullptr, 0, nullptr), 0);
    EXPECT_EQ(nOstrel, 0);
}

// Ends every start-up of the socket layer that this process holds; answers how many.
int CleanUpAll()
{
    int count = 0;
    // WSACleanup succeeds once for each start-up still held and then fails, which ends the loop;
    // the failing call is not counted.
    while (WSACleanup() == 0)
        ++count;
    return count;
}

TEST(TcpSendString, EveryCallStartsTheSocketLayerAndLeavesItStarted)
{
    // Start-ups held from earlier are taken off first, so that the count below starts from zero.
    // The three calls fail for different reasons, a null host, a null text and a refused
    // connection, yet each must leave one start-up behind.
    const int held_before = CleanUpAll();
    EXPECT_EQ(TcpSendString(nullptr, 554, "x"), 0);
    EXPECT_EQ(TcpSendString("127.0.0.1", 554, nullptr), 0);
    EXPECT_EQ(TcpSendString("127.0.0.1", UnusedLoopbackPort(), "x"), 0);
    EXPECT_EQ(CleanUpAll(), 3);
    WSADATA data;
    // Puts back as many start-ups as were taken off, so that code running later in this process
    // finds the socket layer as it was. With 5 held before, 5 are ended, then the 3 of this test,
    // and 5 are made again.
    for (int i = 0; i < held_before; ++i)
        WSAStartup(MAKEWORD(2, 2), &data);
}
#endif

}  // namespace
