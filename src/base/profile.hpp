#pragma once

// Phase timers for the benchmark's instrumented copy. The shipped program is
// built without VELLUMARY_PROFILE: then every macro below is empty, this
// header includes nothing, and the program writes no log of any kind.
//
// With VELLUMARY_PROFILE defined, VELLUMARY_PROFILE_SCOPE(phase), the first
// line of a function that is one phase as a whole, charges the time until the
// function returns to that phase. Timing is exclusive: a phase opened inside
// another stops the outer one's clock until it closes, so the phases add up
// to the run, and whatever no phase claims is "other". Single calls to the
// file system are timed by a wrapper of the file-system seam instead, so no
// product expression carries a timer. VELLUMARY_PROFILE_WRITE() writes the
// totals to the file that the environment variable VELLUMARY_PROFILE_OUT
// names (nothing when unset), one line a phase: name, milliseconds, times
// entered.

#ifdef VELLUMARY_PROFILE

#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace vellumary::profile {

enum class Phase : int {
#define VELLUMARY_PHASE(name, title) name,
#include "base/phases.def"
#undef VELLUMARY_PHASE
    count,
};

inline constexpr const char* phase_names[] = {
#define VELLUMARY_PHASE(name, title) #name,
#include "base/phases.def"
#undef VELLUMARY_PHASE
};

struct Totals {
    std::int64_t ticks[static_cast<int>(Phase::count)] = {};
    std::uint64_t calls[static_cast<int>(Phase::count)] = {};
    int current = static_cast<int>(Phase::other);
    std::int64_t mark = 0;
    std::int64_t start = 0;
};

// One thread, as the program has: no lock.
inline Totals totals;

inline std::int64_t now() noexcept
{
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    return t.QuadPart;
}

class Scope {
public:
    explicit Scope(Phase phase) noexcept : previous_(totals.current)
    {
        const std::int64_t t = now();
        totals.ticks[totals.current] += t - totals.mark;
        totals.current = static_cast<int>(phase);
        ++totals.calls[totals.current];
        totals.mark = t;
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope()
    {
        const std::int64_t t = now();
        totals.ticks[totals.current] += t - totals.mark;
        totals.current = previous_;
        totals.mark = t;
    }

private:
    int previous_;
};

inline void start() noexcept
{
    totals.start = totals.mark = now();
}

inline void write() noexcept
{
    const std::int64_t t = now();
    totals.ticks[totals.current] += t - totals.mark;
    totals.mark = t;
    wchar_t path[1024];
    const DWORD length = ::GetEnvironmentVariableW(L"VELLUMARY_PROFILE_OUT", path, 1024);
    if (length == 0 || length >= 1024)
        return;
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    const double per_ms = static_cast<double>(frequency.QuadPart) / 1000.0;
    std::string text;
    char line[128];
    for (int i = 0; i < static_cast<int>(Phase::count); ++i) {
        std::snprintf(line, sizeof line, "%s\t%.3f\t%llu\n", phase_names[i],
                      static_cast<double>(totals.ticks[i]) / per_ms, static_cast<unsigned long long>(totals.calls[i]));
        text += line;
    }
    std::snprintf(line, sizeof line, "total\t%.3f\t1\n", static_cast<double>(t - totals.start) / per_ms);
    text += line;
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (::K32GetProcessMemoryInfo(::GetCurrentProcess(), &memory, sizeof memory)) {
        std::snprintf(line, sizeof line, "peak_working_set\t%llu\t1\npeak_pagefile\t%llu\t1\n",
                      static_cast<unsigned long long>(memory.PeakWorkingSetSize),
                      static_cast<unsigned long long>(memory.PeakPagefileUsage));
        text += line;
    }
    HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    (void)::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
}

}  // namespace vellumary::profile

#define VELLUMARY_PROFILE_SCOPE(phase) \
    const ::vellumary::profile::Scope vellumary_profile_scope_(::vellumary::profile::Phase::phase)
#define VELLUMARY_PROFILE_START() ::vellumary::profile::start()
#define VELLUMARY_PROFILE_WRITE() ::vellumary::profile::write()

#else

#define VELLUMARY_PROFILE_SCOPE(phase) static_cast<void>(0)
#define VELLUMARY_PROFILE_START() static_cast<void>(0)
#define VELLUMARY_PROFILE_WRITE() static_cast<void>(0)

#endif
