#pragma once

// GetTickCount64 for programs that must start on Windows XP, which lacks it.
// The static winpthreads of Debian's MinGW-w64 imports it; tick_count64.cpp
// defines that import slot itself (see there), and these are its parts.

#include <windows.h>

namespace tick_count {

using Function = ULONGLONG(WINAPI*)();

// kernel32's own GetTickCount64 when `kernel32` exports one (Vista and
// later), else PerformanceCounterMilliseconds.
Function Source(HMODULE kernel32);

// Milliseconds from the performance counter, which XP has: monotonic, and
// without GetTickCount's wrap after 49.7 days.
ULONGLONG WINAPI PerformanceCounterMilliseconds();

// A counter reading in milliseconds, without overflowing on the way.
ULONGLONG MillisecondsFromCounter(ULONGLONG counter, ULONGLONG frequency);

// The slot's first call, with the module to look in (kernel32, or a
// stand-in): puts Source(kernel32) into the slot and calls it.
ULONGLONG FirstCallThrough(HMODULE kernel32);
// Puts the slot back to its first call, as at start.
void ResetSlot();

}  // namespace tick_count

// The import slot itself, under the name that winpthreads calls through.
#ifdef _WIN64
#define KIT_GET_TICK_COUNT64_SLOT "__imp_GetTickCount64"
#else
#define KIT_GET_TICK_COUNT64_SLOT "__imp__GetTickCount64@0"
#endif
extern tick_count::Function kit_get_tick_count64_slot __asm__(KIT_GET_TICK_COUNT64_SLOT);
