#pragma once

// Text conversions between the program's UTF-8 and the UTF-16 of Windows.
// One strict decoder serves both directions and both machines: a byte that
// does not start a well-formed character is never taken for one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vellumary {

// One character decoded from the front of a UTF-8 text.
struct DecodedCharacter {
    char32_t code_point;
    std::size_t length;  // bytes it took, 1 to 4
};

// The character at the start of text, or nullopt when the bytes there do not
// begin a well-formed one (overlong forms, surrogates, anything above
// U+10FFFF, a cut-off sequence and a stray continuation byte included).
[[nodiscard]] std::optional<DecodedCharacter> decode_one_utf8(std::string_view text) noexcept;

// True when the whole text is well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

// The code points of the text; each byte that starts no well-formed
// character becomes U+FFFD.
[[nodiscard]] std::u32string decode_utf8(std::string_view text);

// UTF-16 to UTF-8; nullopt when the input holds an unpaired surrogate.
[[nodiscard]] std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// UTF-16 to UTF-8 with every unpaired surrogate replaced by U+FFFD.
[[nodiscard]] std::string utf16_to_utf8_lossy(std::u16string_view text);

// UTF-8 to UTF-16; each byte that starts no well-formed character becomes
// U+FFFD (every text of the program is well-formed, so none does).
[[nodiscard]] std::u16string utf8_to_utf16(std::string_view text);

#ifdef _WIN32
// wchar_t is a UTF-16 code unit on Windows; these spare callers the casts.
[[nodiscard]] inline std::u16string_view as_u16(std::wstring_view text)
{
    return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}
[[nodiscard]] inline std::optional<std::string> wide_to_utf8(std::wstring_view text)
{
    return utf16_to_utf8(as_u16(text));
}
[[nodiscard]] inline std::string wide_to_utf8_lossy(std::wstring_view text)
{
    return utf16_to_utf8_lossy(as_u16(text));
}
[[nodiscard]] inline std::wstring utf8_to_wide(std::string_view text)
{
    std::u16string u = utf8_to_utf16(text);
    return {u.begin(), u.end()};
}
#endif

}  // namespace vellumary
