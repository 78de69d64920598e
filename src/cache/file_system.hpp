#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace vellumary {

// A Windows error code, as GetLastError gives it.
using OsError = std::uint32_t;

template <class T = void>
using OsResult = std::expected<T, OsError>;

// Windows error codes that mean "no such item": 2, 3, 15, 53 and 67.
[[nodiscard]] bool is_not_found_code(std::uint32_t code) noexcept;

class FileSystem;

// A file opened through a FileSystem and closed through it when the owner
// goes. Move-only; a default-made one holds nothing.
class OpenFile {
public:
    OpenFile() noexcept = default;
    // For FileSystem implementations: takes ownership of an open handle.
    OpenFile(FileSystem& owner, HANDLE handle) noexcept : owner_(&owner), handle_(handle) {}
    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { close(); }

    // The handle, for the implementation that made it.
    [[nodiscard]] HANDLE handle() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }

    // Closes now; nothing when nothing is held.
    void close() noexcept;

    // For FileSystem implementations that pass a file on under their own
    // ownership: gives up the handle without closing it.
    [[nodiscard]] HANDLE release() noexcept;

private:
    FileSystem* owner_ = nullptr;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// What a CreateDirectoryW call came to, short of a failure.
enum class DirectoryCreation { created, parent_missing };

// The file-system operations of the cache, one per Windows call (or tight
// pair of calls) it makes, so that a fake can drive every fallback. Paths
// arrive already in the form that reaches Windows. "No such item" (any of the
// five not-found codes) is a value where the cache expects it, never an error.
// The real implementation calls Windows; tests put a fake in its place to
// produce what Wine cannot (links, refused access, a full disk).
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The attributes of the item itself, never of what a link points to
    // (GetFileAttributesW, one call, no handle); nullopt when there is no
    // such item.
    [[nodiscard]] virtual OsResult<std::optional<DWORD>> item_attributes(const std::wstring& path) = 0;

    // The attributes in the item's directory entry (FindFirstFileExW);
    // nullopt when there is no such entry.
    [[nodiscard]] virtual OsResult<std::optional<DWORD>> directory_entry_attributes(const std::wstring& path) = 0;

    // Opens an existing file for reading, all sharing allowed; nullopt when
    // there is no such file (or no directory on its way).
    [[nodiscard]] virtual OsResult<std::optional<OpenFile>> open_for_reading(const std::wstring& path) = 0;

    // Opens an existing file for reading while denying everyone else writes
    // and deletion, without following a link at its place: what is read
    // through it stays what is there for as long as it is held.
    [[nodiscard]] virtual OsResult<OpenFile> open_pinned(const std::wstring& path) = 0;

    // The size of an open file (its end of file, from the standard information).
    [[nodiscard]] virtual OsResult<std::uint64_t> file_size(const OpenFile& file) = 0;

    // One synchronous read at the current position; 0 at the end of the file.
    [[nodiscard]] virtual OsResult<std::size_t> read(const OpenFile& file, std::span<std::byte> buffer) = 0;

    // Creates a file that must not exist yet, for writing, without following
    // a link at its place.
    [[nodiscard]] virtual OsResult<OpenFile> create_new(const std::wstring& path) = 0;

    // One synchronous write at the current position; how many bytes it took.
    [[nodiscard]] virtual OsResult<std::size_t> write(const OpenFile& file, std::span<const std::byte> bytes) = 0;

    [[nodiscard]] virtual OsResult<> flush(const OpenFile& file) = 0;

    // MoveFileExW with MOVEFILE_REPLACE_EXISTING.
    [[nodiscard]] virtual OsResult<> move_replacing(const std::wstring& from, const std::wstring& to) = 0;

    // Opens a file with DELETE access, all sharing, backup semantics and the
    // reparse-point flag (for renaming it through the handle).
    [[nodiscard]] virtual OsResult<OpenFile> open_for_rename(const std::wstring& path) = 0;

    // Renames through the handle, replacing the target, POSIX semantics.
    [[nodiscard]] virtual OsResult<> rename_by_handle(const OpenFile& file, const std::wstring& to) = 0;

    [[nodiscard]] virtual OsResult<> delete_file(const std::wstring& path) = 0;

    // Opens with DELETE access, all sharing and the reparse-point flag, and
    // deletes through the handle (POSIX semantics, read-only ignored).
    [[nodiscard]] virtual OsResult<> delete_by_handle(const std::wstring& path) = 0;

    // Creates one directory; parent_missing when a directory on its way is
    // not there. An existing item comes back as its error code.
    [[nodiscard]] virtual OsResult<DirectoryCreation> create_directory(const std::wstring& path) = 0;

    // True when an item exists at the path and is a directory.
    [[nodiscard]] virtual bool is_directory(const std::wstring& path) = 0;

    // Closes a handle this file system handed out; only OpenFile calls it.
    virtual void close(HANDLE handle) noexcept = 0;
};

// The file system of this machine.
[[nodiscard]] FileSystem& windows_file_system();

}  // namespace vellumary
