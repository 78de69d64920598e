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

}  // namespace

bool entry_is_valid(const ManifestEntry& entry, std::uint64_t payload_size) noexcept
{
    const std::string_view path = entry.path;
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
            break;
        start = end + 1;
    }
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
