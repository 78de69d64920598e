#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>

namespace vellumary {

// A Windows error code, as GetLastError gives it.
using OsError = std::uint32_t;

template <class T = void>
using OsResult = std::expected<T, OsError>;

// The few file-system operations the cache needs, one per Windows call (or
// tight pair of calls) that it makes. Paths arrive already in the form that
// reaches Windows. The real implementation calls Windows; tests put a fake in
// its place to produce what Wine cannot (links, refused access, a full disk).
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The attributes of the item itself, never of what a link points to:
    // opened with no data access, backup semantics and the reparse-point flag.
    [[nodiscard]] virtual OsResult<DWORD> item_attributes(const std::wstring& path) = 0;

    // The attributes in the item's directory entry (FindFirstFileExW).
    [[nodiscard]] virtual OsResult<DWORD> directory_entry_attributes(const std::wstring& path) = 0;

    // Opens an existing file for reading, all sharing allowed.
    [[nodiscard]] virtual OsResult<HANDLE> open_for_reading(const std::wstring& path) = 0;

    // The size of an open file (its end of file, from the standard information).
    [[nodiscard]] virtual OsResult<std::uint64_t> file_size(HANDLE file) = 0;

    // One synchronous read at the current position; 0 at the end of the file.
    [[nodiscard]] virtual OsResult<std::size_t> read(HANDLE file, std::span<std::byte> buffer) = 0;

    // Creates a file that must not exist yet, for writing, without following
    // a link at its place.
    [[nodiscard]] virtual OsResult<HANDLE> create_new(const std::wstring& path) = 0;

    // One synchronous write at the current position; how many bytes it took.
    [[nodiscard]] virtual OsResult<std::size_t> write(HANDLE file, std::span<const std::byte> bytes) = 0;

    [[nodiscard]] virtual OsResult<> flush(HANDLE file) = 0;

    virtual void close(HANDLE file) noexcept = 0;

    // MoveFileExW with MOVEFILE_REPLACE_EXISTING.
    [[nodiscard]] virtual OsResult<> move_replacing(const std::wstring& from, const std::wstring& to) = 0;

    // Opens a file with DELETE access, all sharing, backup semantics and the
    // reparse-point flag (for renaming it through the handle).
    [[nodiscard]] virtual OsResult<HANDLE> open_for_rename(const std::wstring& path) = 0;

    // Renames through the handle, replacing the target, POSIX semantics.
    [[nodiscard]] virtual OsResult<> rename_by_handle(HANDLE file, const std::wstring& to) = 0;

    [[nodiscard]] virtual OsResult<> delete_file(const std::wstring& path) = 0;

    // Opens with DELETE access, all sharing and the reparse-point flag, and
    // deletes through the handle (POSIX semantics, read-only ignored).
    [[nodiscard]] virtual OsResult<> delete_by_handle(const std::wstring& path) = 0;

    [[nodiscard]] virtual OsResult<> create_directory(const std::wstring& path) = 0;

    // True when an item exists at the path and is a directory.
    [[nodiscard]] virtual bool is_directory(const std::wstring& path) = 0;

    [[nodiscard]] virtual std::uint32_t process_id() = 0;
};

// The file system of this machine.
[[nodiscard]] FileSystem& windows_file_system();

// Closes a handle of a FileSystem when the scope ends.
class FileSystemHandle {
public:
    FileSystemHandle(FileSystem& fs, HANDLE handle) noexcept : fs_(fs), handle_(handle) {}
    FileSystemHandle(const FileSystemHandle&) = delete;
    FileSystemHandle& operator=(const FileSystemHandle&) = delete;
    ~FileSystemHandle() { reset(); }
    [[nodiscard]] HANDLE get() const noexcept { return handle_; }
    void reset() noexcept
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            fs_.close(std::exchange(handle_, INVALID_HANDLE_VALUE));
    }

private:
    FileSystem& fs_;
    HANDLE handle_;
};

}  // namespace vellumary
