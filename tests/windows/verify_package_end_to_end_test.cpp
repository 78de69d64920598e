// The real bootstrapper, started from here with a chosen command line,
// environment and standard handles.
#include "base/messages.hpp"
#include "package/package.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vellumary {
namespace {

using testing::run_program;
using testing::RunOptions;
using testing::TempFolder;

const std::wstring bootstrapper = VELLUMARY_BOOTSTRAPPER;

// Counts folders as well as files, at any depth, so even an empty folder left behind shows.
std::size_t count_entries(const std::filesystem::path& folder)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::recursive_directory_iterator(folder),
                                                  std::filesystem::recursive_directory_iterator()));
}

// Both folders start out empty, so a count of zero afterwards means the program left nothing under
// its LOCALAPPDATA or in its current directory.
TEST(VerifyPackage, AnIntactPackageExitsZeroSilentlyAndTouchesNothing)
{
    TempFolder local("verify-local");
    TempFolder cwd("verify-cwd");
    RunOptions options;
    // The arguments after the first must change nothing: no scan output, no complaint about
    // "extra".
    options.arguments = {L"--verify-package", L"--scan-json", L"extra"};
    options.local_app_data = local.path().wstring();
    options.current_directory = cwd.path();
    auto outcome = run_program(bootstrapper, options);
    EXPECT_EQ(outcome.exit_code, 0u);
    EXPECT_EQ(outcome.standard_error, "");
    EXPECT_EQ(outcome.standard_output, "");
    EXPECT_EQ(count_entries(local.path()), 0u);
    EXPECT_EQ(count_entries(cwd.path()), 0u);
}

TEST(VerifyPackage, AChangedStreamByteFailsWithOneLineOnStandardError)
{
    TempFolder folder("verify-tampered");
    auto copy = testing::tampered_copy(folder.path());
    RunOptions options;
    options.arguments = {L"--verify-package"};
    auto outcome = run_program(copy.wstring(), options);
    EXPECT_EQ(outcome.exit_code, 1u);
    // Compared whole, and the capture is read in binary, so a second line or a CR before the line
    // end would fail.
    EXPECT_EQ(outcome.standard_error, std::string(messages::package_damaged) + "\n");
    EXPECT_EQ(outcome.standard_output, "");
}

TEST(VerifyPackage, WorksAsTheProgramNameAndWithoutLocalAppData)
{
    RunOptions options;
    // No arguments are set, so the switch arrives only as the first element; local_app_data stays
    // nullopt, which removes the variable.
    options.program_name = L"--verify-package";
    auto outcome = run_program(bootstrapper, options);
    EXPECT_EQ(outcome.exit_code, 0u);
    EXPECT_EQ(outcome.standard_error, "");
}

TEST(VerifyPackage, WithoutStandardHandlesAFailureIsOnlyTheExitCode)
{
    TempFolder folder("verify-detached");
    auto copy = testing::tampered_copy(folder.path());
    RunOptions options;
    options.arguments = {L"--verify-package"};
    // Nothing is captured in this mode and the outcome's texts stay empty, so only the exit code
    // is worth checking.
    options.no_standard_handles = true;
    auto outcome = run_program(copy.wstring(), options);
    EXPECT_EQ(outcome.exit_code, 1u);
}

}  // namespace
}  // namespace vellumary
