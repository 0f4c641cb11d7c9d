/*
 * Checks how a log is written to disk, first with real files and then with a writer that fails on
 * demand. The fixture gives each test a folder of its own, and its Save runs the two steps in
 * order: OpenLogFile yields a writer, WriteLogFile puts the lines through it. The failure tests
 * skip the open and pass an in-memory LogFileWriter instead, so a chosen write or the close can be
 * made to fail.
 */
#include "receiver/log_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path)
{
    // Binary mode matters: a text stream on Windows would turn CR LF into LF and hide the line
    // ends under test. A file that cannot be opened reads as "", the same as an empty one.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class LogFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        // Named after the running test, so tests of this fixture do not share files; the removal
        // that follows clears what an interrupted run left behind.
        m_dir = fs::temp_directory_path() / (std::string("ludrow-log-") + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_path = m_dir / "ludrow.log";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    bool Save(const std::vector<CString>& lines)
    {
        // A null writer from a failed open gives false without a write. The writer is destroyed on
        // return, before the test reads the file back.
        std::unique_ptr<LogFileWriter> file = OpenLogFile(m_path.string().c_str());
        return file && WriteLogFile(*file, lines);
    }

    fs::path m_dir;
    fs::path m_path;
};

TEST_F(LogFileTest, LinesEndInCrLfAndLineFeedsInsideTextsToo)
{
    // The fourth text ends in two line feeds: each becomes CR LF and the line adds its own, three
    // in all. A lone CR, as in the third, stays as it is.
    ASSERT_TRUE(Save({"  1 09:05:07 first", "  2 09:05:07 a\nb", "  3 09:05:07 c\rd", "  4 09:05:07 \n\n"}));
    EXPECT_EQ(ReadBytes(m_path),
              "  1 09:05:07 first\r\n"
              "  2 09:05:07 a\r\nb\r\n"
              "  3 09:05:07 c\rd\r\n"
              "  4 09:05:07 \r\n\r\n\r\n");
}

TEST_F(LogFileTest, GbkAndHighBytesAreWrittenAsHeld)
{
    const char line[] = "  1 09:05:07 \xC6\xF4\xB6\xAF\xA3\xAC\xFF\x80 100% %s";
    ASSERT_TRUE(Save({line}));
    EXPECT_EQ(ReadBytes(m_path), std::string(line) + "\r\n");
}

TEST_F(LogFileTest, EmptyLogGivesEmptyFile)
{
    WriteBytes(m_path, "an older log that must go\r\n");
    ASSERT_TRUE(Save({}));
    EXPECT_TRUE(fs::exists(m_path));
    EXPECT_EQ(fs::file_size(m_path), 0u);
}

TEST_F(LogFileTest, EachSaveReplacesTheFile)
{
    // The second save is shorter than the first, so any tail left of the old content would show.
    ASSERT_TRUE(Save({"  1 09:05:07 one", "  2 09:05:07 two", "  3 09:05:07 three"}));
    ASSERT_TRUE(Save({"  1 09:05:07 one"}));
    EXPECT_EQ(ReadBytes(m_path), "  1 09:05:07 one\r\n");
}

TEST_F(LogFileTest, OpenFailsInAMissingFolder)
{
    fs::path missing = m_dir / "no such folder" / "ludrow.log";
    EXPECT_EQ(OpenLogFile(missing.string().c_str()), nullptr);
    EXPECT_FALSE(fs::exists(missing));
}

// Fails the write with the given index (0-based), or the close.
class FailingWriter : public LogFileWriter {
public:
    FailingWriter(int failingWrite, bool failClose) : m_failingWrite(failingWrite), m_failClose(failClose) {}

    bool Write(const char* bytes, size_t length) override
    {
        // Compares the count before this call, so 0 fails the first write and -1 fails none. A
        // refused write is counted but leaves m_bytes unchanged.
        if (m_writes++ == m_failingWrite)
            return false;
        m_bytes.append(bytes, length);
        return true;
    }
    bool Close() override
    {
        ++m_closes;
        return !m_failClose;
    }

    int m_writes = 0;
    int m_closes = 0;
    std::string m_bytes;

private:
    int m_failingWrite;
    bool m_failClose;
};

TEST(LogFileWriterFailure, AnyFailedWriteOrCloseIsReported)
{
    struct Case {
        int failingWrite;
        bool failClose;
        bool expected;
    };
    // Three lines make three writes, with indexes 0 to 2; the line feed inside the second does not
    // split it.
    const Case cases[] = {
        {-1, false, true},  // nothing fails
        {0, false, false},  // first write
        {2, false, false},  // last write
        {-1, true, false},  // only the close
        {1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "write " << c.failingWrite << " close " << c.failClose);
        FailingWriter writer(c.failingWrite, c.failClose);
        EXPECT_EQ(WriteLogFile(writer, {"a", "b\nc", "d"}), c.expected);
        // One close is expected in each case, also after a failed write.
        EXPECT_EQ(writer.m_closes, 1);
    }
}

TEST(LogFileWriterFailure, BytesGoToTheWriterLineByLine)
{
    FailingWriter writer(-1, false);
    ASSERT_TRUE(WriteLogFile(writer, {"a", "b\nc", ""}));
    // The empty last line still takes a write of its own, a bare CR LF.
    EXPECT_EQ(writer.m_bytes, "a\r\nb\r\nc\r\n\r\n");
    EXPECT_EQ(writer.m_writes, 3);
}

// A device that accepts the open and refuses every byte, as a full disk does.
const char* FullDevice()
{
#ifdef _WIN32
    // Wine by default maps drive Z: to the root of the host's file system, which makes this the
    // host's /dev/full.
    return "Z:\\dev\\full";
#else
    return "/dev/full";
#endif
}

TEST(LogFileFullDisk, WriteToAFullDeviceIsAFailure)
{
    std::unique_ptr<LogFileWriter> file = OpenLogFile(FullDevice());
    ASSERT_NE(file, nullptr) << FullDevice();
    // Few bytes: they stay in the stream's buffer until the close.
    std::vector<CString> lines(3, "  1 09:05:07 a line that the device cannot take");
    EXPECT_FALSE(WriteLogFile(*file, lines));
}

}  // namespace
