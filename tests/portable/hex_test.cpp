/*
 * Checks that to_hex gives lowercase digits, two for a byte and the asked width for a number.
 */
#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace vellumary {
namespace {

TEST(Hex, KeepsLeadingZeroNibbles)
{
    EXPECT_EQ(to_hex(std::vector<std::byte>{std::byte{0x0a}, std::byte{0x00}, std::byte{0xf0}}), "0a00f0");
    EXPECT_EQ(to_hex(std::vector<std::byte>{}), "");
}

TEST(Hex, WritesANumberInItsWidth)
{
    EXPECT_EQ(to_hex(0x01c4, 4), "01c4");
    EXPECT_EQ(to_hex(0, 8), "00000000");
    EXPECT_EQ(to_hex(0xdeadbeef, 8), "deadbeef");
    // Digits above the width are dropped: 0x12345 loses its leading 1.
    EXPECT_EQ(to_hex(0x12345, 4), "2345");
}

}  // namespace
}  // namespace vellumary
