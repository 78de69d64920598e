#include "package/package.hpp"

#include <algorithm>

namespace vellumary {
namespace {

// The last UTF-8 character of a non-empty piece is "." or " " exactly when
// its last byte is: neither byte occurs inside a multi-byte sequence.
bool piece_is_acceptable(std::string_view piece) noexcept
{
    if (piece.empty())
        return false;
    char last = piece.back();
    return last != '.' && last != ' ';
}

char ascii_upper(char c) noexcept
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view upper) noexcept
{
    return std::ranges::equal(text, upper, [](char a, char b) { return ascii_upper(a) == b; });
}

// Windows takes a device name for the device wherever it stands in a path,
// also with an extension or spaces after it ("nul.txt", "CON .txt"), so the
// part before the first dot, spaces trimmed from its end, decides. Only ASCII
// letters fold here: Windows matches these names without its case table, and
// the superscript digits have no case.
bool is_device_name(std::string_view piece) noexcept
{
    std::string_view stem = piece.substr(0, piece.find('.'));
    while (stem.ends_with(' '))
        stem.remove_suffix(1);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (equals_ignoring_ascii_case(stem, device))
            return true;
    }
    if (stem.size() < 4 ||
        !(equals_ignoring_ascii_case(stem.substr(0, 3), "COM") || equals_ignoring_ascii_case(stem.substr(0, 3), "LPT")))
        return false;
    const std::string_view number = stem.substr(3);
    if (number.size() == 1)
        return number[0] >= '0' && number[0] <= '9';
    // Superscript one, two and three, in UTF-8.
    return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

bool path_shape_is_valid(std::string_view path) noexcept
{
    if (path.empty())
        return false;
    if (path.find_first_of(":\\") != std::string_view::npos)
        return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find('/', start);
        std::string_view piece =
            path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece_is_acceptable(piece))
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

std::string_view device_piece(std::string_view path) noexcept
{
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view piece = path.substr(start, end - start);
        if (is_device_name(piece))
            return piece;
        start = end + 1;
    }
    return {};
}

bool entry_is_valid(const ManifestEntry& entry, std::uint64_t payload_size) noexcept
{
    // A device piece would make the cache path open the device itself: the
    // full-path rules turn "...\<id>\CON" into "\\.\CON".
    if (!path_shape_is_valid(entry.path) || !device_piece(entry.path).empty())
        return false;
    if (entry.size < 1 || entry.size > max_entry_size)
        return false;
    std::uint64_t end = entry.offset + entry.size;
    if (end < entry.offset)
        return false;
    return end <= payload_size;
}

std::vector<const ManifestEntry*> visit_order(PackageManifest manifest)
{
    std::vector<const ManifestEntry*> order;
    order.reserve(manifest.size());
    for (const ManifestEntry& entry : manifest)
        order.push_back(&entry);
    std::stable_sort(order.begin(), order.end(),
                     [](const ManifestEntry* a, const ManifestEntry* b) { return a->offset < b->offset; });
    return order;
}

bool manifest_is_valid(const EmbeddedPackage& package) noexcept
{
    for (const ManifestEntry& entry : package.manifest) {
        if (!entry_is_valid(entry, package.payload_size))
            return false;
    }
    return true;
}

}  // namespace vellumary
