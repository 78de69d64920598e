/*
 * Checks both directions of command line handling: split_command_line turns a line into arguments,
 * and build_child_command_line turns a program and arguments into a line. Splitting is compared
 * with the table from split_cases, building with rows written out here. The checks do not stop at
 * the first mismatch, and the table rows print their name when they fail.
 */
#include "solid/command_line_rules.hpp"
#include "split_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumary {
namespace {

TEST(SplitCommandLine, GivesTheArgumentsTheStandardRulesGive)
{
    for (const split_cases::SplitLine& row : split_cases::split_lines())
        EXPECT_EQ(split_command_line(row.line), row.arguments) << row.name;
}

TEST(SplitCommandLine, AnEmptyLineHasNoProgram)
{
    // The result is an empty list, not a list holding one empty string.
    EXPECT_EQ(split_command_line(L""), std::vector<std::wstring>{});
}

// Backslashes are literal except before a quote, and a wrapped argument's
// own closing quote follows whatever backslashes end it: those are doubled,
// and only those.
TEST(BuildChildCommandLine, QuotesEachArgumentByTheLaunchRules)
{
    struct Row {
        const char* name;
        std::vector<std::wstring> arguments;
        std::wstring line;
    };
    // Only a blank or an empty argument brings wrapping quotes; a quote inside is escaped without
    // them. Before a quote, n backslashes become 2n + 1, so one gives three and two give five. At
    // the end of a wrapped argument n become 2n, since the closing quote follows.
    const Row rows[] = {
        {"no arguments", {}, L"\"C:\\c\\I.exe\""},
        {"plain", {L"--scan-json", L"x"}, L"\"C:\\c\\I.exe\" --scan-json x"},
        {"space wraps", {L"a b"}, L"\"C:\\c\\I.exe\" \"a b\""},
        {"tab wraps", {L"a\tb"}, L"\"C:\\c\\I.exe\" \"a\tb\""},
        {"empty is two quotes", {L""}, L"\"C:\\c\\I.exe\" \"\""},
        {"a space alone wraps", {L" "}, L"\"C:\\c\\I.exe\" \" \""},
        {"a tab alone wraps", {L"\t"}, L"\"C:\\c\\I.exe\" \"\t\""},
        {"empty and blank among others", {L"a", L"", L" ", L"b"}, L"\"C:\\c\\I.exe\" a \"\" \" \" b"},
        {"trailing backslash bare", {L"dir\\"}, L"\"C:\\c\\I.exe\" dir\\"},
        {"trailing backslashes bare", {L"dir\\\\"}, L"\"C:\\c\\I.exe\" dir\\\\"},
        {"a backslash alone", {L"\\"}, L"\"C:\\c\\I.exe\" \\"},
        {"trailing backslash wrapped doubles", {L"my dir\\"}, L"\"C:\\c\\I.exe\" \"my dir\\\\\""},
        {"trailing backslashes wrapped double", {L"my dir\\\\"}, L"\"C:\\c\\I.exe\" \"my dir\\\\\\\\\""},
        {"a blank and a backslash", {L" \\"}, L"\"C:\\c\\I.exe\" \" \\\\\""},
        {"inner backslashes wrapped stay", {L"C:\\my dir\\x"}, L"\"C:\\c\\I.exe\" \"C:\\my dir\\x\""},
        {"quote escaped", {L"\""}, L"\"C:\\c\\I.exe\" \\\""},
        {"quotes escaped", {L"a\"b\"c"}, L"\"C:\\c\\I.exe\" a\\\"b\\\"c"},
        {"backslash before quote", {L"a\\\"b"}, L"\"C:\\c\\I.exe\" a\\\\\\\"b"},
        {"two backslashes before quote", {L"a\\\\\"b"}, L"\"C:\\c\\I.exe\" a\\\\\\\\\\\"b"},
        {"quote in a wrapped argument", {L"a \"b"}, L"\"C:\\c\\I.exe\" \"a \\\"b\""},
        {"backslash then quote wrapped", {L"a \\\"b"}, L"\"C:\\c\\I.exe\" \"a \\\\\\\"b\""},
        {"quote then trailing backslash wrapped", {L"a \"\\"}, L"\"C:\\c\\I.exe\" \"a \\\"\\\\\""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(build_child_command_line(L"C:\\c\\I.exe", row.arguments), row.line) << row.name;
}

TEST(BuildChildCommandLine, QuotesTheProgramWithoutEscapes)
{
    const std::vector<std::wstring> none;
    EXPECT_EQ(build_child_command_line(L"C:\\cache dir\\I.exe", none), L"\"C:\\cache dir\\I.exe\"");
    // In the program's place a backslash never escapes a quote: the name runs to the next quote.
    // The last backslash therefore stays single, where an argument wrapped in quotes would have it
    // doubled.
    EXPECT_EQ(build_child_command_line(L"C:\\cache\\", none), L"\"C:\\cache\\\"");
}

}  // namespace
}  // namespace vellumary
