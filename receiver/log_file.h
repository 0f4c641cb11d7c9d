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
std::unique_ptr<LogFileWriter> OpenLogFile(const char* path);

// Writes each line followed by a line end, as text-mode output does: every
// LF becomes CR LF, also one inside a line; CR stays as it is; nothing else
// is added. Closes the writer in every case. True only when every write and
// the close succeeded.
bool WriteLogFile(LogFileWriter& writer, const std::vector<CString>& lines);
