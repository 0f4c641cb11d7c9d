/*
 * Finds windows by polling the visible top-level windows, reads them with bounded sends and acts
 * on them with posted messages, so a handler that opens a box does not block the caller. Timeouts
 * pass through TimeoutMs, which turns the "until the test limit" value into milliseconds.
 * DriveModal registers a hidden window for its thread in a map shared under a lock, and
 * OnWindowThread uses that entry to run code on the dialog's thread, so it works only while a
 * DriveModal is active there. Programs run as separate processes: Start hands out a handle that
 * Stop must close.
 */
#include "tests/support/ui_driver.h"

#include "tests/support/process_start.h"

#include <winsock2.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace ui {

namespace {

constexpr UINT kGbk = 936;
// One try may take 5 s and the tries together 30 s, so an unanswered message is sent about six
// times before Send gives up.
constexpr UINT kSendTimeoutMs = 5000;
constexpr int kAnswerTimeoutMs = 30000;
// How long a process that was terminated may take to be gone.
constexpr int kEndTimeoutMs = 10000;

// The first call measures and the second fills. Lengths are passed explicitly, so no terminating
// zero is counted or written. Empty input returns early because the API treats a length of 0 as an
// error.
std::string ToCodePage(const std::wstring& wide, UINT codePage) {
    if (wide.empty()) return {};
    int length = WideCharToMultiByte(codePage, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    std::string bytes(length, '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), (int)wide.size(), &bytes[0], length, nullptr, nullptr);
    return bytes;
}

std::wstring FromCodePage(const std::string& bytes, UINT codePage) {
    if (bytes.empty()) return {};
    int length = MultiByteToWideChar(codePage, 0, bytes.data(), (int)bytes.size(), nullptr, 0);
    std::wstring wide(length, L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), (int)bytes.size(), &wide[0], length);
    return wide;
}

// A window's thread can be too busy to answer one look in time: a box still
// being made, or a loaded machine. Wine then also counts the thread as hung
// and fails the next looks at once, until it takes messages again. So a look
// that was not answered is tried again, within a bound.
LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The deadline is looked at only after a failed try, so a try begun just before 30 s can
    // stretch the whole call to about 35 s.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    for (;;) {
        DWORD_PTR result = 0;
        if (SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kSendTimeoutMs, &result))
            return (LRESULT)result;
        // A null or destroyed window ends the loop at once. The 0 returned here looks the same as
        // a real answer of 0.
        if (!IsWindow(window) || std::chrono::steady_clock::now() >= deadline) return 0;
        Sleep(20);
    }
}

