/* Compiled with -mrtd, which makes callee-pops (stdcall) the default calling
 * convention, as MSVC's /Gz does: the header's __cdecl must still make this
 * call the C calling convention that ostrel.dll uses. */
#include "ostrel.h"

int __cdecl SendFromCalleePopsCode(const char* host, int port, const char* text)
{
    int sent = TcpSendString(host, port, text);
    return sent == 1 ? 1 : 0;
}
