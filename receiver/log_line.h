#pragma once

#include "framework/cstring.h"

// The time of day at which a line enters the event log.
struct LogTime {
    int hour;    // 0..23
    int minute;
    int second;
};

// One line of the event log: its 1-based number, the time and the text.
// The text is only ever an argument of the format, so a per-cent sign in a
// received text stays as it is.
CString FormatLogLine(int number, const LogTime& time, const char* text);

// The first line of a log whose oldest lines were removed: how many in all.
// It is no event, so it has neither number nor time.
CString RemovedLinesNote(int removed);
