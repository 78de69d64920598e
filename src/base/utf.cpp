/*
 * Converts between UTF-8, UTF-16 and code points. decode_one_utf8 holds the rules for well-formed
 * UTF-8: is_valid_utf8 stops at its first refusal, while decode_utf8 and utf8_to_utf16 go through
 * for_each_code_point and put U+FFFD in place of a bad byte. In the other direction, convert joins
 * surrogate pairs and leaves lone surrogates to a callback, so the strict and the lossy version
 * share one loop.
 */
#include "base/utf.hpp"

#include <cstdint>

namespace vellumary {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Picks the shortest form by range and does not check cp, so callers must keep surrogates and
// values above 0x10FFFF out. U+20AC takes three bytes: E2 82 AC.
void append_code_point(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_high(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Converts, calling on_unpaired for each lone surrogate; stops when it says so.
template <class OnUnpaired>
bool convert(std::u16string_view text, std::string& out, OnUnpaired on_unpaired)
{
    out.reserve(out.size() + text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t u = text[i];
        if (is_high(u) && i + 1 < text.size() && is_low(text[i + 1])) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            char32_t cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            append_code_point(out, cp);
            // The low half is already used; without this step it would be taken for a lone
            // surrogate next.
            ++i;
        } else if (is_high(u) || is_low(u)) {
            // On a stop, out keeps what was converted so far; utf16_to_utf8 discards it.
            if (!on_unpaired(out))
                return false;
        } else {
            append_code_point(out, u);
        }
    }
    return true;
}

// Calls emit with every code point of the text, U+FFFD for each byte that
// starts no well-formed character.
template <class Emit>
void for_each_code_point(std::string_view text, Emit emit)
{
    while (!text.empty()) {
        if (auto character = decode_one_utf8(text)) {
            emit(character->code_point);
            text.remove_prefix(character->length);
        } else {
            emit(replacement_character);
            // Skips one byte only, so that a good character after a broken one survives: E2 82 41
            // gives U+FFFD twice, then "A".
            text.remove_prefix(1);
        }
    }
}

}  // namespace

std::optional<DecodedCharacter> decode_one_utf8(std::string_view text) noexcept
{
    if (text.empty())
        return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80)
        return DecodedCharacter{lead, 1};

    std::size_t length = 0;
    char32_t code_point = 0;
    // The lowest code point that needs this many bytes; anything below it is an overlong form.
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code_point = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code_point = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code_point = lead & 0x07;
        smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    // A character cut off at the end is refused here, before the loop reads past the text.
    if (text.size() < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return std::nullopt;
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    // C0 AF has the right bit patterns but decodes to 0x2F, below 0x80, and is refused. Encoded
    // surrogates and values past 0x10FFFF fail here too.
    if (code_point < smallest || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
        return std::nullopt;
    return DecodedCharacter{code_point, length};
}

bool is_valid_utf8(std::string_view text) noexcept
{
    while (!text.empty()) {
        auto character = decode_one_utf8(text);
        if (!character)
            return false;
        text.remove_prefix(character->length);
    }
    return true;
}

std::u32string decode_utf8(std::string_view text)
{
    std::u32string code_points;
    // Each code point uses up at least one byte, so this capacity is enough.
    code_points.reserve(text.size());
    for_each_code_point(text, [&](char32_t cp) { code_points.push_back(cp); });
    return code_points;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text)
{
    std::string out;
    if (!convert(text, out, [](std::string&) { return false; }))
        return std::nullopt;
    return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text)
{
    std::string out;
    convert(text, out, [](std::string& o) {
        append_code_point(o, replacement_character);
        return true;
    });
    return out;
}

std::u16string utf8_to_utf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for_each_code_point(text, [&](char32_t cp) {
        if (cp >= 0x10000) {
            // The reverse of the pairing in convert: 0x1F600 leaves 0xF600, whose upper bits 0x3D
            // give D83D and lower bits 0x200 give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    });
    return out;
}

}  // namespace vellumary
