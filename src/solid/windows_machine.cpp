/*
 * Backs the install machinery with Win32 calls: starting a child process and waiting for it, and
 * reading the environment and the process token. windows_machine gathers these into one Machine,
 * whose process starter is a single shared object without state. Starting and waiting are separate
 * steps: start returns the child's process and thread handles, and wait_for_exit later takes them
 * to get the exit code. Failed Win32 calls there become results carrying GetLastError, whereas the
 * token query turns a failure into plain false.
 */
#include "solid/windows_machine.hpp"

#include "base/system_message.hpp"
#include "solid/launch.hpp"

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace vellumary {
namespace {

// An inheritable duplicate of one of our standard handles; none when we have none.
Result<UniqueKernelHandle> inheritable_copy(DWORD which)
{
    HANDLE own = ::GetStdHandle(which);
    // Null means the process has no such handle. Both cases succeed with an empty handle, so a
    // missing console doesn't stop a launch.
    if (own == nullptr || own == INVALID_HANDLE_VALUE)
        return UniqueKernelHandle();
    HANDLE copy = nullptr;
    // The TRUE makes only the copy inheritable; our own handle keeps its setting.
    if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return fail_os(::GetLastError());
    return UniqueKernelHandle(copy);
}

class WindowsProcesses final : public ProcessStarter {
public:
    Result<ProcessInformation> start(const LaunchRequest& request) override
    {
        std::array<UniqueKernelHandle, 3> standard;
        const std::array<DWORD, 3> which = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (std::size_t i = 0; i < standard.size(); ++i)
            standard[i] = VELLUMARY_TRY(inheritable_copy(which[i]));

        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // One present handle is enough to set the flag. With none, the child starts without
        // redirected streams.
        if (standard[0] || standard[1] || standard[2]) {
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = standard[0].get();
            startup.hStdOutput = standard[1].get();
            startup.hStdError = standard[2].get();
        }
        // CreateProcessW may write into the command line it is given.
        std::wstring command_line = request.command_line;
        PROCESS_INFORMATION raw{};
        // Handle inheritance must be on (the TRUE), or the copies in startup would mean nothing in
        // the child.
        if (!::CreateProcessW(request.application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                              CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &raw))
            return fail_os(::GetLastError());
        return ProcessInformation{UniqueKernelHandle(raw.hProcess), UniqueKernelHandle(raw.hThread)};
    }

    Result<std::uint32_t> wait_for_exit(const ProcessInformation& process) override
    {
        if (::WaitForSingleObject(process.process.get(), INFINITE) != WAIT_OBJECT_0)
            return fail_os(::GetLastError());
        DWORD exit_code = 0;
        // Asked only after the wait, since a running process would report STILL_ACTIVE instead of
        // its exit code.
        if (!::GetExitCodeProcess(process.process.get(), &exit_code))
            return fail_os(::GetLastError());
        return exit_code;
    }
};

}  // namespace

bool process_is_elevated()
{
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return false;
    UniqueKernelHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size))
        return false;
    return elevation.TokenIsElevated != 0;
}

ProcessStarter& windows_processes()
{
    static WindowsProcesses instance;
    return instance;
}

std::optional<std::wstring> environment_variable(const wchar_t* name)
{
    std::wstring value(512, L'\0');
    for (;;) {
        ::SetLastError(0);
        DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        // Zero means either an empty value or a failure; only the last error, cleared before the
        // call, tells them apart.
        if (length == 0) {
            if (::GetLastError() != 0)
                return std::nullopt;
            return std::wstring();
        }
        // On success the length excludes the NUL. A 600-character value first returns 601, the
        // buffer grows to 601, and the next call returns 600, which fits. Looping also covers a
        // value that grows between calls.
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        // Too small: the call reported the size it needs, NUL included.
        value.resize(length);
    }
}

Machine windows_machine(FileSystem& files, UserState user_state)
{
    std::optional<std::wstring> local_app_data;
    bool elevated = false;
    if (user_state == UserState::read) {
        local_app_data = environment_variable(L"LOCALAPPDATA");
        elevated = process_is_elevated();
    }
    return Machine{files, windows_processes(), std::move(local_app_data), elevated, ::GetCurrentProcessId()};
}

}  // namespace vellumary
