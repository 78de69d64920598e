/*
 * Holds the program's command-line handling against the system's own. Lines are split by
 * CommandLineToArgvW and compared with the lists the portable tests use, and a line built for a
 * child process must come back unchanged from both splitters. The last test covers what is done
 * with the split arguments: choosing the run mode and spotting tool and console flags.
 */
#include "solid/command_line.hpp"
#include "solid/driver.hpp"
#include "split_lines.hpp"

#include <windows.h>
#include <gtest/gtest.h>
#include <shellapi.h>

#include <vector>

namespace vellumary {
namespace {

// The array and its strings are one block owned by the caller, so they are copied before LocalFree
// releases it.
std::vector<std::wstring> system_split(const std::wstring& line)
{
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out(argv, argv + count);
    ::LocalFree(argv);
    return out;
}

// The portable tests hold the splitter to each line's list; here the
// system's own splitter is held to the same lists.
TEST(SplitCommandLine, TheSystemSplitterGivesEachLinesArguments)
{
    for (const split_cases::SplitLine& row : split_cases::split_lines())
        EXPECT_EQ(system_split(row.line), row.arguments) << row.name;
}

TEST(BuildChildCommandLine, RoundTripsHardArgumentsThroughBothSplitters)
{
    // Backslashes are literal unless a quote follows, so the hard cases are those before a quote
    // and at the end of an argument, where the closing quote would follow. The empty argument
    // survives only if it is quoted.
    const std::vector<std::wstring> arguments = {
        L"",
        L" ",
        L"a b",
        L"\t",
        L"\"",
        L"\"\"",
        L"a\\",
        L"a\\\\",
        L"a b\\",
        L"a b\\\\",
        L"\\\"",
        L"\\\\\"x",
        L"x\"y z\"",
        L"--scan-json=1",
        L"--SCAN-JSON",
        L"\u0646\u0635\u0628\u200c\u06a9\u0646\u0646\u062f\u0647",
        std::wstring(L"lone\xD800surrogate"),
        L"end\\",
    };
    std::wstring line = build_child_command_line(L"C:\\cache dir\\Vellumary-Installer.exe", arguments);
    std::vector<std::wstring> expected = {L"C:\\cache dir\\Vellumary-Installer.exe"};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    // Checking both splitters keeps a mistake shared by the builder and our own splitter from
    // passing unnoticed.
    EXPECT_EQ(system_split(line), expected);
    EXPECT_EQ(split_command_line(line), expected);
}

// The first element is searched like the rest, so a program started under a flag's name counts as
// given that flag.
TEST(Options, PresenceIsWholeElementExactMatchIncludingTheProgramName)
{
    struct Row {
        const char* name;
        std::vector<std::wstring> arguments;
        bool verify;
        bool tool;
        bool console;
    };
    const Row rows[] = {
        {"none", {L"setup.exe"}, false, false, false},
        {"verify", {L"setup.exe", L"x", L"--verify-package"}, true, false, true},
        {"verify as program name", {L"--verify-package"}, true, false, true},
        {"tool flag as program name", {L"--package-info", L"a"}, false, true, true},
        {"capitals", {L"setup.exe", L"--VERIFY-PACKAGE", L"--Scan-Json"}, false, false, false},
        {"attached value", {L"setup.exe", L"--verify-package=1", L"--scan-json=x"}, false, false, false},
        {"single hyphen", {L"setup.exe", L"-verify-package", L"-render-dir"}, false, false, false},
        {"prefix", {L"setup.exe", L"--verify", L"--update"}, false, false, false},
        {"each tool flag", {L"setup.exe", L"--render-dir"}, false, true, true},
        {"update target", {L"setup.exe", L"--update-target"}, false, true, true},
        {"scan json after others", {L"setup.exe", L"a", L"b", L"--scan-json"}, false, true, true},
        {"verify with tool flags", {L"setup.exe", L"--scan-json", L"--verify-package"}, true, true, true},
        {"trailing blank", {L"setup.exe", L"--verify-package "}, false, false, false},
        {"lone surrogate", {L"setup.exe", std::wstring(L"--verify-package\xD800")}, false, false, false},
    };
    // The verify flag selects the mode and counts as a console flag but not as a tool flag. It
    // wins even when a tool flag comes before it.
    for (const Row& row : rows) {
        EXPECT_EQ(select_run_mode(row.arguments) == RunMode::verification, row.verify) << row.name;
        EXPECT_EQ(has_any_option(row.arguments, tool_flags), row.tool) << row.name;
        EXPECT_EQ(has_any_option(row.arguments, console_flags), row.console) << row.name;
    }
}

}  // namespace
}  // namespace vellumary
