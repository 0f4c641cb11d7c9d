/* ostrel.h: the text sender library, for C and C++ programs.
 *
 *   int TcpSendString(const char* host, int port, const char* text);
 *
 * Opens a TCP connection to host:port (host a dotted quad or a name; only the
 * low 16 bits of port count), sends the bytes of text and its terminating zero
 * byte in one send call, and closes. Answers 1 when the whole message was
 * accepted, else 0; the call blocks until then. It waits at most 10 seconds
 * for the connection: a host that does not answer by then (a wrong address,
 * a firewall that drops the attempt) gives 0, a refused connection 0 at once.
 *
 * Take the files of your program's architecture: a 32-bit program needs
 * x86\ostrel.dll and sdk\lib\x86, a 64-bit one x64\ostrel.dll and sdk\lib\x64.
 *   MinGW-w64 gcc:  gcc app.c -Isdk\include -Lsdk\lib\x64 -lostrel -o app.exe
 *                   (links sdk\lib\x64\libostrel.dll.a)
 *   MSVC:           cl app.c /Isdk\include sdk\lib\x64\ostrel.lib
 *   CMake, with the package that `cmake --install` of a kit build tree installs:
 *                   find_package(ostrel CONFIG REQUIRED)
 *                   target_link_libraries(app PRIVATE ostrel::ostrel)
 * When the program runs, ostrel.dll must lie beside it (or on PATH).
 *
 * Linux (amd64, arm64), with the package libostrel-dev installed:
 *   gcc app.c $(pkg-config --cflags --libs ostrel) -o app
 *   CMake: find_package(ostrel CONFIG REQUIRED), ostrel::ostrel as above.
 * The program then loads libostrel.so.1 (package libostrel1).
 *
 * TcpSendString uses the C calling convention, __cdecl, stated below so that
 * 32-bit code compiled with another default (MSVC /Gz, gcc -mrtd) still calls
 * it right, and it is exported as plain TcpSendString in both architectures.
 */
#pragma once

#ifdef _WIN32
#  ifdef OSTREL_BUILDING
#    define OSTREL_API __declspec(dllexport)
#  else
#    define OSTREL_API __declspec(dllimport)
#  endif
/* The C calling convention, whatever the compiler's default. */
#  define OSTREL_CALL __cdecl
#else
#  define OSTREL_API __attribute__((visibility("default")))
#  define OSTREL_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

OSTREL_API int OSTREL_CALL TcpSendString(const char* host, int port, const char* text);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#if defined(__cplusplus) && defined(_WIN32)
/* Samples that ostrel.dll exports and nothing uses (C++ only); the Linux
 * library has TcpSendString alone. */
class OSTREL_API COstrel {
public:
    COstrel();
    COstrel& operator=(const COstrel& other);
};

OSTREL_API int fnOstrel();

extern OSTREL_API int nOstrel;
#endif
