/*
 * Compares single log lines, and the note that stands in for removed ones, with exact expected
 * bytes, covering number width, time padding and texts that must pass through untouched.
 */
#include "receiver/log_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LineCase {
    int number;
    LogTime time;
    const char* text;
    const char* expected;
};

TEST(LogLine, NumberFieldTimeAndTextAsTheLogShowsThem)
{
    // The number is padded to three columns and grows beyond them uncut: 42 gets one space, 1000
    // none. Time fields are padded with zeros, and an empty text still leaves the space after the
    // time.
    const LineCase cases[] = {
        {1, {9, 5, 7}, "x", "  1 09:05:07 x"},
        {42, {9, 5, 7}, "x", " 42 09:05:07 x"},
        {999, {9, 5, 7}, "x", "999 09:05:07 x"},
        {1000, {9, 5, 7}, "x", "1000 09:05:07 x"},
        {123456, {9, 5, 7}, "x", "123456 09:05:07 x"},
        {7, {0, 0, 0}, "x", "  7 00:00:00 x"},
        {8, {23, 59, 59}, "x", "  8 23:59:59 x"},
        {3, {12, 30, 0}, "", "  3 12:30:00 "},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(std::string(FormatLogLine(c.number, c.time, c.text)), c.expected);
    }
}

TEST(LogLine, TextIsNeverTakenAsAFormat)
{
    // Used as a format, this text would make %s and %n fetch arguments that were never passed.
    EXPECT_EQ(std::string(FormatLogLine(1, {9, 5, 7}, "100% %s %d %n %%")),
              "  1 09:05:07 100% %s %d %n %%");
}

TEST(LogLine, TextBytesPassUnchanged)
{
    // GBK text, a line feed, a carriage return and bytes above 0x7F.
    const char text[] = "\xCA\xD5\xB5\xBD a\nb\rc \xFF\x80";
    EXPECT_EQ(std::string(FormatLogLine(2, {1, 2, 3}, text)), std::string("  2 01:02:03 ") + text);
}

TEST(LogLine, LongTextIsKeptWhole)
{
    std::string text(5000, 'q');
    // Long enough to show a cut by a small fixed buffer.
    CString line = FormatLogLine(1, {9, 5, 7}, text.c_str());
    EXPECT_EQ(std::string(line), "  1 09:05:07 " + text);
}

TEST(LogLine, RemovedLinesNoteIsGbkTextWithoutNumberOrTime)
{
    // 已从列表中移除较早的 N 行, byte for byte.
    const std::string before = "\xD2\xD1\xB4\xD3\xC1\xD0\xB1\xED\xD6\xD0\xD2\xC6\xB3\xFD\xBD\xCF\xD4\xE7\xB5\xC4 ";
    const std::string after = " \xD0\xD0";
    // The count appears as plain decimal digits, without padding or grouping, however large.
    for (int removed : {1000, 2000, 123456000}) {
        SCOPED_TRACE(removed);
        EXPECT_EQ(std::string(RemovedLinesNote(removed)), before + std::to_string(removed) + after);
    }
}

}  // namespace
