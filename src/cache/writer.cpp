#include "cache/writer.hpp"

#include "cache/cached_file.hpp"
#include "cache/link_check.hpp"
#include "solid/messages.hpp"
#include "solid/profile.hpp"

#include <limits>

namespace vellumary {
namespace {

// Every byte, front to back; a write that takes nothing ends the loop.
Result<void> write_all(FileSystem& fs, HANDLE file, std::span<const std::byte> bytes)
{
    VELLUMARY_PROFILE_SCOPE(write);
    while (!bytes.empty()) {
        OsResult<std::size_t> written = fs.write(file, bytes);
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
OsResult<> rename_over(FileSystem& fs, const std::wstring& from, const std::wstring& to)
{
    OsResult<> moved = fs.move_replacing(from, to);
    if (moved || moved.error() != ERROR_ACCESS_DENIED)
        return moved;
    const OsError refused = moved.error();
    OsResult<HANDLE> opened = fs.open_for_rename(from);
    if (!opened)
        return std::unexpected(refused);
    FileSystemHandle file(fs, *opened);
    if (to.size() * sizeof(wchar_t) > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(refused);
    OsResult<> renamed = fs.rename_by_handle(file.get(), to);
    if (!renamed)
        return std::unexpected(renamed.error() == ERROR_DIR_NOT_EMPTY ? OsError{ERROR_DIR_NOT_EMPTY} : refused);
    return {};
}

// Best effort: a temporary file that cannot be removed stays behind.
void remove_temporary(FileSystem& fs, const std::wstring& path)
{
    OsResult<> deleted = fs.delete_file(path);
    if (!deleted && deleted.error() == ERROR_ACCESS_DENIED)
        (void)fs.delete_by_handle(path);
}

}  // namespace

std::wstring temporary_path(std::wstring_view target, std::uint32_t process_id)
{
    const std::size_t name_start = [&] {
        std::size_t sep = target.find_last_of(L"\\/");
        return sep == std::wstring_view::npos ? 0 : sep + 1;
    }();
    const std::size_t dot = target.rfind(L'.');
    std::wstring path;
    if (dot != std::wstring_view::npos && dot > name_start)
        path = std::wstring(target.substr(0, dot + 1));
    else
        path = std::wstring(target) + L".";
    path += std::to_wstring(process_id) + L".new";
    return path;
}

Result<void> materialize_entry(FileSystem& fs, const CacheRoot& root, const ManifestEntry& entry,
                               std::span<const std::byte> bytes, std::uint64_t payload_size)
{
    if (VELLUMARY_TRY(check_cached_file(fs, root, entry, payload_size)))
        return {};

    const std::wstring target = entry_path(root, entry);
    // An entry path is relative and never empty, so the target has a parent.
    VELLUMARY_CHECK(create_directory_tree(fs, parent_path(target).value_or(std::wstring())));
    VELLUMARY_CHECK(check_no_links(fs, target));

    const std::wstring temporary = to_extended_path(temporary_path(target, fs.process_id()));
    const std::wstring final_name = to_extended_path(target);
    OsResult<HANDLE> created = VELLUMARY_PROFILE_TIMED(temp_create, fs.create_new(temporary));
    if (!created)
        return fail_os(created.error());

    Result<void> written;
    {
        FileSystemHandle file(fs, *created);
        written = write_all(fs, file.get(), bytes);
        if (written) {
            if (OsResult<> flushed = VELLUMARY_PROFILE_TIMED(flush, fs.flush(file.get())); !flushed)
                written = fail_os(flushed.error());
        }
    }
    if (written) {
        OsResult<> renamed = VELLUMARY_PROFILE_TIMED(rename, rename_over(fs, temporary, final_name));
        if (renamed)
            return {};
        written = fail_os(renamed.error());
        // Another bootstrapper working in the same cache may have put the
        // same verified file in place meanwhile and be reading or running it,
        // which refuses the replacement. The file the caller wanted is then
        // there: take it, after checking it like any cached file.
        if (Result<bool> present = check_cached_file(fs, root, entry, payload_size); present && *present)
            written = {};
    }
    remove_temporary(fs, temporary);
    return written;
}

}  // namespace vellumary
