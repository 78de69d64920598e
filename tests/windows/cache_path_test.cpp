/*
 * Checks the steps from the user's local folder to a path that Windows file calls accept. An
 * environment variable is read as an optional value, resolve_cache_root joins such a value with
 * the fixed subfolder and the package id, and to_extended_path rewrites paths too long for the
 * classic form. Each step is tested by itself with its own input.
 */
#include "base/messages.hpp"
#include "cache/cache_path.hpp"
#include "cache/file_system.hpp"
#include "solid/windows_machine.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

std::string narrow(const std::wstring& w)
{
    return std::string(w.begin(), w.end());
}

TEST(CachePath, ExtendedLengthForm)
{
    const std::wstring long_tail(300, L'x');
    const std::wstring near_limit(246 - 3, L'y');  // "C:\" + 243 = 246 characters
    struct Row {
        const char* name;
        std::wstring path;
        std::wstring form;
    };
    const Row rows[] = {
        {"empty", L"", L""},
        {"short drive path unchanged", L"C:\\a/b\\c", L"C:\\a/b\\c"},
        {"246 characters unchanged", L"C:\\" + near_limit, L"C:\\" + near_limit},
        {"247 characters extended", L"C:\\" + near_limit + L"z", L"\\\\?\\C:\\" + near_limit + L"z"},
        {"long drive path", L"C:\\a/" + long_tail, L"\\\\?\\C:\\a\\" + long_tail},
        {"dots resolved", L"C:\\a\\..\\b\\" + long_tail, L"\\\\?\\C:\\b\\" + long_tail},
        {"already extended", L"\\\\?\\C:\\a/" + long_tail, L"\\\\?\\C:\\a/" + long_tail},
        {"nt prefix", L"\\??\\C:\\x", L"\\??\\C:\\x"},
        {"short unc unchanged", L"\\\\server\\share\\x", L"\\\\server\\share\\x"},
        {"long unc", L"\\\\server\\share\\" + long_tail, L"\\\\?\\UNC\\server\\share\\" + long_tail},
        {"long device path", L"\\\\.\\C:\\" + long_tail, L"\\\\?\\C:\\" + long_tail},
    };
    for (const Row& row : rows)
        EXPECT_EQ(to_extended_path(row.path), row.form) << row.name;

    // A relative path is made absolute against the current directory.
    std::wstring relative = to_extended_path(L"Vellumary/Installer\\id");
    // The middle part is the current directory, which differs by run, so the test looks at both
    // ends. The prefix is expected whatever the length.
    EXPECT_TRUE(relative.starts_with(L"\\\\?\\")) << narrow(relative);
    EXPECT_TRUE(relative.ends_with(L"\\Vellumary\\Installer\\id")) << narrow(relative);
}

TEST(CacheRoot, ComposedFromLocalAppData)
{
    const std::string id(64, 'a');
    const std::wstring wid(64, L'a');
    struct Row {
        const char* name;
        std::optional<std::wstring> local;
        std::wstring root;
    };
    // An empty folder is used as given and leaves a relative root; nullopt, tried after the loop,
    // is the case that fails.
    const Row rows[] = {
        {"usual", L"C:\\Users\\someone\\AppData\\Local",
         L"C:\\Users\\someone\\AppData\\Local\\Vellumary/Installer\\" + wid},
        {"trailing backslash", L"C:\\Local\\", L"C:\\Local\\Vellumary/Installer\\" + wid},
        {"empty is a value", L"", L"Vellumary/Installer\\" + wid},
    };
    for (const Row& row : rows) {
        auto root = resolve_cache_root(row.local, id);
        ASSERT_THAT(root, testing::Succeeded()) << row.name;
        EXPECT_EQ(*root, row.root) << row.name;
    }
    EXPECT_EQ(testing::failure_text(resolve_cache_root(std::nullopt, id)), messages::user_folder_not_found);
}

TEST(CacheRoot, EnvironmentVariableTellsEmptyFromAbsentAndGrowsItsBuffer)
{
    ASSERT_TRUE(::SetEnvironmentVariableW(L"VELLUMARY_TEST_EMPTY", L""));
    // The Windows call returns length 0 for an empty variable and for an absent one, so the length
    // alone cannot tell these two cases apart.
    EXPECT_EQ(environment_variable(L"VELLUMARY_TEST_EMPTY"), std::wstring());
    EXPECT_EQ(environment_variable(L"VELLUMARY_TEST_SURELY_ABSENT"), std::nullopt);
    const std::wstring long_value(3000, L'\u0646');
    ASSERT_TRUE(::SetEnvironmentVariableW(L"VELLUMARY_TEST_LONG", long_value.c_str()));
    EXPECT_EQ(environment_variable(L"VELLUMARY_TEST_LONG"), long_value);
}

}  // namespace
}  // namespace vellumary
