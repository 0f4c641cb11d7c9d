#pragma once

// Under Wine, CreateProcess fails with ERROR_INTERNAL_ERROR (1359) when the
// new process ended before its earliest start-up was done (the server saw
// its connection close before the process said it had started): none of the
// program's own code has run, so the start failed for the environment, not
// for the program. Seen rarely, on a loaded machine. That start, and only
// that one, is tried again a bounded number of times, each time said on
// stderr so that the test's log shows it.

#include <windows.h>

#include <cstdio>

constexpr int kProcessStartTries = 3;

// create() calls CreateProcess and returns its result.
template <typename Create>
BOOL StartProcess(const char* who, Create create) {
    for (int attempt = 1;; ++attempt) {
        if (create()) return TRUE;
        DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == kProcessStartTries) {
            SetLastError(error);
            return FALSE;
        }
        std::fprintf(stderr, "%s: Wine ended the new process before it started (error 1359); try %d of %d\n", who,
                     attempt + 1, kProcessStartTries);
        std::fflush(stderr);
        Sleep(200 * attempt);
    }
}
