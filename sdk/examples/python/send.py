r"""send HOST PORT TEXT: sends TEXT to a receiver (Ludrow, say) with TcpSendString.

Exit status: 0 sent, 1 not sent, 2 wrong arguments (a usage line on stderr).

The library is ostrel.dll on Windows, of the same architecture as Python
(32-bit Python: x86\ostrel.dll, 64-bit Python: x64\ostrel.dll), and
libostrel.so.1 on Linux (package libostrel1). It is taken from the file that
the environment variable OSTREL_LIBRARY names; else from beside this script;
else by name through the system's loader (on Linux the installed package, or
LD_LIBRARY_PATH; on Windows Python 3.8 and later do not look in PATH).

Nothing to build.
  Windows, in the kit's folder:
            copy x64\ostrel.dll sdk\examples\python\
            py sdk\examples\python\send.py 127.0.0.1 554 "This is a tcp test."
  Linux, with libostrel1 installed:
            python3 /usr/share/doc/libostrel-dev/examples/python/send.py 127.0.0.1 5554 "This is a tcp test."
"""
import ctypes
import os
import sys

USAGE = "usage: send HOST PORT TEXT   (PORT from 1 to 65535)"


def load_library():
    name = "ostrel.dll" if os.name == "nt" else "libostrel.so.1"
    path = os.environ.get("OSTREL_LIBRARY")
    if not path:
        beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
        path = beside if os.path.exists(beside) else name
    # CDLL calls with the C calling convention (cdecl), which TcpSendString
    # uses; WinDLL would assume stdcall.
    library = ctypes.CDLL(path)
    library.TcpSendString.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p]
    library.TcpSendString.restype = ctypes.c_int
    return library


def narrow(text):
    """The bytes the library expects: the ANSI code page on Windows, the
    command line's own bytes elsewhere."""
    return text.encode("mbcs", "replace") if os.name == "nt" else os.fsencode(text)


def parse_port(text):
    """1 to 5 decimal digits, from 1 to 65535; anything else gives 0."""
    if not 1 <= len(text) <= 5 or any(c not in "0123456789" for c in text):
        return 0
    port = int(text)
    return port if port <= 65535 else 0


def main(argv):
    port = parse_port(argv[2]) if len(argv) == 4 else 0
    if port == 0:
        print(USAGE, file=sys.stderr)
        return 2
    host, text = argv[1], argv[3]
    if load_library().TcpSendString(narrow(host), port, narrow(text)) != 1:
        print("send: not sent to %s:%d" % (host, port), file=sys.stderr)
        return 1
    print("sent to %s:%d" % (host, port))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
