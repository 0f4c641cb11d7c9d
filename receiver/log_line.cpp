/*
 * Turns values the caller supplies into finished log lines, keeping no state between calls.
 */
#include "receiver/log_line.h"

CString FormatLogLine(int number, const LogTime& time, const char* text)
{
    CString line;
    // Numbers above 999 widen their column.
    line.Format("%3d %02d:%02d:%02d %s", number, time.hour, time.minute, time.second, text);
    return line;
}

CString RemovedLinesNote(int removed)
{
    CString line;
    line.Format("已从列表中移除较早的 %d 行", removed);
    return line;
}
