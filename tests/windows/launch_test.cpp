#include "solid/launch.hpp"

#include "solid/messages.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

TEST(LaunchRequest, ForwardsEverythingAfterTheProgramNameAndDecidesTheWait)
{
    const CacheRoot root = L"C:\\Local\\Vellumary/Installer\\id";
    struct Row {
        const char* name;
        std::vector<std::wstring> arguments;
        std::wstring line;
        bool wait;
    };
    const std::wstring quoted = L"\"C:\\Local\\Vellumary/Installer\\id\\Vellumary-Installer.exe\"";
    const Row rows[] = {
        {"program name only", {L"setup.exe"}, quoted, false},
        {"arguments forwarded", {L"setup.exe", L"a b", L""}, quoted + L" \"a b\" \"\"", false},
        {"tool flag waits", {L"setup.exe", L"x", L"--package-info"}, quoted + L" x --package-info", true},
        {"tool flag as program name", {L"--scan-json"}, quoted, true},
        {"other case does not wait", {L"setup.exe", L"--SCAN-JSON", L"--scan-json=1"}, quoted + L" --SCAN-JSON --scan-json=1",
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
    const CacheRoot root = L"C:\\" + std::wstring(250, L'd') + L"\\Vellumary/Installer\\id";
    LaunchRequest request = make_launch_request(root, "Vellumary-Installer.exe", std::vector<std::wstring>{L"setup.exe"});
    EXPECT_EQ(request.application, L"\\\\?\\C:\\" + std::wstring(250, L'd') + L"\\Vellumary\\Installer\\id\\Vellumary-Installer.exe");
    EXPECT_EQ(request.command_line, L"\"" + root + L"\\Vellumary-Installer.exe\"");
}

TEST(LaunchInstaller, AMissingInstallerFailsWithTheStartsOsErrorAndNoWait)
{
    testing::ScratchFolder folder(L"launch-missing");
    auto outcome = launch_installer(folder.path().wstring(), "Vellumary-Installer.exe",
                                    std::vector<std::wstring>{L"setup.exe", L"--package-info"});
    EXPECT_TRUE(testing::failure_text(outcome).ends_with(" (os error 2)")) << testing::failure_text(outcome);
}

}  // namespace
}  // namespace vellumary
