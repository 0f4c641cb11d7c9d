#pragma once

#include "receiver/service_clock.h"

#include <windows.h>

class CPeerSocket;

// Who replaces whom in the dialog's one connection slot. A newer connection
// replaces the held one, so that an idle client cannot block the service.
// But a sender that has just connected may not have sent yet: while the held
// connection may still send, the newer one waits out a grace, and is taken
// up as soon as the held one sends or closes, or the grace is over.
class CAcceptGrace {
public:
    CAcceptGrace(CPeerSocket& listener, CPeerSocket& held, CServiceClock& clock, DWORD graceMs);

    // The window and timer that end the grace: given once the dialog's
    // window exists.
    void Attach(HWND timerWindow, UINT_PTR timerId);

    // For the listener, when a connection waits: true while it is to wait,
    // the grace counted from the first call; false when it is to be taken
    // now, and then no grace runs any more.
    bool KeepsWaiting();
    // The held connection has sent, closed or been heard of: a waiting
    // connection is looked at again.
    void LookAgain();
    // The grace's timer came.
    void OnTimer();
    // A waiting connection is taken up now, as if its grace were over.
    void EndNow();

    // How long a newer connection waits while the held one has sent
    // nothing. A text is on its way an instant after its connection: a
    // sender on a busy machine or a far network takes some milliseconds, and
    // a pause of a fifth of a second before an idle client is replaced goes
    // unnoticed.
    static constexpr DWORD kDefaultMs = 200;

private:
    // The timer ends the grace when no notification comes first; it may
    // come late, since a timer's message is made only when no posted message
    // waits, so every look at the waiting connection reads the tick count too.
    bool Over() const;
    void End();

    CPeerSocket& m_listener;
    CPeerSocket& m_held;
    CServiceClock& m_clock;
    const DWORD m_graceMs;
    HWND m_timerWindow = nullptr;
    UINT_PTR m_timerId = 0;

    bool m_waiting = false;
    bool m_timerCame = false;
    DWORD m_signalledAt = 0;  // m_clock.Ticks() when the waiting one was signalled
};
