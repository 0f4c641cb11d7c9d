#pragma once

#include "receiver/log_line.h"

#include <windows.h>

// The local time of day, from the system clock.
LogTime LocalTimeOfDay();

// The clocks and timers of the service dialog and its parts: the time each
// log line shows, the milliseconds that pace the log's drawing and the
// accept grace, and the window timers that end both. The system's for the
// program; tests give the dialog one of their own.
class CServiceClock {
public:
    virtual ~CServiceClock();

    virtual LogTime TimeOfDay();
    virtual DWORD Ticks();
    // True when the timer is set; WM_TIMER with `id` then reaches `window`.
    virtual bool SetTimer(HWND window, UINT_PTR id, UINT milliseconds);
    virtual void KillTimer(HWND window, UINT_PTR id);

    // The one the program uses.
    static CServiceClock& System();
};
