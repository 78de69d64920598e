// Starts one program the way a user's shell would, but with the environment
// the benchmark needs, and reports what the run cost:
//
//   bench-run [--env NAME=VALUE]... [--unset NAME]... [--settle] [--] PROGRAM [ARGUMENTS...]
//
// Prints one line to standard output:
//   wall_ms=<from CreateProcessW to the end of the wait> exit=<code>
//   peak_working_set=<bytes> peak_pagefile=<bytes>
//
// Wine takes LOCALAPPDATA from its prefix, not from the Unix environment, so
// it has to be set here, in the environment block the child inherits.
//
// The child's peak memory is read while it still runs: under Wine the
// counters of a process that has ended read as zero. The launcher samples
// them every few milliseconds and once more when the child's end is seen;
// the peak values are high-water marks, so the last sample that succeeds is
// the answer up to a few milliseconds before the end.
//
// --settle: the child and everything it starts run in one job; after the
// child has ended (and the time has been taken) the launcher waits until the
// job is empty, so that a program the child left running (an installer
// started without waiting) does not run into the next measurement.
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Quotes one argument so that the standard splitter gives it back unchanged.
std::wstring quote(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            out.append(backslashes + 1, L'\\');
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        out.push_back(c);
    }
    out.append(backslashes, L'\\');
    out.push_back(L'"');
    return out;
}

struct OwnedHandle {
    HANDLE value = nullptr;
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE h) : value(h) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle()
    {
        if (value != nullptr && value != INVALID_HANDLE_VALUE)
            ::CloseHandle(value);
    }
};

struct Peak {
    SIZE_T working_set = 0;
    SIZE_T pagefile = 0;
};

void sample(HANDLE process, Peak& peak)
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(process, &counters, sizeof counters))
        return;
    if (counters.PeakWorkingSetSize > peak.working_set)
        peak.working_set = counters.PeakWorkingSetSize;
    if (counters.PeakPagefileUsage > peak.pagefile)
        peak.pagefile = counters.PeakPagefileUsage;
}

double milliseconds(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Waits until no process of the job is left, at most `limit_ms`.
void wait_for_job(HANDLE job, DWORD limit_ms)
{
    const ULONGLONG until = ::GetTickCount64() + limit_ms;
    for (;;) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
        if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr))
            return;
        if (info.ActiveProcesses == 0 || ::GetTickCount64() >= until)
            return;
        ::Sleep(10);
    }
}

}  // namespace

int main()
{
    int count = 0;
    wchar_t** raw = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::wstring> arguments(raw, raw + count);
    ::LocalFree(raw);

    bool settle = false;
    std::size_t i = 1;
    for (; i < arguments.size(); ++i) {
        const std::wstring& a = arguments[i];
        if (a == L"--settle") {
            settle = true;
        } else if (a == L"--env" && i + 1 < arguments.size()) {
            const std::wstring& pair = arguments[++i];
            const std::size_t eq = pair.find(L'=');
            if (eq == std::wstring::npos || eq == 0)
                return 2;
            ::SetEnvironmentVariableW(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str());
        } else if (a == L"--unset" && i + 1 < arguments.size()) {
            ::SetEnvironmentVariableW(arguments[++i].c_str(), nullptr);
        } else if (a == L"--") {
            ++i;
            break;
        } else {
            break;
        }
    }
    if (i >= arguments.size()) {
        std::fputs("usage: bench-run [--env NAME=VALUE]... [--unset NAME]... [--settle] [--] PROGRAM [ARGUMENTS...]\n",
                   stderr);
        return 2;
    }
    const std::wstring program = arguments[i];
    std::wstring line = L"\"" + program + L"\"";
    for (std::size_t k = i + 1; k < arguments.size(); ++k)
        line += L" " + quote(arguments[k]);

    OwnedHandle job(::CreateJobObjectW(nullptr, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    ::QueryPerformanceCounter(&start);
    // Suspended only when it has to join the job before it can start anything.
    const DWORD flags = settle && job.value != nullptr ? CREATE_SUSPENDED : 0;
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                          &info)) {
        std::fprintf(stderr, "bench-run: cannot start the program (error %lu)\n", ::GetLastError());
        return 2;
    }
    OwnedHandle process(info.hProcess);
    OwnedHandle thread(info.hThread);
    if (flags & CREATE_SUSPENDED) {
        (void)::AssignProcessToJobObject(job.value, process.value);
        ::ResumeThread(thread.value);
    }

    Peak peak;
    for (;;) {
        sample(process.value, peak);
        if (::WaitForSingleObject(process.value, 5) == WAIT_OBJECT_0)
            break;
    }
    ::QueryPerformanceCounter(&end);
    sample(process.value, peak);

    DWORD code = 0;
    ::GetExitCodeProcess(process.value, &code);
    if (settle && job.value != nullptr)
        wait_for_job(job.value, 20000);
    std::printf("wall_ms=%.3f exit=%lu peak_working_set=%llu peak_pagefile=%llu\n", milliseconds(start, end), code,
                static_cast<unsigned long long>(peak.working_set), static_cast<unsigned long long>(peak.pagefile));
    std::fflush(stdout);
    return 0;
}
