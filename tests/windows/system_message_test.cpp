/*
 * Checks that os_error_text ends with the code in decimal, after a description for common codes.
 */
#include "base/system_message.hpp"

#include <gmock/gmock.h>

#include <cstdint>
#include <string>

namespace vellumary {
namespace {

TEST(OsErrorText, EndsWithTheCodeAndHasADescription)
{
    for (std::int32_t code : {2, 5, 80, 183}) {
        std::string text = os_error_text(code);
        std::string suffix = " (os error " + std::to_string(code) + ")";
        // Stops the test here, since the index below would wrap around if nothing preceded the
        // suffix.
        ASSERT_GT(text.size(), suffix.size()) << code;
        EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << code;
        EXPECT_NE(text[text.size() - suffix.size() - 1], '\n') << "line end left in: " << text;
    }
    // 0x3ABCDEF is 61591023.
    std::string unknown = os_error_text(0x3ABCDEF);
    EXPECT_THAT(unknown, ::testing::EndsWith(" (os error 61591023)"));
}

}  // namespace
}  // namespace vellumary
