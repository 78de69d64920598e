/*
 * Checks conversion between UTF-8 and UTF-16 both ways, and how the strict and the lossy form
 * treat half a surrogate pair.
 */
#include "base/utf.hpp"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

TEST(Text, RoundTripsPersianWithZeroWidthNonJoinerAndAstralCharacters)
{
    const std::string text = "نصب\u200cکننده \U0001F600 a";
    auto wide = utf8_to_utf16(text);
    ASSERT_EQ(wide[3], u'\u200c');
    EXPECT_EQ(utf16_to_utf8(wide), text);
}

TEST(Text, UnpairedSurrogatesAreRefusedOrReplaced)
{
    // The literal is split because the hex escape would otherwise take the b as another digit.
    const std::u16string lone_high = u"a\xD800"
                                     u"b";
    const std::u16string lone_low = u"\xDC00";
    EXPECT_FALSE(utf16_to_utf8(lone_high).has_value());
    EXPECT_FALSE(utf16_to_utf8(lone_low).has_value());
    EXPECT_EQ(utf16_to_utf8_lossy(lone_high), "a\xEF\xBF\xBD"
                                              "b");
    EXPECT_EQ(utf16_to_utf8_lossy(lone_low), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vellumary
