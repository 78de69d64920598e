/*
 * Builds the installer's launch request and starts the process, waiting for its exit code only
 * when a tool flag asks for it. launch_installer composes the request first, then on an elevated
 * machine opens and rechecks the cached file before handing the request to the machine's
 * ProcessStarter. Each failure goes up as a Result and ends the launch at that step.
 */
#include "solid/launch.hpp"

#include "base/messages.hpp"
#include "base/profile.hpp"
#include "base/system_message.hpp"
#include "base/utf.hpp"
#include "cache/cache_path.hpp"
#include "cache/cached_file.hpp"
#include "solid/command_line.hpp"

#include <windows.h>

namespace vellumary {
namespace {

// The installer's own entry of the package; nullptr when it has none.
const ManifestEntry* installer_entry(const EmbeddedPackage& package)
{
    for (const ManifestEntry& entry : package.manifest) {
        if (entry.path == package.installer_name)
            return &entry;
    }
    return nullptr;
}

// A package with no manifest entry for its installer name is reported as damaged, because there
// would be no size or digest to check the cached file against.
Result<OpenFile> pin_installer(FileSystem& files, const CacheRoot& root, const EmbeddedPackage& package)
{
    VELLUMARY_PROFILE_SCOPE(installer_recheck);
    const ManifestEntry* installer = installer_entry(package);
    if (installer == nullptr)
        return fail(messages::package_damaged);
    return pin_verified_file(files, join_path(root, utf8_to_wide(package.installer_name)), *installer);
}

}  // namespace

Result<OpenFile> pin_verified_file(FileSystem& files, const std::wstring& path, const ManifestEntry& entry)
{
    OsResult<OpenFile> file = files.open_pinned(to_extended_path(path));
    if (!file)
        return fail_os(file.error());
    VELLUMARY_CHECK(check_open_file(files, *file, entry));
    return std::move(*file);
}

LaunchRequest make_launch_request(const CacheRoot& root, std::string_view installer_name,
                                  std::span<const std::wstring> arguments)
{
    LaunchRequest request;
    const std::wstring path = join_path(root, utf8_to_wide(installer_name));
    // The first argument is the program name and is dropped; an empty span is passed as it is,
    // since subspan(1) on it would be undefined.
    request.command_line = build_child_command_line(path, arguments.empty() ? arguments : arguments.subspan(1));
    // The added 1 counts the terminating null: with MAX_PATH at 260, a path of 259 characters
    // stays plain and one of 260 is extended. The command line keeps the plain form either way.
    request.application = path.size() + 1 > MAX_PATH ? to_extended_path(path) : path;
    request.wait = has_any_option(arguments, tool_flags);
    return request;
}

Result<void> launch_installer(const Machine& machine, const CacheRoot& root, const EmbeddedPackage& package,
                              std::span<const std::wstring> arguments)
{
    VELLUMARY_PROFILE_SCOPE(launch);
    const LaunchRequest request = make_launch_request(root, package.installer_name, arguments);

    // Anyone unelevated can write to the cache; an elevated run must start
    // exactly the bytes it verified, so it holds them still until the
    // process exists.
    OpenFile pinned;
    if (machine.elevated)
        pinned = VELLUMARY_TRY(pin_installer(machine.files, root, package));
    const ProcessInformation installer = VELLUMARY_TRY(machine.processes.start(request));
    // Released before any wait, so the hold on the file does not last for the installer's whole
    // run.
    pinned.close();

    if (!request.wait)
        return {};
    // A failed wait passes up its own error; only a nonzero exit code becomes this message.
    if (VELLUMARY_TRY(machine.processes.wait_for_exit(installer)) != 0)
        return fail(messages::installer_check_failed);
    return {};
}

}  // namespace vellumary
