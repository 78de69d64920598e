#include "base/handle.hpp"
#include "base/messages.hpp"
#include "base/utf.hpp"
#include "fake_file_system.hpp"
#include "package/package.hpp"
#include "solid/launch.hpp"
#include "solid/machine.hpp"
#include "support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary {
namespace {

TEST(LaunchRequest, ForwardsEverythingAfterTheProgramNameAndDecidesTheWait)
{
    // The root mixes both slashes on purpose: at this length the path must come through exactly as
    // it was joined.
    const CacheRoot root = L"C:\\Local\\Vellumary/Installer\\id";
    struct Row {
        const char* name;
        std::vector<std::wstring> arguments;
        std::wstring line;
        bool wait;
    };
    // The program path is expected in quotes although it holds no space.
    const std::wstring quoted = L"\"C:\\Local\\Vellumary/Installer\\id\\Vellumary-Installer.exe\"";
    // The first argument is left out of the forwarded line, yet it still counts for the wait:
    // "--scan-json" alone gives just the quoted path and wait = true. A flag has to match whole
    // and in the same case, so "--SCAN-JSON" and "--scan-json=1" are forwarded without a wait. An
    // empty argument becomes "" so that it keeps its place.
    const Row rows[] = {
        {"program name only", {L"setup.exe"}, quoted, false},
        {"arguments forwarded", {L"setup.exe", L"a b", L""}, quoted + L" \"a b\" \"\"", false},
        {"tool flag waits", {L"setup.exe", L"x", L"--package-info"}, quoted + L" x --package-info", true},
        {"tool flag as program name", {L"--scan-json"}, quoted, true},
        {"other case does not wait",
         {L"setup.exe", L"--SCAN-JSON", L"--scan-json=1"},
         quoted + L" --SCAN-JSON --scan-json=1",
         false},
    };
    for (const Row& row : rows) {
        LaunchRequest request = make_launch_request(root, "Vellumary-Installer.exe", row.arguments);
        EXPECT_EQ(request.application, root + L"\\Vellumary-Installer.exe") << row.name;
        EXPECT_EQ(request.command_line, row.line) << row.name;
        EXPECT_EQ(request.wait, row.wait) << row.name;
    }
}

TEST(LaunchRequest, ALongRootStartsThroughTheExtendedFormButIsQuotedAsBuilt)
{
    // The root has 3 + 250 + 23 = 276 characters and the whole installer path 300, which is past
    // the classic Windows limit of 260.
    const CacheRoot root = L"C:\\" + std::wstring(250, L'd') + L"\\Vellumary/Installer\\id";
    LaunchRequest request =
        make_launch_request(root, "Vellumary-Installer.exe", std::vector<std::wstring>{L"setup.exe"});
    EXPECT_EQ(request.application,
              L"\\\\?\\C:\\" + std::wstring(250, L'd') + L"\\Vellumary\\Installer\\id\\Vellumary-Installer.exe");
    // The command line keeps the root as built, with its forward slash and without the prefix.
    EXPECT_EQ(request.command_line, L"\"" + root + L"\\Vellumary-Installer.exe\"");
}

// This machine's process starter, counting what is asked of it.
class CountingStarter final : public ProcessStarter {
public:
    explicit CountingStarter(ProcessStarter& real) : real_(real) {}
    Result<ProcessInformation> start(const LaunchRequest& request) override
    {
        // Counted before forwarding, so a start that fails is counted too.
        ++starts;
        return real_.start(request);
    }
    Result<std::uint32_t> wait_for_exit(const ProcessInformation& process) override
    {
        ++waits;
        return real_.wait_for_exit(process);
    }
    int starts = 0;
    int waits = 0;

private:
    // Borrowed, so the real starter must outlive this object.
    ProcessStarter& real_;
};

TEST(LaunchInstaller, AMissingInstallerFailsWithTheStartsOsErrorAndNoWait)
{
    testing::TempFolder folder("launch-missing");
    // Not elevated, so the launch goes straight to the start; an elevated one would open and check
    // the file first, and the missing file would show up there.
    const Machine real = testing::this_machine(false);
    CountingStarter processes(real.processes);
    // The same machine with just the process starter replaced, so the start really reaches Windows
    // and brings back its error.
    const Machine machine{real.files, processes, real.local_app_data, real.elevated, real.process_id};
    // A tool flag: a started installer would be waited for.
    auto outcome = launch_installer(machine, folder.path().wstring(), embedded_package(),
                                    std::vector<std::wstring>{L"setup.exe", L"--package-info"});
    // Error 2 is ERROR_FILE_NOT_FOUND, expected at the very end of the message.
    EXPECT_TRUE(testing::failure_text(outcome).ends_with(" (os error 2)")) << testing::failure_text(outcome);
    EXPECT_EQ(processes.starts, 1);
    EXPECT_EQ(processes.waits, 0);
}

}  // namespace
}  // namespace vellumary

