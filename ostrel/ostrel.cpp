/*
 * Exports TcpSendString, which gives each call its own PlatformSockets and leaves the work to
 * SendTextMessage. Windows builds add the samples and a DllMain that accepts every notification.
 */
#include "ostrel.h"

#include "platform_sockets.h"

#ifdef _WIN32
#  include <windows.h>
#endif

extern "C" int OSTREL_CALL TcpSendString(const char* host, int port, const char* text)
{
    ostrel::PlatformSockets sockets;
    return ostrel::SendTextMessage(sockets, host, port, text);
}

#ifdef _WIN32
COstrel::COstrel() {}

COstrel& COstrel::operator=(const COstrel&)
{
    return *this;
}

int fnOstrel()
{
    return 42;
}

int nOstrel = 0;

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
#endif
