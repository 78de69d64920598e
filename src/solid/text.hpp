#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellumary {

// UTF-16 to UTF-8; nullopt when the input holds an unpaired surrogate.
[[nodiscard]] std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// UTF-16 to UTF-8 with every unpaired surrogate replaced by U+FFFD.
[[nodiscard]] std::string utf16_to_utf8_lossy(std::u16string_view text);

// UTF-8 (assumed well-formed, as every text of the program is) to UTF-16.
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
