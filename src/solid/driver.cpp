#include "solid/driver.hpp"

#include "cache/cache_path.hpp"
#include "cache/cached_file.hpp"
#include "cache/link_check.hpp"
#include "cache/writer.hpp"
#include "hash/sha256.hpp"
#include "solid/command_line.hpp"
#include "solid/launch.hpp"
#include "solid/profile.hpp"
#include "solid/report.hpp"
#include "solid/walk.hpp"

#include <windows.h>

namespace vellumary {

RunMode select_run_mode(std::span<const std::wstring> arguments)
{
    return has_option(arguments, verify_package_option) ? RunMode::verification : RunMode::install;
}

namespace {

Result<void> run_install(const EmbeddedPackage& package, std::span<const std::wstring> arguments)
{
    FileSystem& fs = windows_file_system();
    const CacheRoot root = VELLUMARY_TRY(resolve_cache_root(package.package_id));
    VELLUMARY_CHECK(check_no_links(fs, root));

    // Every entry is looked at, in stored order, even after a missing one: a
    // changed file anywhere stops the run before anything is written.
    bool all_present = true;
    for (const ManifestEntry& entry : package.manifest) {
        if (!VELLUMARY_TRY(check_cached_file(fs, root, entry, package.payload_size)))
            all_present = false;
    }

    if (!all_present) {
        VELLUMARY_CHECK(create_directory_tree(fs, root));
        VELLUMARY_CHECK(walk_payload(package, [&](const ManifestEntry& entry, std::span<const std::byte> bytes) {
            return materialize_entry(fs, root, entry, bytes, package.payload_size);
        }));
    }
    return launch_installer(root, package, arguments, process_is_elevated());
}

}  // namespace

Result<void> run_mode(RunMode mode, const EmbeddedPackage& package, std::span<const std::wstring> arguments)
{
    // Both modes make hashers one after another (the stream, every group,
    // every cached file): bcrypt.dll stays loaded in between.
    const UniqueLibrary cng = keep_cng_loaded();
    if (mode == RunMode::verification)
        return walk_payload(package);
    return run_install(package, arguments);
}

void run_bootstrap()
{
    VELLUMARY_PROFILE_START();
    // A failure here only means the run goes on at normal priority.
    (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    const std::vector<std::wstring> arguments = process_arguments();
    Result<void> outcome = run_mode(select_run_mode(arguments), embedded_package(), arguments);
    VELLUMARY_PROFILE_WRITE();
    if (!outcome)
        report_failure(std::move(outcome.error()), arguments);
}

}  // namespace vellumary
