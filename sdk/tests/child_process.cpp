#include "child_process.h"

#ifdef _WIN32
#  include <windows.h>

#  include "tests/support/process_start.h"
#else
#  include <cerrno>
#  include <csignal>
#  include <fcntl.h>
#  include <spawn.h>
#  include <sys/wait.h>
#  include <time.h>
#  include <unistd.h>
extern char** environ;
#endif

namespace sdk_test {

#ifdef _WIN32

namespace {

// Wine by default maps drive Z: to the Unix root, so "/tmp/send.exe" becomes "Z:\tmp\send.exe".
// RunChild converts argv[0] alone; the other arguments pass as given.
std::string WindowsPath(const std::string& unixPath)
{
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// One argument as the C runtime's command-line parser reads it back:
// quoted when it is empty or holds blanks or quotes, a backslash doubled
// only where it comes before a quote.
std::string Quoted(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows what they mean. One before a
        // quote becomes three, two for itself and one for the quote; one before a letter stays
        // single.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // Backslashes at the end come before the closing quote, so they are doubled too, or the last
    // would escape that quote.
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

// Reads what is waiting in the pipe without blocking: the child has ended,
// so everything it wrote is there, while a helper process that Wine started
// may still hold the pipe's other end open.
std::string Drain(HANDLE pipe)
{
    std::string text;
    DWORD waiting = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
        char chunk[4096];
        DWORD got = 0;
        // Asks for no more than the peek reported, so ReadFile has no reason to wait.
        if (!ReadFile(pipe, chunk, waiting < sizeof chunk ? waiting : sizeof chunk, &got, nullptr) || got == 0)
            break;
        text.append(chunk, got);
    }
    return text;
}

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv, int timeoutMs)
{
    ChildResult result;
    std::string commandLine = Quoted(WindowsPath(argv[0]));
    for (size_t i = 1; i < argv.size(); ++i)
        commandLine += " " + Quoted(argv[i]);

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 1 << 16))
        return result;
    if (!CreatePipe(&errRead, &errWrite, &inherit, 1 << 16)) {
        CloseHandle(outRead);
        CloseHandle(outWrite);
        return result;
    }
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION info = {};
    BOOL started = StartProcess("RunChild", [&] {
        return CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                              &info);
    });
    DWORD startError = started ? 0 : GetLastError();
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (started) {
        CloseHandle(info.hThread);
        if (WaitForSingleObject(info.hProcess, timeoutMs) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(info.hProcess, &code);
            result.finished = true;
            result.exitCode = static_cast<int>(code);
        } else {
            TerminateProcess(info.hProcess, 255);
            WaitForSingleObject(info.hProcess, 5000);
        }
        CloseHandle(info.hProcess);
        result.output = Drain(outRead);
        result.errors = Drain(errRead);
    } else {
        result.errors = "cannot start " + argv[0] + " (error " + std::to_string(startError) + ")";
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
    return result;
}

#else

namespace {

// Reads the pipe to its end (the child has ended, so its end is closed).
std::string Drain(int pipe)
{
    std::string text;
    char chunk[4096];
    for (;;) {
        // A read interrupted by a signal is tried again; any other error ends the text like the
        // end of the pipe.
        ssize_t got = read(pipe, chunk, sizeof chunk);
        if (got > 0)
            text.append(chunk, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    return text;
}

// Takes less than 1000 ms, as the nanoseconds field must stay below one second.
void Pause(long milliseconds)
{
    timespec pause = {0, milliseconds * 1000000L};
    nanosleep(&pause, nullptr);
}

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv, int timeoutMs)
{
    ChildResult result;
    int out[2], err[2];
    // Close-on-exec keeps the four original descriptors out of the child. The copies that dup2
    // makes as 1 and 2 do not carry the flag and survive.
    if (pipe2(out, O_CLOEXEC) != 0)
        return result;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    for (const std::string& argument : argv)
        args.push_back(const_cast<char*>(argument.c_str()));
    args.push_back(nullptr);
    pid_t child = 0;
    int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, Drain would never see the end of the pipe.
    close(out[1]);
    close(err[1]);
    if (spawned == 0) {
        // Outputs are a line or two, far below what a pipe holds, so the
        // child never waits for the reader.
        int status = 0;
        pid_t ended = 0;
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            ended = waitpid(child, &status, WNOHANG);
            if (ended != 0)
                break;
            Pause(10);
        }
        // Zero means the child was still running at the last poll. The blocking waitpid after
        // SIGKILL collects it, so no zombie stays behind. A child ended by a signal of its own
        // fails WIFEXITED and is not marked finished either.
        if (ended == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        } else if (ended == child && WIFEXITED(status)) {
            result.finished = true;
            result.exitCode = WEXITSTATUS(status);
        }
        result.output = Drain(out[0]);
        result.errors = Drain(err[0]);
    }
    close(out[0]);
    close(err[0]);
    return result;
}

#endif

}  // namespace sdk_test
