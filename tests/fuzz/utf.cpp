// The strict UTF-8 decoder and the UTF-16 conversions on any bytes: the
// decoder accepts exactly the well-formed sequences of the Unicode standard's
// byte table (an oracle written apart from it), and both round trips give
// back well-formed text unchanged.

#include "base/utf.hpp"

#include "fuzz_support.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace vellumary;

// The length of the well-formed sequence at the start of text, 0 when there
// is none: the table of well-formed byte sequences, row by row.
std::size_t well_formed_length(std::string_view text)
{
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const auto in = [](std::uint8_t b, std::uint8_t low, std::uint8_t high) { return b >= low && b <= high; };
    if (text.empty())
        return 0;
    const std::uint8_t lead = at(0);
    if (lead <= 0x7F)
        return 1;
    struct Row {
        std::uint8_t lead_low, lead_high, second_low, second_high;
        std::size_t length;
    };
    static constexpr Row rows[] = {
        {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
        {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
        {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    for (const Row& row : rows) {
        if (!in(lead, row.lead_low, row.lead_high))
            continue;
        if (text.size() < row.length || !in(at(1), row.second_low, row.second_high))
            return 0;
        for (std::size_t i = 2; i < row.length; ++i) {
            if (!in(at(i), 0x80, 0xBF))
                return 0;
        }
        return row.length;
    }
    return 0;
}

bool is_surrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDFFF;
}

// True when every surrogate of text is half of a high-low pair.
bool is_well_formed_utf16(std::u16string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_surrogate(text[i]))
            continue;
        if (text[i] > 0xDBFF || i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
            return false;
        ++i;
    }
    return true;
}

std::size_t lone_surrogates(std::u16string_view text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_surrogate(text[i]))
            continue;
        if (text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
        else
            ++count;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The decoder, character by character, against the table.
    bool well_formed = true;
    std::u32string expected;
    for (std::string_view rest = bytes; !rest.empty();) {
        const std::size_t length = well_formed_length(rest);
        const auto character = decode_one_utf8(rest);
        FUZZ_REQUIRE(character.has_value() == (length != 0), "the decoder accepts exactly the well-formed sequences");
        if (character) {
            FUZZ_REQUIRE(character->length == length, "a character takes the bytes of its sequence");
            expected.push_back(character->code_point);
            rest.remove_prefix(length);
        } else {
            well_formed = false;
            expected.push_back(U'\uFFFD');
            rest.remove_prefix(1);
        }
    }
    FUZZ_REQUIRE(is_valid_utf8(bytes) == well_formed, "whole-text validity is every character's");
    FUZZ_REQUIRE(decode_utf8(bytes) == expected, "decoding gives the characters, U+FFFD for each bad byte");

    // UTF-8 -> UTF-16 -> UTF-8: never a lone surrogate, and the same bytes for well-formed text.
    const std::u16string wide = utf8_to_utf16(bytes);
    const auto narrow = utf16_to_utf8(wide);
    FUZZ_REQUIRE(narrow.has_value(), "a conversion from UTF-8 makes no lone surrogate");
    FUZZ_REQUIRE(is_valid_utf8(*narrow), "a conversion to UTF-8 is well-formed");
    if (well_formed)
        FUZZ_REQUIRE(*narrow == bytes, "well-formed UTF-8 survives UTF-16 unchanged");

    // The same bytes read as UTF-16 code units: UTF-16 -> UTF-8 -> UTF-16.
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    const auto strict = utf16_to_utf8(units);
    FUZZ_REQUIRE(strict.has_value() == is_well_formed_utf16(units), "the strict conversion refuses a lone surrogate");
    if (strict) {
        FUZZ_REQUIRE(is_valid_utf8(*strict), "a conversion to UTF-8 is well-formed");
        FUZZ_REQUIRE(utf8_to_utf16(*strict) == units, "well-formed UTF-16 survives UTF-8 unchanged");
    }
    const std::string lossy = utf16_to_utf8_lossy(units);
    FUZZ_REQUIRE(is_valid_utf8(lossy), "the lossy conversion is well-formed");
    if (strict)
        FUZZ_REQUIRE(lossy == *strict, "the lossy conversion changes nothing in well-formed text");
    const std::u16string back = utf8_to_utf16(lossy);
    FUZZ_REQUIRE(back.size() == units.size(), "each lone surrogate becomes one U+FFFD");
    std::size_t replaced = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (back[i] != units[i]) {
            FUZZ_REQUIRE(back[i] == u'\uFFFD' && is_surrogate(units[i]), "only lone surrogates are replaced");
            ++replaced;
        }
    }
    FUZZ_REQUIRE(replaced == lone_surrogates(units), "every lone surrogate is replaced");
    return 0;
}
