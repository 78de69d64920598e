#include "solid/launch.hpp"

#include "hash/sha256.hpp"
#include "solid/command_line.hpp"
#include "solid/handle.hpp"
#include "solid/messages.hpp"
#include "solid/profile.hpp"
#include "solid/text.hpp"

#include <windows.h>

#include <algorithm>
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

// Reads an open file, at most `limit` bytes in all.
class PinnedFileSource final : public ByteSource {
public:
    PinnedFileSource(HANDLE file, std::uint64_t limit) : file_(file), limit_(limit) {}
    Result<std::size_t> read(std::span<std::byte> buffer) override
    {
        if (limit_ == 0)
            return 0;
        DWORD ask = static_cast<DWORD>(std::min<std::uint64_t>({buffer.size(), limit_, 0xFFFFFFFFu}));
        DWORD count = 0;
        if (!::ReadFile(file_, buffer.data(), ask, &count, nullptr)) {
            DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF)
                return 0;
            return fail_os(error);
        }
        limit_ -= count;
        return count;
    }

private:
    HANDLE file_;
    std::uint64_t limit_;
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

Result<UniqueFile> pin_verified_file(const std::wstring& path, const ManifestEntry& entry)
{
    UniqueFile file(::CreateFileW(to_extended_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return fail_os(::GetLastError());
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size))
        return fail_os(::GetLastError());
    if (static_cast<std::uint64_t>(size.QuadPart) != entry.size)
        return fail(messages::cached_file_changed);
    PinnedFileSource source(file.get(), entry.size + 1);
    HexDigest digest = VELLUMARY_TRY(sha256_hex_stream(source));
    if (digest != entry.digest)
        return fail(messages::cached_file_changed);
    return file;
}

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

Result<void> launch_installer(const CacheRoot& root, const EmbeddedPackage& package, std::span<const std::wstring> arguments,
                              bool elevated)
{
    VELLUMARY_PROFILE_SCOPE(launch);
    LaunchRequest request = make_launch_request(root, package.installer_name, arguments);

    // Anyone unelevated can write to the cache; an elevated run must start
    // exactly the bytes it verified, so it holds them still until the
    // process exists.
    UniqueFile pinned;
    if (elevated) {
        const ManifestEntry* installer = nullptr;
        for (const ManifestEntry& entry : package.manifest) {
            if (entry.path == package.installer_name) {
                installer = &entry;
                break;
            }
        }
        if (installer == nullptr)
            return fail(messages::package_damaged);
        pinned = VELLUMARY_TRY(VELLUMARY_PROFILE_TIMED(
            installer_recheck, pin_verified_file(join_path(root, utf8_to_wide(package.installer_name)), *installer)));
    }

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
    pinned.reset();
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
