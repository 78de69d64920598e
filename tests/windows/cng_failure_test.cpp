// The text a CNG failure becomes.
#include "hash/sha256.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

namespace vellumary {
namespace {

// The code shown is the status with the bit 0x10000000 set: 0xC0000225 becomes 0xD0000225. A
// description comes first, with the code in brackets; if nothing but blanks is left of it, the
// code stands alone.
TEST(CngFailure, TextFollowsTheStatusRule)
{
    struct Row {
        const char* name;
        std::uint32_t status;
        std::wstring description;
        std::string text;
    };
    // An unpaired surrogate has no UTF-8 form, so it turns into the three bytes of U+FFFD, the
    // replacement character.
    const Row rows[] = {
        {"described", 0xC0000225, L"Element not found.\r\n", "Element not found. (0xD0000225)"},
        {"all trailing blanks trimmed", 0xC000000D, L"Bad parameter \t\v\f\r\n", "Bad parameter (0xD000000D)"},
        {"no description", 0xC0000225, L"", "0xD0000225"},
        {"blank description", 0xC0000225, L" \r\n", "0xD0000225"},
        {"bit already set", 0xD0000001, L"", "0xD0000001"},
        {"unpaired surrogate", 0xC0000001, std::wstring(L"x\xD800y"), "x\xEF\xBF\xBDy (0xD0000001)"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(format_cng_failure(row.status, row.description), row.text) << row.name;
}

TEST(CngFailure, ARealProviderFailureBecomesItsText)
{
    // No provider has this name, so a genuine error arises on any machine. The pattern allows for
    // systems without a description.
    auto hasher = Sha256Hasher::create_for(L"NO-SUCH-ALGORITHM");
    ASSERT_FALSE(hasher.has_value());
    // The wording is the system's; the code is always the status with 0x10000000 set.
    EXPECT_TRUE(std::regex_match(hasher.error().text(), std::regex("(.+ \\()?0xD[0-9A-F]{7}\\)?")))
        << hasher.error().text();
}

}  // namespace
}  // namespace vellumary
