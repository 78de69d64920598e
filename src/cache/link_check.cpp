#include "cache/link_check.hpp"

#include "base/messages.hpp"
#include "base/system_message.hpp"
#include "cache/cache_path.hpp"

namespace vellumary {
namespace {

// The item's own attributes (nullopt: no such item); when reading them is
// refused, those of its directory entry, and when that fails or finds
// nothing, the refusal.
OsResult<std::optional<DWORD>> attributes_of(FileSystem& files, const std::wstring& path)
{
    const std::wstring extended = to_extended_path(path);
    OsResult<std::optional<DWORD>> attributes = files.item_attributes(extended);
    if (!attributes && (attributes.error() == ERROR_ACCESS_DENIED || attributes.error() == ERROR_SHARING_VIOLATION)) {
        if (OsResult<std::optional<DWORD>> entry = files.directory_entry_attributes(extended); entry && *entry)
            return entry;
    }
    return attributes;
}

}  // namespace

Result<void> check_no_links(FileSystem& files, const std::wstring& path)
{
    std::optional<std::wstring> current = path;
    while (current) {
        // The empty path ends a relative chain and names nothing.
        if (!current->empty()) {
            const OsResult<std::optional<DWORD>> attributes = attributes_of(files, *current);
            if (!attributes)
                return fail_os(attributes.error());
            if (*attributes && (**attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
                return fail(messages::path_has_link);
        }
        current = parent_path(*current);
    }
    return {};
}

}  // namespace vellumary
