// Install mode as a whole on a machine made of fakes: the order of its steps
// and what each step may touch, for conditions no real run can be stopped at.
#include "base/messages.hpp"
#include "base/utf.hpp"
#include "cache/path_rules.hpp"
#include "fake_file_system.hpp"
#include "package/package.hpp"
#include "solid/command_line.hpp"
#include "solid/driver.hpp"
#include "solid/launch.hpp"
#include "support.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

namespace vellumary {
namespace {

using testing::failure_text;
using testing::FakeFileSystem;
using testing::FsOperation;

const std::wstring local_app_data = L"C:\\Users\\u\\AppData\\Local";
// The folder comes from the build as a macro and holds the demo package's files unpacked, to
// compare with what the run writes.
const std::filesystem::path package_folder = VELLUMARY_PACKAGE_FOLDER;

// Starts nothing: remembers each request and reports the exit code it is given.
class FakeProcesses final : public ProcessStarter {
public:
    // The returned information is empty, which is enough because wait_for_exit ignores it.
    Result<ProcessInformation> start(const LaunchRequest& request) override
    {
        started.push_back(request);
        return ProcessInformation{};
    }
    // Counting the calls lets a test tell a run that waited for the installer from one that merely
    // started it.
    Result<std::uint32_t> wait_for_exit(const ProcessInformation&) override
    {
        ++waits;
        return exit_code;
    }

    std::vector<LaunchRequest> started;
    int waits = 0;
    std::uint32_t exit_code = 0;
};

// Built from the same parts as the real cache path, the subpath and the package id, so files
// placed here are where the run looks for them.
CacheRoot demo_root()
{
    return join_path(join_path(local_app_data, CACHE_SUBPATH), utf8_to_wide(embedded_package().package_id));
}

std::wstring cache_file(const ManifestEntry& entry)
{
    return join_path(demo_root(), utf8_to_wide(entry.path));
}

// Reads the file from the package folder and not from the embedded stream, so the expected bytes
// do not depend on the decoder under test.
std::vector<std::byte> package_bytes(const ManifestEntry& entry)
{
    return testing::read_file(package_folder / std::string(entry.path));
}

// A cache holding every entry of the demo package but those the filter leaves out.
template <class Keep>
void fill_cache(FakeFileSystem& files, Keep keep)
{
    // The root is made even when the filter keeps nothing, which gives an existing but empty
    // cache.
    files.add_directory(demo_root());
    for (const ManifestEntry& entry : embedded_package().manifest) {
        if (keep(entry))
            files.add_file(cache_file(entry), package_bytes(entry));
    }
}

bool logged(const FakeFileSystem& files, FsOperation operation)
{
    return files.count(operation) != 0;
}

// One simulated machine with its own files and processes. The Machine is put together inside
// install(), so a test can still change local, elevated or the exit code up to that call.
struct InstallRun {
    FakeFileSystem files;
    FakeProcesses processes;
    std::optional<std::wstring> local = local_app_data;
    bool elevated = false;