namespace vellumary {
namespace {

// A cache root holding the demo package's installer, intact or with one
// byte more (still a program that runs).
struct InstallerRoot {
    explicit InstallerRoot(bool swapped) : folder(swapped ? "launch-swapped" : "launch-intact")
    {
        auto bytes = testing::read_file(std::filesystem::path(VELLUMARY_PACKAGE_FOLDER) / L"Vellumary-Installer.exe");
        // One byte at the end is enough to change both the size and the digest, so the file no
        // longer matches the package.
        if (swapped)
            bytes.push_back(std::byte{0});
        testing::write_file(folder.path() / L"Vellumary-Installer.exe", bytes);
    }
    testing::TempFolder folder;
};

TEST(LaunchInstaller, AnElevatedRunStartsOnlyTheVerifiedInstaller)
{
    ::SetEnvironmentVariableW(L"STANDIN_EXIT_CODE", L"0");
    // The tool flag makes the launch wait, so a started installer has ended before its row's root
    // goes out of scope.
    const std::vector<std::wstring> arguments = {L"setup.exe", L"--package-info"};
    struct Row {
        const char* name;
        bool swapped;
        bool elevated;
        // The expected failure text; a successful outcome reads "<success>".
        std::string outcome;
    };
    // The swapped file is refused in the elevated row alone. Without elevation the same file
    // starts, which also shows that the refusal comes from the check and not from a file that
    // cannot run.
    const Row rows[] = {
        {"unelevated, intact", false, false, "<success>"},
        {"elevated, intact", false, true, "<success>"},
        {"unelevated, swapped: started as it is", true, false, "<success>"},
        {"elevated, swapped: refused", true, true, std::string(messages::cached_file_changed)},
    };
    for (const Row& row : rows) {
        InstallerRoot root(row.swapped);
        auto outcome = launch_installer(testing::this_machine(row.elevated), root.folder.path().wstring(),
                                        embedded_package(), arguments);
        EXPECT_EQ(testing::failure_text(outcome), row.outcome) << row.name;
    }
    ::SetEnvironmentVariableW(L"STANDIN_EXIT_CODE", nullptr);
}

// The elevated launch holds the installer's file open while it starts the
// installer with handle inheritance on: that handle, like every other this
// process opened, stays here. The installer (the stand-in) lists what it
// inherited; every one is a standard handle it was given.
TEST(LaunchInstaller, AnElevatedLaunchHandsOnNothingButTheStandardHandles)
{
    // The installer must be intact, because an elevated launch refuses a changed one and no report
    // would be written.
    InstallerRoot root(false);
    testing::TempFolder reports("launch-handles-report");
    const auto report_path = reports.path() / L"report.txt";
    ::SetEnvironmentVariableW(L"STANDIN_REPORT", report_path.c_str());
    ::SetEnvironmentVariableW(L"STANDIN_EXIT_CODE", L"0");
    // A tool flag: the launch waits, so the report is complete on return.
    auto outcome = launch_installer(testing::this_machine(true), root.folder.path().wstring(), embedded_package(),
                                    std::vector<std::wstring>{L"setup.exe", L"--package-info"});
    ::SetEnvironmentVariableW(L"STANDIN_REPORT", nullptr);
    ::SetEnvironmentVariableW(L"STANDIN_EXIT_CODE", nullptr);
    ASSERT_THAT(outcome, testing::Succeeded());

    const auto bytes = testing::read_file(report_path);
    const std::string report(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<std::string> others;
    // Stays -1 when the report has no "inherited standard" line, which the check after the loop
    // then catches.
    int standard = -1;
    // Walks the report line by line. For "a\nb" the first round takes "a" with end = 1, the second
    // starts at 2 and takes "b". A report ending in a line feed leaves start at its size, which
    // ends the loop.
    for (std::size_t start = 0, end = 0; start < report.size(); start = end + 1) {
        end = report.find('\n', start);
        const std::string line = report.substr(start, end - start);
        // The longer prefix has to be tested first: a standard line also begins with "inherited "
        // and would otherwise be collected among the others.
        if (line.starts_with("inherited standard "))
            standard = std::stoi(line.substr(std::string_view("inherited standard ").size()));
        else if (line.starts_with("inherited "))
            others.push_back(line);
        // Without this the step end + 1 would wrap from npos to 0 and the last line would start
        // the walk all over again.
        if (end == std::string::npos)
            break;
    }
    // Keeps an empty or failed report from passing, since the list of others would be empty then
    // as well.
    EXPECT_GE(standard, 1) << "the installer could not list what it inherited:\n" << report;
    EXPECT_THAT(others, ::testing::IsEmpty());
}

// Notes each start in the fake file system's log, beside its calls, and
// starts nothing.
class LoggingStarter final : public ProcessStarter {
public:
    explicit LoggingStarter(testing::FakeFileSystem& files) : files_(files) {}
    Result<ProcessInformation> start(const LaunchRequest&) override
    {
        // Writing into the file system's own log puts starts and file calls into one sequence, so
        // their order can be compared.
        files_.log.emplace_back("start");
        return ProcessInformation{};
    }
    Result<std::uint32_t> wait_for_exit(const ProcessInformation&) override { return 0u; }

private:
    testing::FakeFileSystem& files_;
};

// The hold on the verified installer is what keeps another process from
// swapping the file between its check and its start: it is taken before the
// start and let go only after it. An unelevated run takes none.
TEST(LaunchInstaller, AnElevatedLaunchHoldsTheInstallerUntilItHasStarted)
{
    const EmbeddedPackage& package = embedded_package();
    const std::wstring root = L"C:\\cache\\id";
    const std::wstring installer = root + L"\\" + utf8_to_wide(package.installer_name);
    // The fake's log names a file by its key, so the expected entries are built from the same
    // form.
    const std::string file = wide_to_utf8_lossy(testing::FakeFileSystem::key(installer));
    struct Row {
        const char* name;
        bool elevated;
        std::vector<std::string> trace;  // opens, closes and starts, in order
    };
    const Row rows[] = {
        {"elevated", true, {"open-pinned " + file, "start", "close " + file}},
        {"unelevated", false, {"start"}},
    };
    for (const Row& row : rows) {
        testing::FakeFileSystem files;
        // The real installer's bytes, because the elevated row checks them against the embedded
        // package before it starts anything.
        files.add_file(installer, testing::read_file(std::filesystem::path(VELLUMARY_PACKAGE_FOLDER) /
                                                     utf8_to_wide(package.installer_name)));
        LoggingStarter processes(files);
        const Machine machine{files, processes, std::nullopt, row.elevated, 1};
        EXPECT_THAT(launch_installer(machine, root, package, std::vector<std::wstring>{L"setup.exe"}),
                    testing::Succeeded())
            << row.name;
        std::vector<std::string> trace;
        // Keeps opens, closes and starts and drops other calls; "open-pinned" passes through the
        // "open" prefix.
        std::ranges::copy_if(files.log, std::back_inserter(trace), [](const std::string& call) {
            return call == "start" || call.starts_with("open") || call.starts_with("close");
        });
        EXPECT_THAT(trace, ::testing::ElementsAreArray(row.trace)) << row.name;
        // Covers both rows: whatever was opened has been closed by the time the launch returns.
        EXPECT_EQ(files.open_handles(), 0u) << row.name;
    }
}

TEST(LaunchInstaller, APinnedInstallerCannotBeChangedOrRemoved)
{
    InstallerRoot root(false);
    const auto path = root.folder.path() / L"Vellumary-Installer.exe";
    // The first manifest entry describes the installer; pinning the intact file against it has to
    // succeed for the rest of the test to mean anything.
    const ManifestEntry& installer = embedded_package().manifest[0];
    auto pinned = pin_verified_file(windows_file_system(), path.wstring(), installer);
    ASSERT_THAT(pinned, testing::Succeeded());
    // The writer itself shares reading, writing and deleting, so a refusal can only come from what
    // the pin's handle does not share.
    UniqueFile writer(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(writer.valid());
    // A sharing violation tells this refusal apart from a missing file or a lack of rights.
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(::DeleteFileW(path.c_str()));
    // Once the pin is closed the same delete succeeds, which shows that the open handle was what
    // blocked it.
    pinned->close();
    EXPECT_TRUE(::DeleteFileW(path.c_str()));
}

}  // namespace
}  // namespace vellumary
