// The GetTickCount64 that the programs' runtime calls, on a Windows with one
// (Wine, Vista and later) and without (XP, where the fallback answers).
#include "common/tick_count64.h"

#include <gtest/gtest.h>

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

TEST(TickCount64, TheFallbackCountsMillisecondsAsTheKernelDoes)
{
    // Same interval by both clocks: the fallback's unit is the millisecond.
    tick_count::Function kernel = KernelGetTickCount64();
    ASSERT_NE(kernel, nullptr);
    ULONGLONG counterStart = tick_count::PerformanceCounterMilliseconds();
    ULONGLONG kernelStart = kernel();
    Sleep(300);
    ULONGLONG counterElapsed = tick_count::PerformanceCounterMilliseconds() - counterStart;
    ULONGLONG kernelElapsed = kernel() - kernelStart;
    EXPECT_GE(counterElapsed, 250u);
    EXPECT_NEAR(double(counterElapsed), double(kernelElapsed), 50.0);
}

}  // namespace
