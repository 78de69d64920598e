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

}  // namespace
}  // namespace vellumary
