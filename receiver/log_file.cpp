#include "receiver/log_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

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

std::unique_ptr<LogFileWriter> OpenLogFile(const char* path, bool* accessDenied)
{
#ifdef _WIN32
    // errno's EACCES also stands for a sharing violation; the runtime keeps
    // the system's own error beside it.
    _doserrno = 0;
#endif
    FILE* file = std::fopen(path, "wb");
    if (accessDenied) {
#ifdef _WIN32
        *accessDenied = !file && _doserrno == ERROR_ACCESS_DENIED;
#else
        *accessDenied = !file && errno == EACCES;
#endif
    }
    if (!file)
        return nullptr;
    return std::make_unique<StdioLogFileWriter>(file);
}

#ifdef _WIN32
std::unique_ptr<LogFileWriter> OpenLogFile(const wchar_t* path)
{
    FILE* file = _wfopen(path, L"wb");
    if (!file)
        return nullptr;
    return std::make_unique<StdioLogFileWriter>(file);
}
#endif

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
