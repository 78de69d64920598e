// The cache's path rules, text alone: the same on both machines.
#include "cache/path_rules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace vellumary {
namespace {

// Makes paths printable in failure messages. Each wide character is cut to one char, so the text
// is right for ASCII and is no real conversion.
std::string narrow(const std::wstring& w)
{
    return std::string(w.begin(), w.end());
}

TEST(CachePath, JoinAddsOneBackslashOnlyWhereNeeded)
{
    struct Row {
        std::wstring base, relative, joined;
    };
    // A backslash is added unless the base is empty or ends in a backslash, a slash or a colon.
    // After C: it would turn a drive-relative path into one from the drive's root. Slashes inside
    // either part stay as they are.
    const Row rows[] = {
        {L"C:\\Users\\u\\AppData\\Local", L"Vellumary/Installer", L"C:\\Users\\u\\AppData\\Local\\Vellumary/Installer"},
        {L"C:\\Local\\", L"x", L"C:\\Local\\x"},
        {L"C:\\Local/", L"x", L"C:\\Local/x"},
        {L"C:", L"x", L"C:x"},
        {L"", L"Vellumary/Installer", L"Vellumary/Installer"},
        {L"\\\\server\\share", L"x", L"\\\\server\\share\\x"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(join_path(row.base, row.relative), row.joined) << narrow(row.base);
}

TEST(CachePath, ParentRule)
{
    struct Row {
        std::wstring path;
        std::optional<std::wstring> parent;
    };
    const Row rows[] = {
        {L"C:\\a\\b", L"C:\\a"},
        {L"C:\\a", L"C:\\"},
        {L"C:\\", std::nullopt},
        {L"C:", std::nullopt},
        {L"C:\\a/b\\c", L"C:\\a/b"},
        {L"C:\\Local\\Vellumary/Installer\\id", L"C:\\Local\\Vellumary/Installer"},
        {L"a", L""},
        {L"a/b", L"a"},
        {L"", std::nullopt},
        {L"\\\\server\\share\\x", L"\\\\server\\share\\"},
        {L"\\\\server\\share\\", std::nullopt},
        {L"\\\\server\\share", std::nullopt},
        {L"\\\\?\\C:\\a", L"\\\\?\\C:\\"},
        {L"\\\\?\\C:\\", std::nullopt},
        {L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(parent_path(row.path), row.parent) << narrow(row.path);
}

TEST(TemporaryPath, ReplacesTheExtensionOfTheLastComponent)
{
    struct Row {
        std::wstring target, temporary;
    };
    // Just the last extension goes: a.b.dll gives a.b.4242.new. The leading dot of .config starts
    // a name and not an extension, and the dot in the folder c.d is left alone.
    const Row rows[] = {
        {L"C:\\c\\Vellumary-Installer.exe", L"C:\\c\\Vellumary-Installer.4242.new"},
        {L"C:\\c\\a.b.dll", L"C:\\c\\a.b.4242.new"},
        {L"C:\\c\\LICENSE", L"C:\\c\\LICENSE.4242.new"},
        {L"C:\\c\\.config", L"C:\\c\\.config.4242.new"},
        {L"C:\\c.d\\payload/LICENSE", L"C:\\c.d\\payload/LICENSE.4242.new"},
        {L"C:\\c\\Vellumary Expert v1.0.1.ex4", L"C:\\c\\Vellumary Expert v1.0.1.4242.new"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(temporary_path(row.target, 4242), row.temporary);
    // 4294967295 is the largest 32-bit id; a signed conversion would print -1.
    const std::pair<std::uint32_t, std::wstring> ids[] = {
        {7, L"x.7.new"}, {0, L"x.0.new"}, {10, L"x.10.new"}, {4294967295u, L"x.4294967295.new"}};
    for (const auto& [id, temporary] : ids)
        EXPECT_EQ(temporary_path(L"x.txt", id), temporary) << id;
}

}  // namespace
}  // namespace vellumary
