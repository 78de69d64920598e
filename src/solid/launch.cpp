#include "solid/launch.hpp"

#include "solid/command_line.hpp"
#include "solid/handle.hpp"
#include "solid/messages.hpp"
#include "solid/text.hpp"

#include <windows.h>

#include <array>

namespace vellumary {
namespace {

// An inheritable duplicate of one of our standard handles; none when we have none.
Result<UniqueKernelHandle> inheritable_copy(DWORD which)
{
    HANDLE own = ::GetStdHandle(which);
    if (own == nullptr || own == INVALID_HANDLE_VALUE)
        return UniqueKernelHandle();
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return fail_os(::GetLastError());
    return UniqueKernelHandle(copy);
}

}  // namespace

LaunchRequest make_launch_request(const CacheRoot& root, std::string_view installer_name,
                                  std::span<const std::wstring> arguments)
{
    LaunchRequest request;
    const std::wstring path = join_path(root, utf8_to_wide(installer_name));
    request.command_line = build_child_command_line(path, arguments.empty() ? arguments : arguments.subspan(1));
    request.application = path.size() + 1 > MAX_PATH ? to_extended_path(path) : path;
    request.wait = has_any_option(arguments, tool_flags);
    return request;
}

Result<void> launch_installer(const CacheRoot& root, std::string_view installer_name, std::span<const std::wstring> arguments)
{
    LaunchRequest request = make_launch_request(root, installer_name, arguments);

    std::array<UniqueKernelHandle, 3> standard;
    const std::array<DWORD, 3> which = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (std::size_t i = 0; i < standard.size(); ++i)
        standard[i] = VELLUMARY_TRY(inheritable_copy(which[i]));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (standard[0] || standard[1] || standard[2]) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = standard[0].get();
        startup.hStdOutput = standard[1].get();
        startup.hStdError = standard[2].get();
    }
    PROCESS_INFORMATION raw{};
    const BOOL started = ::CreateProcessW(request.application.c_str(), request.command_line.data(), nullptr, nullptr, TRUE,
                                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &raw);
    const DWORD start_error = started ? 0 : ::GetLastError();
    for (UniqueKernelHandle& handle : standard)
        handle.reset();
    if (!started)
        return fail_os(start_error);

    ProcessInformation installer{UniqueKernelHandle(raw.hProcess), UniqueKernelHandle(raw.hThread)};
    if (!request.wait)
        return {};

    if (::WaitForSingleObject(installer.process.get(), INFINITE) != WAIT_OBJECT_0)
        return fail_os(::GetLastError());
    DWORD exit_code = 0;
    if (!::GetExitCodeProcess(installer.process.get(), &exit_code))
        return fail_os(::GetLastError());
    if (exit_code != 0)
        return fail(messages::installer_check_failed);
    return {};
}

}  // namespace vellumary
