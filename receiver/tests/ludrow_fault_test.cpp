// Ludrow.exe against many clients that misbehave at random: it must not
// crash, must keep answering, and every byte that it read before a zero byte
// must be in its log.

#include "receiver/tests/receiver_test_support.h"

#include "ostrel/ostrel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace receiver_test;

namespace {

constexpr int kStart = 1000, kPort = 1002;

enum class Behaviour { Complete, ResetAfterSending, Silent, ReplacedWhileSending };

struct ClientRecord {
    Behaviour behaviour;
    std::string sent;  // what reached the receiver before it could be replaced
};

// Bytes from a small printable alphabet, so that the log (held as text in
// code page 936) keeps them byte for byte; about one in sixteen is a zero.
std::string RandomBytes(std::mt19937& random, size_t length)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string bytes;
    for (size_t i = 0; i < length; ++i)
        bytes += random() % 16 == 0 ? '\0' : alphabet[random() % (sizeof alphabet - 1)];
    return bytes;
}

// The offsets of `sent` at which the logged reads can have ended: each read
// took at most 255 bytes and its line shows them up to the first zero.
// Empty when the lines cannot come from reads of `sent`.
std::set<size_t> ReadEnds(const std::string& sent, const std::vector<std::string>& shownReads)
{
    std::set<size_t> ends{0};
    for (const std::string& shown : shownReads) {
        if (shown.size() > 255)
            return {};
        std::set<size_t> next;
        for (size_t start : ends) {
            if (start + shown.size() > sent.size() || sent.compare(start, shown.size(), shown) != 0)
                continue;
            size_t end = start + shown.size();
            next.insert(end);  // the read ended with the shown bytes
            if (end < sent.size() && sent[end] == '\0')  // or went on behind a zero
                for (size_t longer = end + 1; longer <= std::min(sent.size(), start + 255); ++longer)
                    next.insert(longer);
        }
        ends = std::move(next);
    }
    return ends;
}

TEST(ReadEnds, AcceptsOnlyReadsThatMatchTheStream)
{
    const std::string sent = std::string("abc\0def", 7) + std::string(300, 'x');
    EXPECT_TRUE(ReadEnds(sent, {"abc"}).count(255));                   // one read past the zero
    EXPECT_TRUE(ReadEnds(sent, {"abc", std::string(52, 'x')}).count(sent.size()));
    EXPECT_FALSE(ReadEnds(sent, {"abc"}).count(256));                  // no read is longer than 255
    EXPECT_TRUE(ReadEnds(sent, {"abd"}).empty());                      // bytes that never came
    EXPECT_EQ(ReadEnds(sent, {"abc", "def"}), std::set<size_t>{7});   // the zero ended the first read
    EXPECT_TRUE(ReadEnds(std::string(300, 'y'), {std::string(256, 'y')}).empty());
}

// Ends the program however the test ends.
struct RunningProgram {
    ~RunningProgram() { ui::Stop(program); }
    ui::Program program;
};

