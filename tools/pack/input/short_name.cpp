#include "pack/input/short_name.hpp"

#include "base/utf.hpp"

#include <algorithm>
#include <string>

namespace vellumary::pack {
namespace {

bool is_short_name_character(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

bool is_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) noexcept
{
    return is_digit(c) || (c >= 'a' && c <= 'f');
}

// The characters of a long name that its short name keeps, in lower case
// like CaseFolder's keys.
std::string kept_characters(std::u32string_view text)
{
    std::string kept;
    for (const char32_t c : text) {
        if (c == U' ' || c == U'.')
            continue;
        if (c >= 0x80 || std::u32string_view(U"+,;=[]").find(c) != std::u32string_view::npos)
            kept.push_back('_');
        else if (c >= U'A' && c <= U'Z')
            kept.push_back(static_cast<char>(c - U'A' + U'a'));
        else
            kept.push_back(static_cast<char>(c));
    }
    return kept;
}

// Whether base (folded) is a short name's base that Windows may make of a
// long name's kept base characters.
bool could_be_short_base(std::string_view base, std::string_view kept)
{
    const std::size_t tilde = base.rfind('~');
    if (tilde == std::string_view::npos)
        return false;
    const std::string_view start = base.substr(0, tilde);
    const std::string_view number = base.substr(tilde + 1);
    if (number.empty() || number.size() > 6 || number.front() == '0' || !std::ranges::all_of(number, is_digit))
        return false;
    if (start == kept.substr(0, 7 - number.size()))
        return true;
    // The hashed form: the first two kept characters, 4 hex digits, one digit.
    const std::string_view head = kept.substr(0, 2);
    return number.size() == 1 && start.size() == head.size() + 4 && start.starts_with(head) &&
           std::ranges::all_of(start.substr(head.size()), is_hex_digit);
}

// A valid 8.3 name, in any letter case.
bool is_short_name(std::string_view name) noexcept
{
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    return !base.empty() && base.size() <= 8 && extension.size() <= 3 &&
           std::ranges::all_of(base, is_short_name_character) &&
           std::ranges::all_of(extension, is_short_name_character);
}

}  // namespace

bool could_be_short_name(const CaseFolder& case_folder, std::string_view candidate, std::string_view long_name)
{
    if (is_short_name(long_name))
        return false;
    // The candidate as a lookup meets names: folded, so that a character
    // Windows upper-cases to a letter of a short name (long s to S) counts
    // as that letter.
    std::string key;
    for (const char32_t c : case_folder.key(candidate)) {
        if (c >= 0x80)
            return false;
        key.push_back(static_cast<char>(c));
    }
    if (!is_short_name(key))
        return false;
    const std::size_t dot = key.find('.');
    const std::string_view candidate_base = std::string_view(key).substr(0, dot);
    const std::string_view candidate_extension =
        dot == std::string::npos ? std::string_view() : std::string_view(key).substr(dot + 1);

    const std::u32string long_code_points = decode_utf8(long_name);
    const std::u32string_view whole(long_code_points);
    // A dot that only starts the name starts no extension.
    std::size_t last_dot = whole.rfind(U'.');
    if (last_dot == 0)
        last_dot = std::u32string_view::npos;
    const std::string kept_base = kept_characters(whole.substr(0, last_dot));
    const std::string kept_extension =
        last_dot == std::u32string_view::npos ? std::string() : kept_characters(whole.substr(last_dot + 1));
    return candidate_extension == std::string_view(kept_extension).substr(0, 3) &&
           could_be_short_base(candidate_base, kept_base);
}

}  // namespace vellumary::pack
