/*
 * Walks the text from the front one character at a time: each step decodes a character, copies it
 * or writes escapes for it, and then drops the bytes it used.
 */
#include "pack/common/quoted_name.hpp"

#include "base/utf.hpp"

#include <cstdint>
#include <optional>

namespace vellumary::pack {
namespace {

void append_hex_escape(std::string& out, std::uint8_t value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[value >> 4];
    out += digits[value & 0x0F];
}

}  // namespace

std::string quoted_name(std::string_view text)
{
    std::string out = "\"";
    while (!text.empty()) {
        auto character = decode_one_utf8(text);
        if (!character) {
            // A byte that starts no well-formed character is escaped and dropped alone, so
            // decoding resumes at the very next byte.
            append_hex_escape(out, static_cast<std::uint8_t>(text.front()));
            text.remove_prefix(1);
            continue;
        }
        // Hex escapes spell the text's bytes, not code points: U+0085 arrives as C2 85 and leaves
        // as \xC2\x85.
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
