// The GetTickCount64 that the programs' runtime calls, on a Windows with one
// (Wine, Vista and later) and without (XP, where the fallback answers).
#include "common/tick_count64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

tick_count::Function KernelGetTickCount64()
{
    return reinterpret_cast<tick_count::Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount64")));
}

TEST(TickCount64, CounterReadingsBecomeMillisecondsWithoutOverflow)
{
    struct Case {
        ULONGLONG counter, frequency, milliseconds;
    };
    const Case cases[] = {
        {0, 1000, 0},
        {1234567, 1000, 1234567},
        {10'000'000, 10'000'000, 1000},
        {14'318'179, 3'579'545, 3999},  // the ACPI timer: one count short of 4 s
        // Two to the 62nd at 3 GHz, 49 years: counter * 1000 would pass 2^64.
        {ULONGLONG(1) << 62, 3'000'000'000, 1'537'228'672'809},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tick_count::MillisecondsFromCounter(c.counter, c.frequency), c.milliseconds)
            << c.counter << " / " << c.frequency;
}

TEST(TickCount64, KernelsOwnIsTakenWhereItExistsAndTheCounterWhereNot)
{
    tick_count::Function kernel = KernelGetTickCount64();
    ASSERT_NE(kernel, nullptr) << "this Windows has GetTickCount64";
    EXPECT_EQ(tick_count::Source(GetModuleHandleW(L"kernel32.dll")), kernel);
    // As on XP: a module without the export.
    EXPECT_EQ(tick_count::Source(GetModuleHandleW(L"ws2_32.dll")), &tick_count::PerformanceCounterMilliseconds);
    EXPECT_EQ(tick_count::Source(nullptr), &tick_count::PerformanceCounterMilliseconds);
}

TEST(TickCount64, TheProgramsSlotResolvesToKernelsOwn)
{
    tick_count::Function kernel = KernelGetTickCount64();
    ASSERT_NE(kernel, nullptr);
    ULONGLONG before = kernel();
    ULONGLONG now = kit_get_tick_count64_slot();
    EXPECT_GE(now, before);
    EXPECT_LE(now, kernel());
    EXPECT_EQ(kit_get_tick_count64_slot, kernel);
}

TEST(TickCount64, WithoutTheExportTheFirstCallPutsTheCounterIntoTheSlotAndCallsIt)
{
    // ws2_32 stands in for XP's kernel32: a system module without the export.
    HMODULE xpKernel = LoadLibraryW(L"ws2_32.dll");
    ASSERT_NE(xpKernel, nullptr);
    ASSERT_EQ(GetProcAddress(xpKernel, "GetTickCount64"), nullptr);

    tick_count::ResetSlot();
    ULONGLONG before = tick_count::PerformanceCounterMilliseconds();
    ULONGLONG first = tick_count::FirstCallThrough(xpKernel);
    ULONGLONG after = tick_count::PerformanceCounterMilliseconds();
    tick_count::Function chosen = kit_get_tick_count64_slot;
    ULONGLONG next = kit_get_tick_count64_slot();
    ULONGLONG last = tick_count::PerformanceCounterMilliseconds();
    tick_count::ResetSlot();  // the next call finds this Windows' own again

    EXPECT_EQ(chosen, &tick_count::PerformanceCounterMilliseconds);
    EXPECT_GE(first, before);
    EXPECT_LE(first, after);
    EXPECT_GE(next, first);
    EXPECT_LE(next, last);
    kit_get_tick_count64_slot();
    EXPECT_EQ(kit_get_tick_count64_slot, KernelGetTickCount64()) << "reset, the slot finds the kernel's own";
}

// The names that `module` imports from the DLL (any case), from its import
// directory, as the loader reads them.
std::vector<std::string> ImportsFrom(HMODULE module, const char* dll)
{
    auto* base = reinterpret_cast<const BYTE*>(module);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::vector<std::string> names;
    if (directory.VirtualAddress == 0)
        return names;
    for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         entry->Name != 0; ++entry) {
        if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0)
            continue;
        DWORD thunks = entry->OriginalFirstThunk ? entry->OriginalFirstThunk : entry->FirstThunk;
        for (auto* thunk = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + thunks); thunk->u1.AddressOfData != 0;
             ++thunk) {
            if (IMAGE_SNAP_BY_ORDINAL(thunk->u1.Ordinal))
                continue;
            auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + thunk->u1.AddressOfData);
            names.push_back(reinterpret_cast<const char*>(byName->Name));
        }
    }
    return names;
}

std::atomic<int> g_standInCalls{0};

ULONGLONG WINAPI CountingTickCount64()
{
    ++g_standInCalls;
    return KernelGetTickCount64()();
}

TEST(TickCount64, ThisProgramsRuntimeCallsThroughTheSlotAndImportsNoGetTickCount64)
{
    // As the programs' own check reads their files: nothing asks kernel32
    // for the name at load time.
    std::vector<std::string> imports = ImportsFrom(GetModuleHandleW(nullptr), "kernel32.dll");
    EXPECT_NE(std::find(imports.begin(), imports.end(), "GetModuleHandleW"), imports.end()) << "read no imports";
    EXPECT_EQ(std::find(imports.begin(), imports.end(), "GetTickCount64"), imports.end());

    // A timed wait of the thread runtime keeps its deadline by GetTickCount64:
    // with a counting stand-in in the slot, the wait must come through it.
    tick_count::Function saved = kit_get_tick_count64_slot;
    kit_get_tick_count64_slot = CountingTickCount64;
    g_standInCalls = 0;
    std::timed_mutex held;
    held.lock();
    bool taken = true;
    std::thread waiter([&] { taken = held.try_lock_for(std::chrono::milliseconds(30)); });
    waiter.join();
    held.unlock();
    kit_get_tick_count64_slot = saved;
    EXPECT_FALSE(taken);
    EXPECT_GT(g_standInCalls, 0) << "the runtime's wait does not call through the slot";
}

TEST(TickCount64, TheFallbackCountsMillisecondsAsTheKernelDoes)
{
    // Same interval by both clocks: the fallback's unit is the millisecond.
    // A wrong unit is a factor of a thousand or more; under Wine on a busy
    // machine the kernel's count can lag its clock by a hundred
    // milliseconds, so the two need only agree within a factor of two.
    tick_count::Function kernel = KernelGetTickCount64();
    ASSERT_NE(kernel, nullptr);
    ULONGLONG counterStart = tick_count::PerformanceCounterMilliseconds();
    ULONGLONG kernelStart = kernel();
    Sleep(500);
    ULONGLONG counterElapsed = tick_count::PerformanceCounterMilliseconds() - counterStart;
    ULONGLONG kernelElapsed = kernel() - kernelStart;
    EXPECT_GE(counterElapsed, 450u);
    EXPECT_LE(counterElapsed, 2 * kernelElapsed) << "kernel " << kernelElapsed;
    EXPECT_LE(kernelElapsed, 2 * counterElapsed) << "kernel " << kernelElapsed;
}

}  // namespace
