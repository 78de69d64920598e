#include "pack/utf8.hpp"

#include <cstdint>
#include <optional>

namespace vellumary::pack {
namespace {

struct DecodedCharacter {
    char32_t code_point;
    std::size_t length;
};

// The character at the start of text, or nullopt when the bytes there do not
// begin a well-formed character.
std::optional<DecodedCharacter> decode_one(std::string_view text) noexcept
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80)
        return DecodedCharacter{lead, 1};

    std::size_t length = 0;
    char32_t code_point = 0;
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
    if (text.size() < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return std::nullopt;
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    if (code_point < smallest || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
        return std::nullopt;
    return DecodedCharacter{code_point, length};
}

void append_hex_escape(std::string& out, std::uint8_t value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[value >> 4];
    out += digits[value & 0x0F];
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept
{
    while (!text.empty()) {
        auto character = decode_one(text);
        if (!character)
            return false;
        text.remove_prefix(character->length);
    }
    return true;
}

std::u32string decode_utf8(std::string_view text)
{
    std::u32string code_points;
    while (!text.empty()) {
        auto character = decode_one(text);
        if (!character) {
            // Callers validate first; a stray byte still yields something
            // rather than an endless loop.
            code_points += U'\uFFFD';
            text.remove_prefix(1);
            continue;
        }
        code_points += character->code_point;
        text.remove_prefix(character->length);
    }
    return code_points;
}

std::string quoted_name(std::string_view text)
{
    std::string out = "\"";
    while (!text.empty()) {
        auto character = decode_one(text);
        if (!character) {
            append_hex_escape(out, static_cast<std::uint8_t>(text.front()));
            text.remove_prefix(1);
            continue;
        }
        const char32_t c = character->code_point;
        if (c == U'"' || c == U'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            append_hex_escape(out, static_cast<std::uint8_t>(c));
        } else if (c >= 0x80 && c < 0xA0) {
            // C1 controls are as unprintable as C0 ones.
            for (std::size_t i = 0; i < character->length; ++i)
                append_hex_escape(out, static_cast<std::uint8_t>(text[i]));
        } else {
            out.append(text.substr(0, character->length));
        }
        text.remove_prefix(character->length);
    }
    out += '"';
    return out;
}

}  // namespace vellumary::pack
