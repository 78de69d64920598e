// Install mode end to end: the real bootstrapper, started with its own
// LOCALAPPDATA, materialises the demo package and starts the stand-in
// installer, which reports what it was given.
#include "base/messages.hpp"
#include "base/utf.hpp"
#include "installer/hex_units.hpp"
#include "package/package.hpp"
#include "support.hpp"

#include <gmock/gmock.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vellumary {
namespace {

using standin::hex_units;
using testing::run_program;
using testing::RunningProgram;
using testing::RunOptions;
using testing::TempFolder;
namespace fs = std::filesystem;

const std::wstring bootstrapper = VELLUMARY_BOOTSTRAPPER;
const fs::path package_folder = VELLUMARY_PACKAGE_FOLDER;

bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ignored;
        if (fs::exists(path, ignored) && fs::file_size(path, ignored) > 0) {
            // The report ends with a line of its own once complete.
            auto bytes = testing::read_file(path);
            std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (text.ends_with("end\n"))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

struct Report {
    std::vector<std::string> arguments;  // UTF-16 hex, as the installer split them
    std::vector<std::string> lines;
};

Report parse_report(const std::string& text)
{
    Report report;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        report.lines.push_back(line);
        if (line.starts_with("arg ")) {
            std::size_t hex = line.find(' ', 4) + 1;
            report.arguments.push_back(line.substr(hex, line.find('\t') - hex));
        }
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return report;
}

// One user home in the scratch area: its LOCALAPPDATA, the cache inside
// it, and a place for the stand-in's report.
class UserHome {
public:
    explicit UserHome(std::string_view name, std::wstring_view local_name = L"Local")
        : folder_(name), local_(folder_.path() / local_name)
    {
        fs::create_directories(local_);
    }

    fs::path local() const { return local_; }
    fs::path cache_root() const
    {
        return local_ / L"Vellumary" / L"Installer" / utf8_to_wide(embedded_package().package_id);
    }
    fs::path report_path() const { return folder_.path() / L"report.txt"; }

    RunOptions options(std::vector<std::wstring> arguments = {}) const
    {
        RunOptions options;
        options.arguments = std::move(arguments);
        options.local_app_data = local_.wstring();
        options.environment = {{L"STANDIN_REPORT", report_path().wstring()}};
        return options;
    }

    // Runs the bootstrapper; for a run that succeeds, waits for the report.
    testing::RunOutcome run(const RunOptions& options, const std::wstring& program = bootstrapper) const
    {
        std::error_code ignored;
        fs::remove(report_path(), ignored);
        auto outcome = run_program(program, options);
        if (outcome.exit_code == 0) {
            EXPECT_TRUE(wait_for_file(report_path())) << "the installer never reported";
        }
        return outcome;
    }

    std::string report_text() const
    {
        auto bytes = testing::read_file(report_path());
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

private:
    TempFolder folder_;
    fs::path local_;
};

// The path in the extended form, so that the tests' own file calls reach
// items deeper than the classic limit too.
fs::path long_path(const fs::path& path)
{
    return fs::path(L"\\\\?\\" + fs::absolute(path).make_preferred().wstring());
}

// Every item below a folder: relative path, bytes and modification time.
struct Snapshot {
    std::map<std::string, std::pair<std::vector<std::byte>, fs::file_time_type>> files;
    bool operator==(const Snapshot&) const = default;
};

// Walks with the system's own calls on extended paths: the standard
// library's directory iterator stops at the classic length limit.
void collect(const std::wstring& base, const std::wstring& relative, Snapshot& s)
{
    WIN32_FIND_DATAW data;
    const std::wstring folder = relative.empty() ? base : base + L"\\" + relative;
    HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring child = relative.empty() ? name : relative + L"\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            collect(base, child, s);
        } else {
            std::wstring key = child;
            std::replace(key.begin(), key.end(), L'\\', L'/');
            const fs::path full = base + L"\\" + child;
            s.files[wide_to_utf8_lossy(key)] = {testing::read_file(full), fs::last_write_time(full)};
        }
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
}

Snapshot snapshot(const fs::path& folder)
{
    Snapshot s;
    collect(long_path(folder).wstring(), L"", s);
    return s;
}

// The cache holds exactly the package's files, byte for byte.
void expect_complete_cache(const fs::path& root)
{
    std::set<std::string> expected;
    for (const ManifestEntry& entry : embedded_package().manifest) {
        expected.emplace(entry.path);
        auto cached = testing::read_file(long_path(root / std::string(entry.path)));
        auto original = testing::read_file(package_folder / std::string(entry.path));
        EXPECT_EQ(cached, original) << entry.path;
    }
    std::set<std::string> present;
    for (const auto& [path, file] : snapshot(root).files)
        present.insert(path);
    EXPECT_EQ(present, expected);
}

fs::path installer_in(const fs::path& root)
{
    return root / L"Vellumary-Installer.exe";
}

TEST(Install, FirstRunMaterialisesThePackageAndStartsTheInstallerThenASecondRunWritesNothing)
{
    UserHome home("install-first");
    auto outcome = home.run(home.options({L"a b", L"--x"}));
    ASSERT_EQ(outcome.exit_code, 0u) << outcome.standard_error;
    EXPECT_EQ(outcome.standard_error, "");
    expect_complete_cache(home.cache_root());

    Report report = parse_report(home.report_text());
    // The installer path keeps the separators as composed.
    const std::wstring installer = home.local().wstring() + L"\\Vellumary/Installer\\" +
                                   utf8_to_wide(embedded_package().package_id) + L"\\Vellumary-Installer.exe";
    EXPECT_THAT(report.arguments, ::testing::ElementsAre(hex_units(installer), hex_units(L"a b"), hex_units(L"--x")));

    // A complete cache: nothing is written, and the embedded stream is not
    // even looked at (a copy with a damaged stream still succeeds).
    const Snapshot before = snapshot(home.cache_root());
    TempFolder spare("install-first-tampered");
    auto tampered = testing::tampered_copy(spare.path());
    outcome = home.run(home.options(), tampered.wstring());
    EXPECT_EQ(outcome.exit_code, 0u) << outcome.standard_error;
    EXPECT_EQ(snapshot(home.cache_root()), before);
}

TEST(Install, OnlyTheMissingFileIsWritten)
{
    UserHome home("install-last");
    ASSERT_EQ(home.run(home.options()).exit_code, 0u);
    const auto& manifest = embedded_package().manifest;
    const fs::path last = home.cache_root() / std::string(manifest.back().path);
    fs::remove(last);
    Snapshot before = snapshot(home.cache_root());

    ASSERT_EQ(home.run(home.options()).exit_code, 0u);
    Snapshot after = snapshot(home.cache_root());
    ASSERT_EQ(after.files.size(), before.files.size() + 1);
    for (const auto& [path, file] : before.files)
        EXPECT_EQ(after.files.at(path), file) << path << " was touched";
    expect_complete_cache(home.cache_root());
}

TEST(Install, AChangedFileFailsTheRunAndTheCacheStaysAsItWas)
{
    UserHome home("install-changed");
    ASSERT_EQ(home.run(home.options()).exit_code, 0u);
    const auto& manifest = embedded_package().manifest;
    // One file changed in place, another one absent: the change wins, nothing is written.
    const fs::path changed = home.cache_root() / std::string(manifest[manifest.size() / 2].path);
    auto bytes = testing::read_file(changed);
    bytes[bytes.size() / 2] ^= std::byte{0x40};
    testing::write_file(changed, bytes);
    fs::remove(home.cache_root() / std::string(manifest.back().path));
    const Snapshot before = snapshot(home.cache_root());

    for (bool console : {true, false}) {
        std::error_code ignored;
        fs::remove(home.report_path(), ignored);
        auto outcome = run_program(bootstrapper, home.options(console ? std::vector<std::wstring>{L"--package-info"}
                                                                      : std::vector<std::wstring>{}));
        EXPECT_EQ(outcome.exit_code, 1u);
        // Without a console flag the message box is the only output (it
        // returns at once here, without a display).
        EXPECT_EQ(outcome.standard_error, console ? std::string(messages::cached_file_changed) + "\n" : "");
        EXPECT_EQ(snapshot(home.cache_root()), before);
        EXPECT_FALSE(fs::exists(home.report_path())) << "the installer was started";
    }
}

TEST(Install, ADamagedPackageWritesNothingAndGivesTheSameVerdictAsVerification)
{
    UserHome home("install-damaged");
    TempFolder spare("install-damaged-copy");
    const auto tampered = testing::tampered_copy(spare.path());
    for (const wchar_t* mode : {L"--package-info", L"--verify-package"}) {
        auto outcome = run_program(tampered.wstring(), home.options({mode}));
        EXPECT_EQ(outcome.exit_code, 1u);
        EXPECT_EQ(outcome.standard_error, std::string(messages::package_damaged) + "\n");
    }
    EXPECT_TRUE(snapshot(home.local()).files.empty()) << "a file was written from an unproven package";
    EXPECT_FALSE(fs::exists(home.report_path()));
}

TEST(Install, ALeftoverTemporaryFileOfTheSameProcessIdFailsTheRun)
{
    UserHome home("install-leftover");
    fs::create_directories(home.cache_root());
    RunningProgram running(bootstrapper, home.options({L"--scan-json"}), /*suspended=*/true);
    const fs::path leftover =
        home.cache_root() / (L"Vellumary-Installer." + std::to_wstring(running.process_id()) + L".new");
    testing::write_file(leftover, testing::as_bytes("leftover"));
    running.resume();
    auto outcome = running.wait();
    EXPECT_EQ(outcome.exit_code, 1u);
    EXPECT_THAT(outcome.standard_error, ::testing::EndsWith(" (os error 80)\n"));
    EXPECT_EQ(testing::read_file(leftover),
              std::vector<std::byte>(testing::as_bytes("leftover").begin(), testing::as_bytes("leftover").end()));
    EXPECT_FALSE(fs::exists(installer_in(home.cache_root())));
}

TEST(Install, TwoBootstrappersAtOnceOnAnEmptyCacheBothSucceed)
{
    UserHome home("install-together");
    // A tool flag makes each wait for its installer and report on standard error.
    RunOptions options = home.options({L"--package-info"});
    options.environment.clear();
    RunningProgram first(bootstrapper, options, true);
    RunningProgram second(bootstrapper, options, true);
    first.resume();
    second.resume();
    for (RunningProgram* running : {&first, &second}) {
        auto outcome = running->wait();
        EXPECT_EQ(outcome.exit_code, 0u) << outcome.standard_error;
    }
    expect_complete_cache(home.cache_root());
}

TEST(Install, AKilledFirstRunLeavesNoPartialFileAndTheNextRunCompletes)
{
    for (int delay_ms : {0, 5, 15, 40, 80}) {
        UserHome home("install-killed-" + std::to_string(delay_ms));
        RunOptions options = home.options();
        options.environment.clear();
        {
            RunningProgram running(bootstrapper, options);
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            running.terminate();
            running.wait();
        }
        // Whatever stands under a final name is complete.
        for (const auto& [path, file] : snapshot(home.cache_root()).files) {
            if (path.ends_with(".new"))
                continue;
            EXPECT_EQ(file.first, testing::read_file(package_folder / path)) << path << " after " << delay_ms << " ms";
        }
        ASSERT_EQ(home.run(home.options()).exit_code, 0u);
        for (const ManifestEntry& entry : embedded_package().manifest)
            EXPECT_EQ(testing::read_file(home.cache_root() / std::string(entry.path)),
                      testing::read_file(package_folder / std::string(entry.path)))
                << entry.path;
    }
}

TEST(Install, HardArgumentsReachTheInstallerExactly)
{
    UserHome home("install-quoting");
    const std::vector<std::wstring> arguments = {
        L"",
        L"a b",
        L"\t",
        L"x\ty",
        L"\"",
        L"a\"b",
        L"\"quoted\"",
        L"back\\",
        L"back\\\\",
        L"sp ace\\",
        L"a\\\"b",
        L"\\\\\"",
        L"--scan-json=1",
        L"--SCAN-JSON",
        L"-verify-package",
        L"\u0646\u0635\u0628\u200c\u06a9\u0646\u0646\u062f\u0647 \u0622\u0632\u0645\u0627\u06cc\u0634\u06cc",
        L"end\\"};
    auto outcome = home.run(home.options(arguments));
    ASSERT_EQ(outcome.exit_code, 0u) << outcome.standard_error;
    Report report = parse_report(home.report_text());
    ASSERT_EQ(report.arguments.size(), arguments.size() + 1);
    for (std::size_t i = 0; i < arguments.size(); ++i)
        EXPECT_EQ(report.arguments[i + 1], hex_units(arguments[i])) << "argument " << i;
}

TEST(Install, AToolRunWaitsForTheInstallerAndJudgesItsExitCode)
{
    UserHome home("install-tool");
    RunOptions options = home.options({L"before", L"--package-info", L"after"});
    options.environment = {{L"STANDIN_EXIT_CODE", L"0"}};
    auto outcome = run_program(bootstrapper, options);
    EXPECT_EQ(outcome.exit_code, 0u) << outcome.standard_error;
    // The installer wrote into our redirected standard output; we wrote nothing.
    EXPECT_TRUE(outcome.standard_output.starts_with("stand-in installer\nstdout disk\n")) << outcome.standard_output;
    EXPECT_TRUE(outcome.standard_output.ends_with("end\n"));
    EXPECT_EQ(outcome.standard_error, "");

    for (const wchar_t* code : {L"1", L"-1073741819"}) {
        options.environment = {{L"STANDIN_EXIT_CODE", code}};
        outcome = run_program(bootstrapper, options);
        EXPECT_EQ(outcome.exit_code, 1u);
        EXPECT_EQ(outcome.standard_error, std::string(messages::installer_check_failed) + "\n");
    }
}

// The inherited handles the stand-in found: how many are its standard
// handles, and a line for each other one; nullopt when it could not look.
struct InheritedHandles {
    int standard = 0;
    std::vector<std::string> others;
};

std::optional<InheritedHandles> inherited_handles(const Report& report)
{
    std::optional<InheritedHandles> found;
    for (const std::string& line : report.lines) {
        if (line.starts_with("inherited standard ")) {
            found.emplace();
            found->standard = std::stoi(line.substr(std::string_view("inherited standard ").size()));
        } else if (line.starts_with("inherited other ") && found) {
            found->others.push_back(line);
        }
    }
    return found;
}

// The installer inherits the standard handles it is given (the
// bootstrapper's own and their duplicates) and no other handle: nothing the
// bootstrapper opened in the cache reaches it. Under Wine, as root, the run
// is elevated, so the bootstrapper holds the installer's file open while it
// starts it; the first run has just written every file, the second only
// checked them.
TEST(Install, TheInstallerInheritsOnlyItsStandardHandles)
{
    UserHome home("install-handles");
    for (const char* run : {"first run", "second run"}) {
        auto outcome = home.run(home.options({L"--package-info"}));
        ASSERT_EQ(outcome.exit_code, 0u) << run << ": " << outcome.standard_error;
        const auto inherited = inherited_handles(parse_report(home.report_text()));
        ASSERT_TRUE(inherited) << run << ": the installer could not list its handles\n" << home.report_text();
        // Input, output and error, each at least once: the listing sees what was inherited.
        EXPECT_GE(inherited->standard, 3) << run;
        EXPECT_THAT(inherited->others, ::testing::IsEmpty()) << run;
    }
}

TEST(Install, WithoutAToolFlagTheBootstrapperEndsWhileTheInstallerRuns)
{
    UserHome home("install-nowait");
    TempFolder markers("install-nowait-markers");
    const fs::path done = markers.path() / L"done";
    RunOptions options = home.options({L"--SCAN-JSON", L"--scan-json=1"});
    options.environment.emplace_back(L"STANDIN_SLEEP_MS", L"4000");
    options.environment.emplace_back(L"STANDIN_DONE", done.wstring());
    options.environment.emplace_back(L"STANDIN_EXIT_CODE", L"1");
    auto outcome = run_program(bootstrapper, options);
    EXPECT_EQ(outcome.exit_code, 0u) << "the installer's exit code is not looked at";
    EXPECT_FALSE(fs::exists(done)) << "the bootstrapper waited for the installer";
    EXPECT_TRUE(wait_for_file(home.report_path()));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(done) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(done)) << "the installer did not run on by itself";
}

TEST(Install, WithoutStandardHandlesTheInstallerGetsNone)
{
    UserHome home("install-detached");
    RunOptions options = home.options();
    options.no_standard_handles = true;
    auto outcome = home.run(options);
    ASSERT_EQ(outcome.exit_code, 0u);
    // No handles are handed down: the installer has none, or the hidden
    // console that the system gives a console program started without a window.
    EXPECT_THAT(parse_report(home.report_text()).lines,
                ::testing::Contains(::testing::AnyOf("stdout none", "stdout char")));
    // Wine gives a process started detached three inheritable handles of
    // process objects, which the bootstrapper hands on as it is (it starts
    // the installer with inheritance on); no file or folder is among what
    // the installer inherits.
    const auto inherited = inherited_handles(parse_report(home.report_text()));
    ASSERT_TRUE(inherited) << home.report_text();
    EXPECT_THAT(inherited->others, ::testing::Each(::testing::Not(::testing::StartsWith("inherited other File "))));
}

TEST(Install, LocalAppDataAbsentFailsWithTheUserFolderText)
{
    RunOptions options;
    options.arguments = {L"x", L"--package-info"};
    auto outcome = run_program(bootstrapper, options);
    EXPECT_EQ(outcome.exit_code, 1u);
    EXPECT_EQ(outcome.standard_error, std::string(messages::user_folder_not_found) + "\n");

    options.arguments = {};
    outcome = run_program(bootstrapper, options);
    EXPECT_EQ(outcome.exit_code, 1u);
    EXPECT_EQ(outcome.standard_error, "") << "without a console flag the failure goes to the message box";
}

TEST(Install, EmptyLocalAppDataPutsTheCacheBelowTheCurrentDirectory)
{
    UserHome home("install-empty-local");
    TempFolder cwd("install-empty-cwd");
    RunOptions options = home.options();
    options.local_app_data = L"";
    options.current_directory = cwd.path();
    auto outcome = home.run(options);
    ASSERT_EQ(outcome.exit_code, 0u) << outcome.standard_error;
    expect_complete_cache(cwd.path() / L"Vellumary" / L"Installer" / utf8_to_wide(embedded_package().package_id));
}

TEST(Install, APersianProfileWithSpacesAndANonJoinerWorks)
{
    UserHome home(
        "install-persian",
        L"\u06a9\u0627\u0631\u0628\u0631 \u0646\u0635\u0628\u200c\u06a9\u0646\u0646\u062f\u0647\\AppData Local");
    auto outcome = home.run(home.options({L"\u0622\u0632\u0645\u0627\u06cc\u0634"}));
    ASSERT_EQ(outcome.exit_code, 0u) << outcome.standard_error;
    expect_complete_cache(home.cache_root());
}

TEST(Install, CachePathsBeyondTheClassicLimitWork)
{
    // Deep enough that the package's deepest files pass 260 characters while
    // the installer itself can still be started (Wine starts nothing longer).
    UserHome probe("install-long");
    const std::size_t base = probe.local().wstring().size();
    const std::size_t installer_tail = std::wstring(L"\\Vellumary\\Installer\\").size() + 64 + 24;
    ASSERT_LT(base + installer_tail, 250u);
    std::wstring padding(250 - base - installer_tail, L'p');
    UserHome home("install-long", std::wstring(L"Local\\") + padding);
    auto outcome = home.run(home.options());
    ASSERT_EQ(outcome.exit_code, 0u) << outcome.standard_error;
    expect_complete_cache(home.cache_root());
    std::size_t longest = 0;
    for (const ManifestEntry& entry : embedded_package().manifest)
        longest = std::max(longest, (home.cache_root() / std::string(entry.path)).wstring().size());
    EXPECT_GT(longest, 260u);
}

}  // namespace
}  // namespace vellumary
