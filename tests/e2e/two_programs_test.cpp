// Fennic.exe and Ludrow.exe as two processes, as a lesson runs them: one
// text travels from the sender's dialog to the receiver's log and file.
#include "tests/support/kit_programs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

const std::string kConnected = ui::Gbk(u8"接收到客户端的连接");
const std::string kClosed = ui::Gbk(u8"客户端关闭");
const std::string kSent = ui::Gbk(u8"发送数据成功");

// Only the prefix is converted; the text must already be in GBK.
std::string Received(const std::string& text) { return ui::Gbk(u8"收到数据: [") + text + "]"; }

// Binary mode keeps each "\r\n" as two bytes for the comparisons. A file that cannot be opened
// reads as an empty string.
std::string ReadFileBytes(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class TwoPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(receiver.Launch(LUDROW_EXE));
        ASSERT_TRUE(sender.Launch(FENNIC_EXE));
        port = std::to_string(ui::FreePort());
        ASSERT_TRUE(receiver.StartService(std::stoi(port)));
    }
    void TearDown() override {
        sender.Close();
        receiver.Close();
    }

    // Sends with Fennic and waits for Ludrow's three lines of the message.
    void SendAndWait(const std::string* text, size_t dataLines = 1) {
        // A message adds one connection line, its data lines and one closing line: with 1 line
        // before and 1 data line, the wait is for 4. The count must be taken before sending, or
        // lines that arrive quickly would be counted twice.
        size_t before = receiver.Log().size();
        EXPECT_EQ(sender.Send(nullptr, &port, text), kSent);
        EXPECT_TRUE(receiver.WaitForLines(before + 2 + dataLines));
    }

    // The log's texts from line `from` on, without number and time.
    std::vector<std::string> TextsFrom(size_t from) {
        std::vector<std::string> texts;
        std::vector<std::string> lines = receiver.Log();
        for (size_t i = from; i < lines.size(); ++i) texts.push_back(kit::LogText(lines[i]));
        return texts;
    }

    // Members are destroyed in reverse order, so the sender's process is stopped before the
    // receiver's.
    kit::Receiver receiver;
    kit::Sender sender;
    std::string port;
};

TEST_F(TwoPrograms, TheDefaultTextIsLoggedAndSaved) {
    SendAndWait(nullptr);
    EXPECT_EQ(TextsFrom(1),
              (std::vector<std::string>{kConnected, Received("This is a tcp test."), kClosed}));

    // Removes the file of an earlier run, which could otherwise pass for the one saved now.
    std::remove("c:\\ludrow.log");
    EXPECT_EQ(receiver.SaveLog(), ui::Gbk(u8"日志已经保存到了 c:\\ludrow.log 文件。"));
    std::string saved;
    for (const std::string& line : receiver.Log()) saved += line + "\r\n";
    EXPECT_EQ(ReadFileBytes("c:\\ludrow.log"), saved);
}

TEST_F(TwoPrograms, AChineseTextArrivesByteForByteInTheSavedFile) {
    const std::string text = ui::Gbk(u8"你好，世界：套接字教学");
    SendAndWait(&text);
    ASSERT_EQ(TextsFrom(2).front(), Received(text));

    std::remove("c:\\ludrow.log");
    receiver.SaveLog();
    std::string file = ReadFileBytes("c:\\ludrow.log");
    // The space before and the line end after pin the whole text, so extra bytes on either side
    // would fail.
    EXPECT_NE(file.find(" " + Received(text) + "\r\n"), std::string::npos);
}

TEST_F(TwoPrograms, ALongTextIsLoggedIn255ByteLines) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += static_cast<char>('a' + i % 26);
    // 1000 bytes make three full lines of 255 and a last one of 235, hence 4 data lines.
    SendAndWait(&text, 4);
    EXPECT_EQ(TextsFrom(1), (std::vector<std::string>{kConnected, Received(text.substr(0, 255)),
                                                       Received(text.substr(255, 255)),
                                                       Received(text.substr(510, 255)),
                                                       Received(text.substr(765)), kClosed}));
}

TEST_F(TwoPrograms, EachSendIsAConnectionOfItsOwn) {
    SendAndWait(nullptr);
    SendAndWait(nullptr);
    // SendAndWait returns only after the closing line is due, so the second connection is logged
    // after the first has closed.
    EXPECT_EQ(TextsFrom(1), (std::vector<std::string>{kConnected, Received("This is a tcp test."), kClosed,
                                                       kConnected, Received("This is a tcp test."), kClosed}));
}

}  // namespace
