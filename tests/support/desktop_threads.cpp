// Linked into the test programs that run on a desktop of their own
// (on_desktop.cpp): puts every thread of the program on the desktop of its
// main thread. Under Wine a new thread starts on the default desktop, not on
// its process's one, and would find none of the windows it drives.
#include <windows.h>

namespace {

DWORD mainThread = 0;

void NTAPI OnThread(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        mainThread = GetCurrentThreadId();
    } else if (reason == DLL_THREAD_ATTACH && mainThread != 0) {
        if (HDESK desktop = GetThreadDesktop(mainThread)) SetThreadDesktop(desktop);
    }
}

}  // namespace

// The loader calls what is listed between the C runtime's .CRT$XLA and
// .CRT$XLZ for every thread that starts.
extern "C" __attribute__((section(".CRT$XLK"), used)) const PIMAGE_TLS_CALLBACK kitDesktopThreads = OnThread;
