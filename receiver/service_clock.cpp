#include "receiver/service_clock.h"

LogTime LocalTimeOfDay()
{
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    return LogTime{now.wHour, now.wMinute, now.wSecond};
}

CServiceClock::~CServiceClock() = default;

LogTime CServiceClock::TimeOfDay()
{
    return LocalTimeOfDay();
}

DWORD CServiceClock::Ticks()
{
    return ::GetTickCount();
}

bool CServiceClock::SetTimer(HWND window, UINT_PTR id, UINT milliseconds)
{
    return ::SetTimer(window, id, milliseconds, nullptr) != 0;
}

void CServiceClock::KillTimer(HWND window, UINT_PTR id)
{
    ::KillTimer(window, id);
}

CServiceClock& CServiceClock::System()
{
    static CServiceClock system;
    return system;
}
