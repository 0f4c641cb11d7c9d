#include "receiver/log_file.h"

#include <cstdio>
#include <string>

namespace {

// Binary mode, so that the line ends are exactly the ones WriteLogFile makes
// on every platform.
class StdioLogFileWriter : public LogFileWriter {
public:
    explicit StdioLogFileWriter(FILE* file) : m_file(file) {}
    ~StdioLogFileWriter() override { Close(); }

    bool Write(const char* bytes, size_t length) override
    {
        return m_file && std::fwrite(bytes, 1, length, m_file) == length;
    }

    bool Close() override
    {
        if (!m_file)
            return false;
        // Buffered bytes only reach the disk here, so a full disk shows up
        // now. Flush first: Wine's fclose reports success even when its own
        // flush failed.
        bool flushed = std::fflush(m_file) == 0;
        bool closed = std::fclose(m_file) == 0;
        m_file = nullptr;
        return flushed && closed;
    }

private:
    FILE* m_file;
};

std::string WithLineEnd(const char* line)
{
    std::string bytes;
    for (const char* c = line; *c; ++c) {
        if (*c == '\n')
            bytes += '\r';
        bytes += *c;
    }
    bytes += "\r\n";
    return bytes;
}

}  // namespace

std::unique_ptr<LogFileWriter> OpenLogFile(const char* path)
{
    FILE* file = std::fopen(path, "wb");
    if (!file)
        return nullptr;
    return std::make_unique<StdioLogFileWriter>(file);
}

bool WriteLogFile(LogFileWriter& writer, const std::vector<CString>& lines)
{
    bool written = true;
    for (const CString& line : lines) {
        std::string bytes = WithLineEnd(line);
        if (!writer.Write(bytes.data(), bytes.size())) {
            written = false;
            break;
        }
    }
    bool closed = writer.Close();
    return written && closed;
}
