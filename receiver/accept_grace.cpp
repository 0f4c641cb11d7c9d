#include "receiver/accept_grace.h"

#include "receiver/peer_socket.h"

CAcceptGrace::CAcceptGrace(CPeerSocket& listener, CPeerSocket& held, CServiceClock& clock, DWORD graceMs)
    : m_listener(listener), m_held(held), m_clock(clock), m_graceMs(graceMs)
{
}

void CAcceptGrace::Attach(HWND timerWindow, UINT_PTR timerId)
{
    m_timerWindow = timerWindow;
    m_timerId = timerId;
}

bool CAcceptGrace::KeepsWaiting()
{
    if (m_held.MayStillSend()) {
        if (!m_waiting && m_clock.SetTimer(m_timerWindow, m_timerId, m_graceMs)) {
            m_waiting = true;
            m_timerCame = false;
            m_signalledAt = m_clock.Ticks();
        }
        // Without a timer nothing would end the grace: no wait then.
        if (m_waiting && !Over())
            return true;
    }
    End();
    return false;
}

bool CAcceptGrace::Over() const
{
    return m_timerCame || m_clock.Ticks() - m_signalledAt >= m_graceMs;
}

void CAcceptGrace::End()
{
    if (!m_waiting)
        return;
    m_clock.KillTimer(m_timerWindow, m_timerId);
    m_waiting = false;
}

void CAcceptGrace::LookAgain()
{
    if (m_waiting)
        m_listener.OnAccept(0);
}

void CAcceptGrace::OnTimer()
{
    m_clock.KillTimer(m_timerWindow, m_timerId);
    m_timerCame = true;
    LookAgain();
}

void CAcceptGrace::EndNow()
{
    m_timerCame = true;
    LookAgain();
}
