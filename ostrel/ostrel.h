// Exports of the text sender library.
#pragma once

#ifdef _WIN32
#  ifdef OSTREL_BUILDING
#    define OSTREL_API __declspec(dllexport)
#  else
#    define OSTREL_API __declspec(dllimport)
#  endif
#else
#  define OSTREL_API __attribute__((visibility("default")))
#endif

// Opens a TCP connection to host:port, sends text and its terminating zero
// byte in one send call, closes. host is a dotted quad or a host name; only
// the low 16 bits of port count. Answers 1 when the whole message was
// accepted by the send call, else 0.
extern "C" OSTREL_API int TcpSendString(const char* host, int port, const char* text);

// Samples that the library exports and nothing uses.
class OSTREL_API COstrel {
public:
    COstrel();
    COstrel& operator=(const COstrel& other);
};

OSTREL_API int fnOstrel();

extern OSTREL_API int nOstrel;
