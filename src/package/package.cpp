#include "package/package.hpp"

#include <algorithm>

#ifdef _WIN32
#include <filesystem>
#endif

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

// The platform's own reading of the path: only plain name components, no
// drive or share prefix, no root, no "." or "..". After the textual tests this
// always holds; it stays as the last line of defence.
bool parses_as_plain_relative_path(std::string_view path) noexcept
{
#ifdef _WIN32
    try {
        std::filesystem::path parsed(std::u8string_view(reinterpret_cast<const char8_t*>(path.data()), path.size()));
        if (parsed.has_root_name() || parsed.has_root_directory())
            return false;
        for (const auto& component : parsed) {
            if (component.empty() || component == L"." || component == L"..")
                return false;
        }
        return true;
    } catch (...) {
        return false;
    }
#else
    // The build step runs on the host, whose parser knows no drives: the
    // Windows reading is spelled out instead.
    if (path.size() >= 2 && path[1] == ':')
        return false;
    if (!path.empty() && (path.front() == '/' || path.front() == '\\'))
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view piece = path.substr(start, end - start);
        if (piece == "." || piece == "..")
            return false;
        start = end + 1;
    }
    return true;
#endif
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
        std::string_view piece = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece_is_acceptable(piece))
            return false;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (!parses_as_plain_relative_path(path))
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
    std::ranges::stable_sort(order, {}, &ManifestEntry::offset);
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
