#include "receiver/log_line.h"

CString FormatLogLine(int number, const LogTime& time, const char* text)
{
    CString line;
    line.Format("%3d %02d:%02d:%02d %s", number, time.hour, time.minute, time.second, text);
    return line;
}