std::string ClassName(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

struct Search {
    DWORD processId;
    std::function<bool(HWND)> matches;
    HWND found;
};

// Returning TRUE goes on to the next window and FALSE ends the enumeration. The cheap tests come
// first, because matches may send messages to the window and wait for its thread.
BOOL CALLBACK VisitTopLevel(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    if (!IsWindowVisible(window)) return TRUE;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (search->processId != 0 && owner != search->processId) return TRUE;
    if (!search->matches(window)) return TRUE;
    search->found = window;
    return FALSE;
}

// EnumWindows returns only after the last callback, so the Search can live on this stack. The
// result is the first match in the system's order, or nullptr.
HWND FindTopLevelWhere(DWORD processId, std::function<bool(HWND)> matches) {
    Search search{processId, std::move(matches), nullptr};
    EnumWindows(VisitTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Calls made on a window's own thread go through one message-only window per
// thread, made by DriveModal on the thread that runs the dialog.
const UINT kInvokeMessage = WM_APP + 0x3F00;
// Guards invokers, which maps a thread id to that thread's hidden window: DriveModal's thread
// writes it while script threads read it.
std::mutex invokersLock;
std::map<DWORD, HWND> invokers;

// lParam points to the caller's own function object, not a copy. It stays valid because
// OnWindowThread uses SendMessageW, which returns only after this procedure has.
LRESULT CALLBACK InvokerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kInvokeMessage) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Must run on the thread that will run the dialog: a window's messages are handled by the thread
// that created it, and the map entry is keyed by the current thread id.
HWND MakeInvoker() {
    static const wchar_t* const kClass = L"KitTestInvoker";
    static bool registered = false;
    if (!registered) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = InvokerProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kClass;
        RegisterClassW(&windowClass);
        registered = true;
    }
    HWND invoker = CreateWindowW(kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    std::lock_guard<std::mutex> hold(invokersLock);
    invokers[GetCurrentThreadId()] = invoker;
    return invoker;
}

// Must run on the thread that called MakeInvoker, since DestroyWindow works only on the creating
// thread's windows. The entry goes first, so that no lookup returns a destroyed handle, and the
// lock is released before DestroyWindow calls back into InvokerProc.
void DropInvoker(HWND invoker) {
    {
        std::lock_guard<std::mutex> hold(invokersLock);
        invokers.erase(GetCurrentThreadId());
    }
    DestroyWindow(invoker);
}

}  // namespace

int TimeLeftMs() {
    FILETIME created, exited, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return kTestTimeLimitMs;
    GetSystemTimeAsFileTime(&now);
    auto ticks = [](const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    // FILETIME counts 100 ns ticks, 10000 to a millisecond. A process started 30 s ago gives
    // 300000000 ticks, so 30000 ms elapsed and 70000 ms left.
    LONGLONG elapsedMs = (LONGLONG)(ticks(now) - ticks(created)) / 10000;
    // Never negative: WaitForExit passes the value on as a DWORD, where -1 would mean waiting
    // without end.
    return elapsedMs >= kTestTimeLimitMs ? 0 : (int)(kTestTimeLimitMs - elapsedMs);
}

namespace {

bool g_eachWaitHasTheLimit = false;

void SayGaveUp(int timeoutMs, const char* file, int line) {
    // A caller's own timeout runs out silently; only a wait until the limit reports its place.
    if (timeoutMs != kUntilTestLimit) return;
    std::fprintf(stderr, "%s:%d: the program did not get there %s (%d s)\n", file, line,
                 g_eachWaitHasTheLimit ? "within the time limit of a wait" : "before the test's time limit",
                 kTestTimeLimitMs / 1000);
}

}  // namespace

void GiveEachWaitTheLimit() { g_eachWaitHasTheLimit = true; }

// An explicit timeout comes back unchanged. For kUntilTestLimit, 40 s into the process, the answer
// is 60000, or the full 100000 after GiveEachWaitTheLimit.
int TimeoutMs(int timeoutMs) {
    if (timeoutMs != kUntilTestLimit) return timeoutMs;
    return g_eachWaitHasTheLimit ? kTestTimeLimitMs : TimeLeftMs();
}

// find runs before the clock is checked, so even a timeout of 0 looks once. file and line default
// to the place of the call, which is what SayGaveUp prints.
HWND WaitFor(const std::function<HWND()>& find, int timeoutMs, const char* file, int line) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs(timeoutMs));
    for (;;) {
        if (HWND window = find()) return window;
        if (std::chrono::steady_clock::now() >= deadline) {
            SayGaveUp(timeoutMs, file, line);
            return nullptr;
        }
        Sleep(10);
    }
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs, const char* file, int line) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs(timeoutMs));
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            SayGaveUp(timeoutMs, file, line);
            return false;
        }
        Sleep(10);
    }
}

HWND FindTopLevel(DWORD processId, const std::string& captionGbk, bool dialogOnly) {
    return FindTopLevelWhere(processId, [&](HWND window) {
        // Testing the class first spares other windows the caption request, which can block for as
        // long as Send waits.
        if (dialogOnly && ClassName(window) != "#32770") return false;
        return Text(window) == captionGbk;
    });
}

HWND FindMessageBox(DWORD processId, const std::vector<HWND>& besides) {
    return FindTopLevelWhere(processId, [&](HWND window) {
        // 0xFFFF is the id of a message box's text control; a dialog without it is not taken for a
        // message box.
        if (ClassName(window) != "#32770" || GetDlgItem(window, 0xFFFF) == nullptr) return false;
        for (HWND other : besides)
            if (other == window) return false;
        return true;
    });
}

