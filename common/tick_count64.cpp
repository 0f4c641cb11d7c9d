// Debian's static winpthreads (MinGW-w64 10) was built for Vista and calls
// kernel32's GetTickCount64 through its import slot, which makes XP's loader
// refuse every program linked with it. This object, on the programs' link
// line, defines that slot itself, so the linker takes it instead of the one
// in libkernel32.a and kernel32 is never asked for the name at load time.
// The slot starts at a resolver that looks the function up once; on XP it
// falls back to the performance counter. Later Windows get their own
// GetTickCount64, as before. (Rebuilding winpthreads for XP would mean
// carrying its sources in the build; this is one small file.)

#include "common/tick_count64.h"

namespace tick_count {

Function Source(HMODULE kernel32)
{
    FARPROC found = kernel32 ? ::GetProcAddress(kernel32, "GetTickCount64") : nullptr;
    return found ? reinterpret_cast<Function>(reinterpret_cast<void*>(found)) : PerformanceCounterMilliseconds;
}

ULONGLONG WINAPI PerformanceCounterMilliseconds()
{
    // Both always succeed from Windows XP on.
    LARGE_INTEGER frequency, counter;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&counter);
    return MillisecondsFromCounter(counter.QuadPart, frequency.QuadPart);
}

ULONGLONG MillisecondsFromCounter(ULONGLONG counter, ULONGLONG frequency)
{
    // counter * 1000 would overflow after about a month of a 3 GHz counter.
    return counter / frequency * 1000 + counter % frequency * 1000 / frequency;
}

}  // namespace tick_count

namespace {

ULONGLONG WINAPI FirstCall();

}  // namespace

tick_count::Function kit_get_tick_count64_slot = FirstCall;

namespace tick_count {

ULONGLONG FirstCallThrough(HMODULE kernel32)
{
    // Threads that race here store the same value; the exchange makes the
    // store one the compiler and processor keep whole and in order.
    Function found = Source(kernel32);
    ::InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&kit_get_tick_count64_slot),
                                 reinterpret_cast<PVOID>(found));
    return found();
}

void ResetSlot()
{
    ::InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&kit_get_tick_count64_slot),
                                 reinterpret_cast<PVOID>(&FirstCall));
}

}  // namespace tick_count

namespace {

ULONGLONG WINAPI FirstCall()
{
    return tick_count::FirstCallThrough(::GetModuleHandleW(L"kernel32.dll"));
}

}  // namespace
