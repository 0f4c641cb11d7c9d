/*
 * Checks that CString holds bytes with a length, not decoded characters: formatting must not cut
 * or reinterpret them, and text written through the raw buffer must become its text. Most results
 * pass through Bytes into a std::string, so length and content are judged together. Chinese
 * literals are compared with explicit GBK bytes, so the tests depend on that execution character
 * set.
 */
#include "framework/cstring.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Copies by the stored length, so a zero byte inside the text does not end the comparison early.
std::string Bytes(const CString& text)
{
    return std::string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

TEST(CStringFormat, ResultLongerThanAnyFixedBuffer)
{
    const std::string body(100000, 'x');
    CString text;
    text.Format("[%s] %d", body.c_str(), 42);
    EXPECT_EQ(Bytes(text), "[" + body + "] 42");
    EXPECT_EQ(text.GetLength(), 100000 + 5);

    text.Format("%*d", 70000, 7);
    ASSERT_EQ(text.GetLength(), 70000);
    EXPECT_EQ(Bytes(text), std::string(69999, ' ') + "7");
}

TEST(CStringFormat, ArgumentTextIsNotAFormat)
{
    CString text;
    text.Format("收到数据: [%s]", "100% sure %d %s %n");
    EXPECT_EQ(Bytes(text), "收到数据: [100% sure %d %s %n]");
}

TEST(CStringFormat, GbkBytesPassUnchanged)
{
    CString text;
    text.Format("发送数据%s", "成功");
    EXPECT_EQ(Bytes(text), "\xB7\xA2\xCB\xCD\xCA\xFD\xBE\xDD\xB3\xC9\xB9\xA6");

    // Every byte value but zero, in the format and in an argument.
    std::string all;
    for (int byte = 1; byte < 256; ++byte)
        if (byte != '%')
            all += static_cast<char>(byte);
    text.Format((all + "|%s").c_str(), all.c_str());
    EXPECT_EQ(Bytes(text), all + "|" + all);
}

TEST(CStringFormat, MayUseItsOwnText)
{
    // The arguments point into the text being replaced, so Format must finish reading them before
    // it overwrites or frees that storage.
    CString text("abc");
    text.Format("%s-%s", text.GetString(), text.GetString());
    EXPECT_EQ(Bytes(text), "abc-abc");

    text.Format("%s", "");
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_STREQ(text, "");
}

TEST(CStringBuffer, WrittenBytesBecomeTheText)
{
    CString text("old text");
    char* buffer = text.GetBuffer(20);
    std::string written = "new \xB3\xC9\xB9\xA6";
    // std::string::copy adds no terminator, and ReleaseBuffer without a length needs one.
    written.copy(buffer, written.size());
    buffer[written.size()] = '\0';
    text.ReleaseBuffer();
    EXPECT_EQ(Bytes(text), written);

    buffer = text.GetBuffer(5);
    buffer[0] = 'a';
    buffer[1] = 'b';
    text.ReleaseBuffer(2);
    EXPECT_EQ(Bytes(text), "ab");

    CString empty;
    buffer = empty.GetBuffer(0);
    empty.ReleaseBuffer(0);
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(CString, ComparesAndAppendsBytes)
{
    CString text("端口");
    text += "：554";
    EXPECT_TRUE(text == "端口：554");
    EXPECT_TRUE(text != "端口:554");
    CString none(nullptr);
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(Bytes(CString("a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
