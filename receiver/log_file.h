#pragma once

#include "framework/cstring.h"

#include <cstddef>
#include <memory>
#include <vector>

// Where the bytes of a saved log go. Each call says whether it succeeded.
class LogFileWriter {
public:
    virtual ~LogFileWriter() = default;
    virtual bool Write(const char* bytes, size_t length) = 0;
    virtual bool Close() = 0;
};

// The file at path, created or emptied; null when it cannot be opened.
// accessDenied, when given, tells whether the system refused the access
// itself (on Windows ERROR_ACCESS_DENIED; not, say, a missing folder or a
// file that another program holds).
std::unique_ptr<LogFileWriter> OpenLogFile(const char* path, bool* accessDenied = nullptr);
#ifdef _WIN32
// The same for a path that the ANSI code page may not be able to spell.
std::unique_ptr<LogFileWriter> OpenLogFile(const wchar_t* path);
#endif

// Writes each line followed by a line end, as text-mode output does: every
// LF becomes CR LF, also one inside a line; CR stays as it is; nothing else
// is added. Closes the writer in every case. True only when every write and
// the close succeeded.
bool WriteLogFile(LogFileWriter& writer, const std::vector<CString>& lines);