TEST(LudrowUnderFaults, RandomClientsNeitherCrashItNorLoseWhatItRead)
{
    RunningProgram running{ui::Start(LUDROW_EXE)};
    ui::Program& program = running.program;
    ASSERT_NE(program.process, nullptr);
    HWND dialog = ui::WaitFor([&] { return ui::FindTopLevel(program.processId, kCaption); });
    ASSERT_NE(dialog, nullptr);
    int port = ui::FreePort();
    ui::SetItemText(dialog, kPort, std::to_string(port));
    ui::Click(dialog, kStart);
    ASSERT_TRUE(WaitForLogLines(dialog, 1));

    std::mt19937 random(20261218);
    std::vector<ClientRecord> records;
    std::unique_ptr<TestClient> held;  // still connected: the next client replaces it
    std::string heldRest;              // what it tries to send once replaced
    int lines = 1;

    auto waitForCloseLine = [&] {
        return ui::WaitUntil([&] {
            int count = LogCount(dialog);
            return count > lines && TextOfLine(LogLine(dialog, count - 1), count) == kClosed;
        });
    };

    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        auto behaviour = static_cast<Behaviour>(random() % 4);
        std::string text = RandomBytes(random, random() % 2001);
        auto client = std::make_unique<TestClient>();
        ASSERT_TRUE(client->Connect(port));
        // Lines of a client still held may come first; none after this one's
        // connection line, which closes it.
        ASSERT_TRUE(ui::WaitUntil([&] {
            int count = LogCount(dialog);
            return count > lines && TextOfLine(LogLine(dialog, count - 1), count) == kConnected;
        })) << "no connection line";
        lines = LogCount(dialog);
        if (held) {
            EXPECT_TRUE(held->SeesClose()) << "the replaced client was not closed";
            held->Send(heldRest);  // goes nowhere
            held.reset();
        }

        ClientRecord record{behaviour, ""};
        switch (behaviour) {
        case Behaviour::Complete:
            record.sent = text + '\0';
            ASSERT_TRUE(client->Send(record.sent));
            client->Close();
            ASSERT_TRUE(waitForCloseLine());
            break;
        case Behaviour::ResetAfterSending:
            record.sent = text;
            client->Send(record.sent);
            client->Reset();
            ASSERT_TRUE(waitForCloseLine());
            break;
        case Behaviour::Silent:
            held = std::move(client);
            heldRest.clear();
            break;
        case Behaviour::ReplacedWhileSending:
            record.sent = text.substr(0, text.size() / 2);
            client->Send(record.sent);
            held = std::move(client);
            heldRest = text.substr(text.size() / 2);
            break;
        }
        records.push_back(record);
        lines = LogCount(dialog);
    }

    // Still answering, as for its first client.
    ASSERT_EQ(TcpSendString("127.0.0.1", port, "still answering"), 1);
    ASSERT_TRUE(ui::WaitUntil([&] {
        int count = LogCount(dialog);
        return count >= lines + 3 && TextOfLine(LogLine(dialog, count - 1), count) == kClosed;
    }));
    if (held) {
        EXPECT_TRUE(held->SeesClose());
    }
    EXPECT_FALSE(ui::WaitForExit(program, 0)) << "Ludrow ended";

    // Cut the log at its connection lines: one piece per client, in order.
    std::vector<std::string> log = LogLines(dialog);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(TextOfLine(log[0], 1), StartLine(port));
    std::vector<std::vector<std::string>> pieces;
    for (size_t n = 1; n < log.size(); ++n) {
        std::string text = TextOfLine(log[n], static_cast<int>(n + 1));
        ASSERT_NE(text, "<malformed>") << log[n];
        if (text == kConnected)
            pieces.emplace_back();
        else if (!pieces.empty())
            pieces.back().push_back(text);
        else
            FAIL() << "a line before the first connection: " << log[n];
    }
    ASSERT_EQ(pieces.size(), records.size() + 1);
    EXPECT_EQ(pieces.back(), (std::vector<std::string>{Data("still answering"), kClosed}));

    const std::string dataPrefix = Data("");
    for (size_t c = 0; c < records.size(); ++c) {
        SCOPED_TRACE(c);
        const ClientRecord& record = records[c];
        std::vector<std::string> reads;
        bool closed = false;
        for (const std::string& text : pieces[c]) {
            ASSERT_FALSE(closed) << "a line after the close line";
            if (text == kClosed) {
                closed = true;
                continue;
            }
            ASSERT_EQ(text.compare(0, dataPrefix.size() - 1, dataPrefix, 0, dataPrefix.size() - 1), 0) << text;
            ASSERT_EQ(text.back(), ']');
            reads.push_back(text.substr(dataPrefix.size() - 1, text.size() - dataPrefix.size()));
        }
        std::set<size_t> ends = ReadEnds(record.sent, reads);
        EXPECT_FALSE(ends.empty()) << "logged bytes that were not sent that way";
        bool replaced = record.behaviour == Behaviour::Silent || record.behaviour == Behaviour::ReplacedWhileSending;
        EXPECT_EQ(closed, !replaced);
        if (record.behaviour == Behaviour::Complete) {
            EXPECT_TRUE(ends.count(record.sent.size())) << "not everything was read";
        }
        if (record.behaviour == Behaviour::Silent) {
            EXPECT_TRUE(reads.empty());
        }
    }

    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_TRUE(ui::WaitForExit(program));
}

}  // namespace
