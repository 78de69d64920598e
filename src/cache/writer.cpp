#include "cache/writer.hpp"

#include "base/messages.hpp"
#include "base/system_message.hpp"
#include "cache/cache_path.hpp"
#include "cache/cached_file.hpp"
#include "cache/directory_tree.hpp"
#include "cache/link_check.hpp"

#include <limits>
#include <utility>

namespace vellumary {
namespace {

// Every byte, front to back; a write that takes nothing ends the loop.
Result<void> write_all(FileSystem& files, const OpenFile& file, std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        OsResult<std::size_t> written = files.write(file, bytes);
        if (!written)
            return fail_os(written.error());
        if (*written == 0)
            return fail(messages::write_failed);
        bytes = bytes.subspan(*written);
    }
    return {};
}

// MoveFileExW, and when that is refused with access denied, a rename through
// a handle with POSIX semantics (which can replace a file that is open).
OsResult<> rename_over(FileSystem& files, const std::wstring& from, const std::wstring& to)
{
    OsResult<> moved = files.move_replacing(from, to);
    if (moved || moved.error() != ERROR_ACCESS_DENIED)
        return moved;
    const OsError refused = moved.error();
    OsResult<OpenFile> file = files.open_for_rename(from);
    if (!file)
        return std::unexpected(refused);
    if (to.size() * sizeof(wchar_t) > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(refused);
    OsResult<> renamed = files.rename_by_handle(*file, to);
    if (!renamed)
        return std::unexpected(renamed.error() == ERROR_DIR_NOT_EMPTY ? OsError{ERROR_DIR_NOT_EMPTY} : refused);
    return {};
}

// Best effort: a temporary file that cannot be removed stays behind.
void remove_temporary(FileSystem& files, const std::wstring& path)
{
    OsResult<> deleted = files.delete_file(path);
    if (!deleted && deleted.error() == ERROR_ACCESS_DENIED)
        (void)files.delete_by_handle(path);
}

// Every byte into the new file, then flushed to the disk; the file is closed
// on return, so a rename can follow.
Result<void> fill_and_flush(FileSystem& files, OpenFile file, std::span<const std::byte> bytes)
{
    VELLUMARY_CHECK(write_all(files, file, bytes));
    if (OsResult<> flushed = files.flush(file); !flushed)
        return fail_os(flushed.error());
    return {};
}

}  // namespace

Result<void> materialize_entry(FileSystem& files, const CacheRoot& root, const ManifestEntry& entry,
                               std::span<const std::byte> bytes, std::uint64_t payload_size, std::uint32_t process_id)
{
    if (VELLUMARY_TRY(check_cached_file(files, root, entry, payload_size)) == CachedFile::intact)
        return {};

    const std::wstring target = entry_path(root, entry);
    // An entry path is relative and never empty, so the target has a parent.
    VELLUMARY_CHECK(create_directory_tree(files, parent_path(target).value_or(std::wstring())));
    VELLUMARY_CHECK(check_no_links(files, target));

    const std::wstring temporary = to_extended_path(temporary_path(target, process_id));
    const std::wstring final_name = to_extended_path(target);
    OsResult<OpenFile> created = files.create_new(temporary);
    if (!created)
        return fail_os(created.error());  // a leftover under our name is not ours to remove

    Result<void> written = fill_and_flush(files, std::move(*created), bytes);
    if (written) {
        OsResult<> renamed = rename_over(files, temporary, final_name);
        if (renamed)
            return {};
        written = fail_os(renamed.error());
        // Another bootstrapper working in the same cache may have put the
        // same verified file in place meanwhile and be reading or running it,
        // which refuses the replacement. The file the caller wanted is then
        // there: take it, after checking it like any cached file.
        if (Result<CachedFile> present = check_cached_file(files, root, entry, payload_size);
            present && *present == CachedFile::intact)
            written = {};
    }
    remove_temporary(files, temporary);
    return written;
}

}  // namespace vellumary
