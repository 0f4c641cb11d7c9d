// on_desktop NAME PROGRAM [ARGS...]: runs PROGRAM on the desktop NAME and
// exits with its exit code. Wine shows each desktop as a virtual desktop of
// its own, with its own focus and foreground window, and the programs that
// PROGRAM starts inherit it: so tests that need the foreground can run side
// by side, each on a desktop of its own, and still find their programs'
// windows. NAME "-" runs PROGRAM on this program's own desktop.
//
// With KIT_EXIT_RECORD naming a file, PROGRAM's exit code is written there
// before this program ends: the wineserver kills a Wine process that is
// still there a second after it ended (seen on a loaded machine, as the
// loader's SIGKILL after the test had passed), and then the file still
// tells what the program itself exited with.
//
// Wine makes a desktop virtual only when the prefix names its size; one
// without a size gets windows as for a window manager, and with none on Xvfb
// every window that closes waits 2 s for it. So NAME gets the size of the
// prefix's default desktop while PROGRAM runs.
#include <windows.h>
#include <shellapi.h>

#include "tests/support/process_start.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

// The rest of the command line after `count` arguments, as it was written.
const wchar_t* SkipArguments(const wchar_t* line, int count) {
    for (int i = 0; i < count; ++i) {
        while (*line == L' ' || *line == L'\t') ++line;
        bool quoted = false;
        for (; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line)
            if (*line == L'"') quoted = !quoted;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

const wchar_t kDesktops[] = L"Software\\Wine\\Explorer\\Desktops";

void GiveSizeOfDefault(const std::wstring& desktop) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kDesktops, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr))
        return;
    wchar_t size[64] = L"1024x700";
    DWORD bytes = sizeof size - sizeof size[0];
    DWORD type = 0;
    if (RegQueryValueExW(key, L"Default", nullptr, &type, reinterpret_cast<BYTE*>(size), &bytes) || type != REG_SZ)
        wcscpy(size, L"1024x700");
    RegSetValueExW(key, desktop.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(size),
                   (DWORD)((wcslen(size) + 1) * sizeof size[0]));
    RegCloseKey(key);
}

void ForgetSize(const std::wstring& desktop) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kDesktops, 0, KEY_WRITE, &key)) return;
    RegDeleteValueW(key, desktop.c_str());
    RegCloseKey(key);
}

void RecordExitCode(DWORD exitCode) {
    const wchar_t* record = _wgetenv(L"KIT_EXIT_RECORD");
    if (!record || !*record) return;
    if (FILE* file = _wfopen(record, L"w")) {
        std::fprintf(file, "%lu\n", exitCode);
        std::fclose(file);
    }
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count < 3) {
        std::fprintf(stderr, "usage: on_desktop NAME PROGRAM [ARGS...]\n");
        return 2;
    }
    std::wstring desktop = arguments[1];
    std::wstring commandLine = SkipArguments(GetCommandLineW(), 2);
    LocalFree(arguments);

    const bool ownDesktop = desktop != L"-";
    if (ownDesktop) GiveSizeOfDefault(desktop);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (ownDesktop) startup.lpDesktop = &desktop[0];
    PROCESS_INFORMATION info{};
    bool started = StartProcess("on_desktop", [&] {
        return CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    });
    if (!started) {
        std::fprintf(stderr, "on_desktop: cannot start the program (error %lu)\n", GetLastError());
        if (ownDesktop) ForgetSize(desktop);
        return 1;
    }
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD exitCode = 1;
    GetExitCodeProcess(info.hProcess, &exitCode);
    CloseHandle(info.hProcess);
    if (ownDesktop) ForgetSize(desktop);
    RecordExitCode(exitCode);
    return (int)exitCode;
}
