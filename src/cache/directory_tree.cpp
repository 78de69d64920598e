#include "cache/directory_tree.hpp"

#include "base/profile.hpp"
#include "base/system_message.hpp"
#include "cache/cache_path.hpp"

#include <vector>

namespace vellumary {
namespace {

bool is_already_exists(OsError code)
{
    return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
}

}  // namespace

Result<void> create_directory_tree(FileSystem& files, const std::wstring& path)
{
    VELLUMARY_PROFILE_SCOPE(directory);
    if (path.empty() || !parent_path(path))
        return {};

    // Up from the innermost level to the first that exists or can be made,
    // then down again, making each level that was missing.
    std::vector<std::wstring> missing;
    std::optional<std::wstring> level = path;
    while (level) {
        const std::wstring extended = to_extended_path(*level);
        OsResult<DirectoryCreation> created = files.create_directory(extended);
        if (created && *created == DirectoryCreation::created)
            break;
        if (created) {
            missing.push_back(*level);
            level = parent_path(*level);
            if (!level || level->empty() || !parent_path(*level))
                break;
            continue;
        }
        if (is_already_exists(created.error()) && files.is_directory(extended))
            break;
        return fail_os(created.error());
    }

    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const std::wstring extended = to_extended_path(*it);
        OsResult<DirectoryCreation> created = files.create_directory(extended);
        if (created && *created == DirectoryCreation::created)
            continue;
        if (!created && is_already_exists(created.error()) && files.is_directory(extended))
            continue;
        // A level that vanished again between the two passes: the way the
        // last pass reported it.
        return fail_os(created ? OsError{ERROR_PATH_NOT_FOUND} : created.error());
    }
    return {};
}

}  // namespace vellumary
