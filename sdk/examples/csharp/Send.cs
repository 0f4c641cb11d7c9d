// send HOST PORT TEXT: sends TEXT to a receiver (Ludrow, say) with TcpSendString.
// Exit status: 0 sent, 1 not sent, 2 wrong arguments (a usage line on stderr).
//
// Build and run in the kit's folder with the .NET Framework's compiler. The
// platform must match the DLL beside send.exe: /platform:x64 with
// x64\ostrel.dll, /platform:x86 with x86\ostrel.dll.
//   csc /platform:x64 /out:send.exe sdk\examples\csharp\Send.cs
//   copy x64\ostrel.dll .
//   send.exe 127.0.0.1 554 "This is a tcp test."
// With Mono on Linux (libostrel.so beside send.exe or on LD_LIBRARY_PATH):
//   mcs -out:send.exe Send.cs
//   LD_LIBRARY_PATH=<prefix>/lib mono send.exe 127.0.0.1 5554 "This is a tcp test."
using System;
using System.Runtime.InteropServices;

static class Send
{
    const string Usage = "usage: send HOST PORT TEXT   (PORT from 1 to 65535)";

    // "ostrel" is ostrel.dll on Windows and libostrel.so on Linux. The C
    // calling convention must be stated: 32-bit .NET assumes StdCall.
    // Strings go as narrow bytes: the ANSI code page on Windows, UTF-8 on Mono.
    [DllImport("ostrel", CallingConvention = CallingConvention.Cdecl,
               CharSet = CharSet.Ansi, BestFitMapping = false, ExactSpelling = true)]
    static extern int TcpSendString(string host, int port, string text);

    // 1 to 5 decimal digits, from 1 to 65535; anything else gives 0.
    static int ParsePort(string text)
    {
        if (text.Length < 1 || text.Length > 5)
            return 0;
        int port = 0;
        foreach (char c in text) {
            if (c < '0' || c > '9')
                return 0;
            port = port * 10 + (c - '0');
        }
        return port <= 65535 ? port : 0;
    }

    static int Main(string[] args)
    {
        int port = args.Length == 3 ? ParsePort(args[1]) : 0;
        if (port == 0) {
            Console.Error.WriteLine(Usage);
            return 2;
        }
        if (TcpSendString(args[0], port, args[2]) != 1) {
            Console.Error.WriteLine("send: not sent to {0}:{1}", args[0], port);
            return 1;
        }
        Console.WriteLine("sent to {0}:{1}", args[0], port);
        return 0;
    }
}
