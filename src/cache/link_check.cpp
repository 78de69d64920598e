#include "cache/link_check.hpp"

#include "cache/cache_path.hpp"
#include "solid/messages.hpp"
#include "solid/profile.hpp"

#include <vector>

namespace vellumary {
namespace {

// The item's own attributes; when opening it is refused, those of its
// directory entry, and when that fails too, the refusal of the open.
OsResult<DWORD> attributes_of(FileSystem& fs, const std::wstring& path)
{
    const std::wstring extended = to_extended_path(path);
    OsResult<DWORD> attributes = fs.item_attributes(extended);
    if (!attributes && (attributes.error() == ERROR_ACCESS_DENIED || attributes.error() == ERROR_SHARING_VIOLATION)) {
        if (OsResult<DWORD> entry = fs.directory_entry_attributes(extended))
            return entry;
    }
    return attributes;
}

bool is_already_exists(OsError code) { return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS; }

}  // namespace

Result<void> check_no_links(FileSystem& fs, const std::wstring& path)
{
    VELLUMARY_PROFILE_SCOPE(link_check);
    std::optional<std::wstring> current = path;
    while (current) {
        // The empty path ends a relative chain and names nothing.
        if (!current->empty()) {
            OsResult<DWORD> attributes = attributes_of(fs, *current);
            if (attributes) {
                if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
                    return fail(messages::path_has_link);
            } else if (!is_not_found_code(attributes.error())) {
                return fail_os(attributes.error());
            }
        }
        current = parent_path(*current);
    }
    return {};
}

Result<void> create_directory_tree(FileSystem& fs, const std::wstring& path)
{
    VELLUMARY_PROFILE_SCOPE(directory);
    if (path.empty() || !parent_path(path))
        return {};

    std::vector<std::wstring> missing;
    std::optional<std::wstring> level = path;
    while (level) {
        const std::wstring extended = to_extended_path(*level);
        OsResult<> created = fs.create_directory(extended);
        if (created)
            break;
        if (is_not_found_code(created.error())) {
            missing.push_back(*level);
            level = parent_path(*level);
            if (!level || level->empty() || !parent_path(*level))
                break;
            continue;
        }
        if (is_already_exists(created.error()) && fs.is_directory(extended))
            break;
        return fail_os(created.error());
    }

    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const std::wstring extended = to_extended_path(*it);
        OsResult<> created = fs.create_directory(extended);
        if (!created && !(is_already_exists(created.error()) && fs.is_directory(extended)))
            return fail_os(created.error());
    }
    return {};
}

}  // namespace vellumary