std::string Text(HWND window) {
    if (!window) return {};
    int length = (int)Send(window, WM_GETTEXTLENGTH, 0, 0);
    // One more character for the terminating zero, which WM_GETTEXT counts in the size it is given
    // but not in its result. For "OK" the length is 2, the buffer 3 and copied 2, so the resize
    // drops the zero.
    std::wstring wide(length + 1, L'\0');
    int copied = (int)Send(window, WM_GETTEXT, wide.size(), reinterpret_cast<LPARAM>(&wide[0]));
    wide.resize(copied > 0 ? copied : 0);
    return ToCodePage(wide, kGbk);
}

std::string ItemText(HWND dialog, int id) { return Text(GetDlgItem(dialog, id)); }

void SetItemText(HWND dialog, int id, const std::string& gbk) {
    std::wstring wide = FromCodePage(gbk, kGbk);
    Send(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

std::string MessageBoxText(HWND box) { return ItemText(box, 0xFFFF); }

// The count is taken once, so lines added meanwhile are left out. An item that cannot be read
// becomes an empty string, which keeps each result at its list index.
std::vector<std::string> ListLines(HWND list) {
    std::vector<std::string> lines;
    int count = (int)Send(list, LB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; ++i) {
        int length = (int)Send(list, LB_GETTEXTLEN, i, 0);
        // LB_GETTEXT is told no buffer size, so the length asked just before decides the room,
        // plus one for the terminating zero.
        std::wstring wide(length > 0 ? length + 1 : 1, L'\0');
        int copied = (int)Send(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(&wide[0]));
        wide.resize(copied > 0 ? copied : 0);
        lines.push_back(ToCodePage(wide, kGbk));
    }
    return lines;
}

int ListSelection(HWND list) { return (int)Send(list, LB_GETCURSEL, 0, 0); }

bool IsEnabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

// GetFocus would see only the calling thread's focus; GetGUIThreadInfo can ask about another
// thread, and needs cbSize set first.
HWND Focus(HWND anyWindowOfThread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    DWORD thread = GetWindowThreadProcessId(anyWindowOfThread, nullptr);
    if (!GetGUIThreadInfo(thread, &info)) return nullptr;
    return info.hwndFocus;
}

// The command goes straight to the dialog, past the button itself, so it arrives even when the
// button is disabled. Use IsEnabled where that matters.
void Click(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void PressKey(HWND window, UINT virtualKey) {
    UINT scan = MapVirtualKeyW(virtualKey, 0);
    // The low word is the repeat count and bits 16 to 23 the scan code. Enter, scan code 0x1C,
    // gives 0x001C0001 here and 0xC01C0001 for the release, whose top two bits say that the key
    // was down and is going up.
    PostMessageW(window, WM_KEYDOWN, virtualKey, 1 | (scan << 16));
    PostMessageW(window, WM_KEYUP, virtualKey, 1 | (scan << 16) | 0xC0000000u);
}

void DismissMessageBox(HWND box) { PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }

std::string Gbk(const std::string& utf8) { return ToCodePage(FromCodePage(utf8, CP_UTF8), kGbk); }
std::string Utf8(const std::string& gbk) { return ToCodePage(FromCodePage(gbk, kGbk), CP_UTF8); }

void DriveModal(const std::string& captionGbk, const std::function<void()>& run,
                const std::function<void(HWND dialog)>& script) {
    // Made before the driver thread starts, so that the script's first OnWindowThread already
    // finds it.
    HWND invoker = MakeInvoker();
    DWORD uiThread = GetCurrentThreadId();
    DWORD process = GetCurrentProcessId();
    std::thread driver([&] {
        HWND dialog = WaitFor([&] { return FindTopLevel(process, captionGbk); });
        if (!dialog) {
            std::fprintf(stderr, "ui::DriveModal: no dialog \"%s\" appeared\n", Utf8(captionGbk).c_str());
            // run() may sit in a modal loop under another caption; WM_QUIT ends that loop so that
            // this thread can reach the join.
            PostThreadMessageW(uiThread, WM_QUIT, 0, 0);
            return;
        }
        script(dialog);
        if (IsWindow(dialog)) PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    });
    run();
    // The lambda uses this call's locals by reference and the script may still need the invoker,
    // so the join comes before both go away.
    driver.join();
    DropInvoker(invoker);
}

// Works only for windows of this process, since fn travels as a pointer. The other thread runs fn
// when it next takes messages, which the dialog's modal loop does.
void OnWindowThread(HWND window, const std::function<void()>& fn) {
    DWORD thread = GetWindowThreadProcessId(window, nullptr);
    HWND invoker = nullptr;
    {
        std::lock_guard<std::mutex> hold(invokersLock);
        auto found = invokers.find(thread);
        if (found != invokers.end()) invoker = found->second;
    }
    // Checked before the same-thread shortcut, so a call from the window's own thread also needs
    // an active DriveModal. A null window ends here too.
    if (!invoker) {
        std::fprintf(stderr, "ui::OnWindowThread: the window's thread runs no DriveModal\n");
        std::abort();
    }
    if (thread == GetCurrentThreadId()) {
        fn();
        return;
    }
    SendMessageW(invoker, kInvokeMessage, 0, reinterpret_cast<LPARAM>(&fn));
}

std::string LoadedModulePath(DWORD processId, const std::string& moduleName) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId);
    if (snapshot == INVALID_HANDLE_VALUE)
        return "";
    std::string path;
    MODULEENTRY32 module{};
    module.dwSize = sizeof module;
    // Stops at the first name that matches, ignoring case, so "comctl32.dll" also finds
    // "COMCTL32.DLL".
    for (BOOL more = Module32First(snapshot, &module); more && path.empty(); more = Module32Next(snapshot, &module))
        if (lstrcmpiA(module.szModule, moduleName.c_str()) == 0)
            path = module.szExePath;
    CloseHandle(snapshot);
    return path;
}

// Ports the system never gives a connection as its local port: below the
// ephemeral ranges of Linux (from 32768) and Windows (from 49152). A port
// that bind(0) gives is one of those, and with many tests connecting at once
// an outgoing connection could take it before its listener binds it.
int FreePort() {
    constexpr int kFirst = 20000, kCount = 12000;
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    // Seeded with the process id so that tests running at once try different ports. Being static,
    // it goes on with its sequence at the next call instead of starting again.
    static std::mt19937 random(GetCurrentProcessId() * 7919u + GetTickCount());
    int port = 0;
    for (int attempt = 0; attempt < 200 && port == 0; ++attempt) {
        SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Gives 20000 to 31999, just below the 32768 where Linux's ephemeral range begins.
        int candidate = kFirst + (int)(random() % kCount);
        address.sin_port = htons((u_short)candidate);
        // A successful bind shows the port is free; closing the probe releases it for the caller.
        // After 200 failed tries the result is 0.
        if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) port = candidate;
        closesocket(probe);
    }
    WSACleanup();
    return port;
}

