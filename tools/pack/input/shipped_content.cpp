/*
 * Classifies names by text alone, opening no file: each check lower-cases its name through one
 * shared helper, then compares it with lower-case literals, so any name added here must be lower
 * case too.
 */
#include "pack/input/shipped_content.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace vellumary::pack {
namespace {

// Only A to Z change; bytes of multi-byte UTF-8 characters pass through untouched, whatever the
// locale.
std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

}  // namespace

bool is_version_control_name(std::string_view name) noexcept
{
    // Expects a single name, not a path: "a/.git" has six bytes and fails here, before any copy is
    // made.
    if (name.size() != 3 && name.size() != 4)
        return false;
    const std::string lower = ascii_lower(name);
    return lower == ".git" || lower == ".svn" || lower == ".hg";
}

bool is_secret_name(std::string_view path) noexcept
{
    // Without a "/", rfind gives npos, and npos + 1 wraps to 0, keeping the whole path.
    const std::string name = ascii_lower(path.substr(path.rfind('/') + 1));
    constexpr std::array<std::string_view, 11> names{
        "id_rsa", "id_dsa", "id_ecdsa",         "id_ed25519",  ".npmrc",           ".pypirc",
        ".netrc", "_netrc", ".git-credentials", "credentials", "credentials.json",
    };
    constexpr std::array<std::string_view, 4> extensions{".pem", ".key", ".pfx", ".p12"};
    return name == ".env" || name.starts_with(".env.") || std::ranges::find(names, name) != names.end() ||
           std::ranges::any_of(extensions, [&](std::string_view extension) {
               // Something must precede the extension: "a.pem" matches, a bare ".pem" does not.
               return name.size() > extension.size() && name.ends_with(extension);
           });
}

bool is_leftover_name(std::string_view path) noexcept
{
    // The size bounds below demand a real NAME: "~", "._" and "..swp" (5 bytes) do not match,
    // ".a.swp" (6) does.
    const std::string name = ascii_lower(path.substr(path.rfind('/') + 1));
    return name == ".ds_store" || (name.starts_with("._") && name.size() > 2) || name == "thumbs.db" ||
           name == "desktop.ini" || (name.ends_with('~') && name.size() > 1) ||
           (name.starts_with('.') && name.ends_with(".swp") && name.size() > 5);
}

}  // namespace vellumary::pack