    // By default there is only a program name and no flag, as when the setup is started with a
    // double click.
    Result<void> install(const EmbeddedPackage& package = embedded_package(),
                         std::vector<std::wstring> arguments = {L"C:\\Downloads\\setup.exe"})
    {
        const Machine machine{files, processes, local, elevated, 4242};
        return run_install(machine, package, arguments);
    }
};

// The whole cache is scanned before the package is unpacked. A changed file met last must
// therefore still prevent the writing of entries that were found missing earlier in the scan.
TEST(InstallMode, AChangedFileAnywhereStopsTheRunBeforeAnythingIsWritten)
{
    const PackageManifest manifest = embedded_package().manifest;
    // With fewer than three entries, the first, middle and last rows would no longer be three
    // different positions.
    ASSERT_GE(manifest.size(), 3u);
    struct Row {
        const char* name;
        std::size_t changed;  // index in stored order
        bool others_present;
    };
    const Row rows[] = {
        {"first changed, the rest missing", 0, false},
        {"last changed, the rest missing", manifest.size() - 1, false},
        {"middle changed, the rest intact", manifest.size() / 2, true},
    };
    for (const Row& row : rows) {
        InstallRun run;
        fill_cache(run.files, [&](const ManifestEntry&) { return row.others_present; });
        std::vector<std::byte> changed = package_bytes(manifest[row.changed]);
        // Flipping one bit of the last byte keeps the size, so the digest has to catch the change.
        changed.back() ^= std::byte{1};
        // Comes after the filling, so it replaces the intact copy in the row where the others are
        // present.
        run.files.add_file(cache_file(manifest[row.changed]), changed);

        EXPECT_EQ(failure_text(run.install()), messages::cached_file_changed) << row.name;
        for (FsOperation writing : {FsOperation::mkdir, FsOperation::create, FsOperation::write, FsOperation::move,
                                    FsOperation::rename, FsOperation::delete_file})
            EXPECT_FALSE(logged(run.files, writing)) << row.name << ": " << operation_name(writing);
        EXPECT_TRUE(run.processes.started.empty()) << row.name;
        // Every entry up to the changed one was looked at, missing or not.
        EXPECT_EQ(run.files.count(FsOperation::open), row.changed + 1) << row.name;
    }
}

TEST(InstallMode, OnlyTheLastEntryMissingWritesOnlyThatFile)
{
    const PackageManifest manifest = embedded_package().manifest;
    const ManifestEntry& last = manifest.back();
    InstallRun run;
    // Entries are compared by address, which works because each call of embedded_package() gives a
    // manifest over the same stored entries. With a copied manifest, no entry would be left out.
    fill_cache(run.files, [&](const ManifestEntry& entry) { return &entry != &last; });

    ASSERT_THAT(run.install(), testing::Succeeded());
    EXPECT_EQ(run.files.count(FsOperation::create), 1u);
    EXPECT_EQ(run.files.count(FsOperation::move), 1u);
    const auto* written = run.files.find(cache_file(last));
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->bytes, package_bytes(last));
    // The other files must hold their bytes as before, so writing one entry has not disturbed its
    // neighbours.
    for (const ManifestEntry& entry : manifest)
        EXPECT_EQ(run.files.find(cache_file(entry))->bytes, package_bytes(entry)) << entry.path;
    EXPECT_EQ(run.processes.started.size(), 1u);
}

TEST(InstallMode, ALinkAtLocalAppDataOrAboveRefusesBeforeAnyCacheFileIsRead)
{
    for (const std::wstring& link :
         {local_app_data, std::wstring(L"C:\\Users\\u\\AppData"), std::wstring(L"C:\\Users")}) {
        InstallRun run;
        fill_cache(run.files, [](const ManifestEntry&) { return true; });
        // Added after the cache is complete, so every file is in place and intact, and the link
        // alone can be the reason for the refusal.
        run.files.add_link(link, true);
        const std::string name = wide_to_utf8_lossy(link);

        EXPECT_EQ(failure_text(run.install()), messages::path_has_link) << name;
        // Opening, sizing and reading are ruled out one by one: the link check on the folder has
        // to come before the scan of the cache.
        EXPECT_FALSE(logged(run.files, FsOperation::open)) << name;
        EXPECT_FALSE(logged(run.files, FsOperation::size)) << name;
        EXPECT_FALSE(logged(run.files, FsOperation::read)) << name;
        EXPECT_TRUE(run.processes.started.empty()) << name;
    }
}

TEST(InstallMode, ACompleteCacheNeverTouchesThePackage)
{
    // A package whose stream is nothing but zeros: any attempt to prove or
    // decode it would fail the run.
    EmbeddedPackage package = embedded_package();
    // As long as the real stream, so a check of the length alone would not notice the exchange.
    const std::vector<std::byte> zeros(package.compressed_stream.size());
    package.compressed_stream = zeros;

    // Elevation adds a step before the launch but must not bring the package back into play, so
    // both cases use the zeroed stream.
    for (bool elevated : {false, true}) {
        InstallRun run;
        run.elevated = elevated;
        fill_cache(run.files, [](const ManifestEntry&) { return true; });
        EXPECT_THAT(run.install(package), testing::Succeeded()) << "elevated " << elevated;
        for (FsOperation writing : {FsOperation::mkdir, FsOperation::create, FsOperation::write, FsOperation::move})
            EXPECT_FALSE(logged(run.files, writing)) << operation_name(writing);
        EXPECT_EQ(run.processes.started.size(), 1u);
        // Only an elevated run pins the installer before starting it.
        EXPECT_EQ(run.files.count(FsOperation::open_pinned), elevated ? 1u : 0u);
        EXPECT_EQ(run.files.open_handles(), 0u);
    }
}

TEST(InstallMode, TheLaunchGetsExactlyTheArgumentsAfterTheProgramName)
{
    // Empty, blank, quoted and backslash-ended arguments are the ones that careless quoting would
    // lose or merge. The tool flag at the end is passed on to the installer like the others, and
    // also changes how the run ends.
    const std::vector<std::wstring> arguments = {L"C:\\Down loads\\setup.exe",
                                                 L"",
                                                 L"a b",
                                                 L"tab\there",
                                                 L"quote\"inside",
                                                 L"trailing\\",
                                                 L"\\\\\"",
                                                 L"نصب\u200cکننده",
                                                 L"--package-info"};
    InstallRun run;
    fill_cache(run.files, [](const ManifestEntry&) { return true; });
    run.processes.exit_code = 0;

    ASSERT_THAT(run.install(embedded_package(), arguments), testing::Succeeded());
    ASSERT_EQ(run.processes.started.size(), 1u);
    const LaunchRequest& request = run.processes.started.front();
    const std::wstring installer = join_path(demo_root(), L"Vellumary-Installer.exe");
    EXPECT_EQ(request.application, installer);
    // The line is split again instead of being compared as text, so the test fixes what the
    // installer receives and not one particular way of quoting.
    std::vector<std::wstring> received = split_command_line(request.command_line);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front(), installer);
    // The program name is the installer's path here and the setup's path in `arguments`, so both
    // are left out of the comparison.
    received.erase(received.begin());
    EXPECT_EQ(received, std::vector<std::wstring>(arguments.begin() + 1, arguments.end()));
    // A tool flag makes the run wait and answer for the installer's exit code.
    EXPECT_EQ(run.processes.waits, 1);

    // The same launch with exit code 3: having waited, the run must turn a code other than zero
    // into its own failure.
    InstallRun failing;
    fill_cache(failing.files, [](const ManifestEntry&) { return true; });
    failing.processes.exit_code = 3;
    EXPECT_EQ(failure_text(failing.install(embedded_package(), arguments)), messages::installer_check_failed);
}

TEST(InstallMode, NoLocalAppDataFailsBeforeTheFileSystemIsAsked)
{
    InstallRun run;
    // Without the folder there is no cache path to build, so the run has to give up before its
    // first file call, as the empty log shows.
    run.local.reset();
    EXPECT_EQ(failure_text(run.install()), messages::user_folder_not_found);
    EXPECT_TRUE(run.files.log.empty());
    EXPECT_TRUE(run.processes.started.empty());
}

}  // namespace
}  // namespace vellumary
