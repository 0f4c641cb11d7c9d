/* send HOST PORT TEXT: sends TEXT to a receiver (Ludrow, say) with TcpSendString.
 * Exit status: 0 sent, 1 not sent, 2 wrong arguments (a usage line on stderr).
 *
 * Build in the kit's folder; for a 32-bit program take sdk\lib\x86 and x86\ostrel.dll.
 *   MinGW-w64:  gcc sdk\examples\c\send.c -Isdk\include -Lsdk\lib\x64 -lostrel -o send.exe
 *   MSVC:       cl sdk\examples\c\send.c /Isdk\include sdk\lib\x64\ostrel.lib /Fe:send.exe
 *               (in the x64 Native Tools Command Prompt; x86 for sdk\lib\x86)
 * Run, with ostrel.dll of the same architecture beside send.exe:
 *   copy x64\ostrel.dll .
 *   send.exe 127.0.0.1 554 "This is a tcp test."
 *
 * Linux (amd64, arm64), with the package libostrel-dev installed:
 *   gcc send.c $(pkg-config --cflags --libs ostrel) -o send
 *   ./send 127.0.0.1 5554 "This is a tcp test."
 */
#include <stdio.h>
#include <string.h>

#include "ostrel.h"

/* PORT: 1 to 5 decimal digits, from 1 to 65535; anything else gives 0. */
static int parse_port(const char* text)
{
    long port = 0;
    size_t length = strlen(text);
    size_t i;
    if (length == 0 || length > 5)
        return 0;
    for (i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        port = port * 10 + (text[i] - '0');
    }
    return port <= 65535 ? (int)port : 0;
}

int main(int argc, char** argv)
{
    int port = argc == 4 ? parse_port(argv[2]) : 0;
    if (port == 0) {
        fprintf(stderr, "usage: send HOST PORT TEXT   (PORT from 1 to 65535)\n");
        return 2;
    }
    if (TcpSendString(argv[1], port, argv[3]) != 1) {
        fprintf(stderr, "send: not sent to %s:%d\n", argv[1], port);
        return 1;
    }
    printf("sent to %s:%d\n", argv[1], port);
    return 0;
}
