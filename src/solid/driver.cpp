#include "solid/driver.hpp"

#include "base/profile.hpp"
#include "cache/cache_path.hpp"
#include "cache/cached_file.hpp"
#include "cache/directory_tree.hpp"
#include "cache/link_check.hpp"
#include "cache/timed_file_system.hpp"
#include "cache/writer.hpp"
#include "hash/cng_library.hpp"
#include "solid/cng_walk.hpp"
#include "solid/command_line.hpp"
#include "solid/launch.hpp"
#include "solid/report.hpp"
#include "solid/windows_machine.hpp"

#include <windows.h>

namespace vellumary {

RunMode select_run_mode(std::span<const std::wstring> arguments)
{
    return has_option(arguments, verify_package_option) ? RunMode::verification : RunMode::install;
}

Result<void> run_install(const Machine& machine, const EmbeddedPackage& package,
                         std::span<const std::wstring> arguments)
{
    FileSystem& files = machine.files;
    const CacheRoot root = VELLUMARY_TRY(resolve_cache_root(machine.local_app_data, package.package_id));
    VELLUMARY_CHECK(check_no_links(files, root));

    // From here on hashers are made one after another (every cached file, the
    // stream, every group): bcrypt.dll stays loaded in between. A run that
    // fails before this point never loads it.
    const UniqueLibrary cng = keep_cng_loaded();

    // Every entry is looked at, in stored order, even after a missing one: a
    // changed file anywhere stops the run before anything is written.
    bool all_present = true;
    for (const ManifestEntry& entry : package.manifest) {
        if (VELLUMARY_TRY(check_cached_file(files, root, entry, package.payload_size)) == CachedFile::missing)
            all_present = false;
    }

    if (!all_present) {
        VELLUMARY_CHECK(create_directory_tree(files, root));
        VELLUMARY_CHECK(walk_payload(package, [&](const ManifestEntry& entry, std::span<const std::byte> bytes) {
            return materialize_entry(files, root, entry, bytes, package.payload_size, machine.process_id);
        }));
    }
    return launch_installer(machine, root, package, arguments);
}

Result<void> run_mode(RunMode mode, const Machine& machine, const EmbeddedPackage& package,
                      std::span<const std::wstring> arguments)
{
    if (mode == RunMode::verification) {
        // The walk makes hashers one after another (the stream, every group):
        // bcrypt.dll stays loaded in between.
        const UniqueLibrary cng = keep_cng_loaded();
        return walk_payload(package);
    }
    return run_install(machine, package, arguments);
}

void run_bootstrap()
{
    VELLUMARY_PROFILE_START();
    // A failure here only means the run goes on at normal priority.
    (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    const std::vector<std::wstring> arguments = process_arguments();
    const RunMode mode = select_run_mode(arguments);

#ifdef VELLUMARY_PROFILE
    TimedFileSystem files(windows_file_system());
#else
    FileSystem& files = windows_file_system();
#endif
    // Verification reads nothing of the machine; install mode reads it all
    // here, once, before its first step.
    const Machine machine = windows_machine(files, mode == RunMode::install ? UserState::read : UserState::unread);

    Result<void> outcome = run_mode(mode, machine, embedded_package(), arguments);
    VELLUMARY_PROFILE_WRITE();
    if (!outcome)
        report_failure(std::move(outcome.error()), arguments);
}

}  // namespace vellumary