// "/tmp/a.exe" becomes "Z:\tmp\a.exe".
std::string WindowsPath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// On failure process stays null, which WaitForExit and Stop accept. On success the caller owns the
// process handle and gives it up through Stop.
Program Start(const std::string& unixPath, const std::string& arguments) {
    // With no separate program name, CreateProcess takes the program from the command line; the
    // quotes keep a path with spaces in one piece.
    std::string commandLine = "\"" + WindowsPath(unixPath) + "\"";
    if (!arguments.empty()) commandLine += " " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    Program program;
    bool started = StartProcess("ui::Start", [&] {
        return CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
    });
    if (started) {
        CloseHandle(info.hThread);
        program.process = info.hProcess;
        program.processId = info.dwProcessId;
    }
    return program;
}

bool WaitForExit(const Program& program, int timeoutMs, const char* file, int line) {
    if (!program.process) return false;
    if (WaitForSingleObject(program.process, TimeoutMs(timeoutMs)) == WAIT_OBJECT_0) return true;
    SayGaveUp(timeoutMs, file, line);
    return false;
}

// Copies of a Program share one handle, so stop only one of them. The reset at the end makes a
// second Stop on the same object do nothing.
void Stop(Program& program) {
    if (!program.process) return;
    if (WaitForSingleObject(program.process, 0) != WAIT_OBJECT_0) {
        TerminateProcess(program.process, 1);
        // TerminateProcess only starts the ending, so this waits until the process is really gone,
        // at most 10 s.
        WaitForSingleObject(program.process, kEndTimeoutMs);
    }
    CloseHandle(program.process);
    program = Program{};
}

}  // namespace ui
