#pragma once

#include "cache/file_system.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary::testing {

// The calls of the fake, one per FileSystem operation (both attribute
// queries apart), as tests inject failures into them and count them.
enum class FsOperation {
    attributes,  // item_attributes
    find,        // directory_entry_attributes
    open,        // open_for_reading
    open_pinned,
    size,
    read,
    create,
    write,
    flush,
    close,
    move,
    open_for_rename,
    rename,  // rename_by_handle
    delete_file,
    delete_by_handle,
    mkdir,
};

// The name an operation is logged under ("open-pinned", "delete", ...).
[[nodiscard]] std::string_view operation_name(FsOperation operation);

// An in-memory file system standing in for Windows where Wine cannot produce
// a condition: reparse points, refused access, a full disk, a refused rename.
// Paths are compared as Windows does: either slash, any case, with or without
// the \\?\ prefix. Every call but is_directory is logged as "operation path"
// (operation_name). Like the real one, it reports the not-found codes, injected ones included, as "missing".
class FakeFileSystem final : public FileSystem {
public:
    struct Item {
        bool directory = false;
        DWORD extra_attributes = 0;  // e.g. FILE_ATTRIBUTE_REPARSE_POINT
        std::vector<std::byte> bytes;
    };

    FakeFileSystem();

    // Adds a directory and all its ancestors; adds a file (and its directories).
    void add_directory(const std::wstring& path);
    void add_file(const std::wstring& path, std::vector<std::byte> bytes);
    void add_link(const std::wstring& path, bool directory);
    [[nodiscard]] const Item* find(const std::wstring& path) const;
    [[nodiscard]] std::vector<std::wstring> files() const;

    // Makes an operation fail with a code for a path ("" matches any path).
    void fail(FsOperation operation, const std::wstring& path, OsError code);
    // Lets a write take at most this many bytes per call, or fail once the
    // file holds this many (a full disk).
    std::size_t write_piece = SIZE_MAX;
    std::optional<std::size_t> disk_full_after;
    // Called once the size of a file has been taken (to change it meanwhile).
    std::function<void(const std::wstring& key)> after_size;
    // Called at the start of every operation, before it takes effect.
    std::function<void(FsOperation operation, const std::wstring& key)> on_call;

    std::vector<std::string> log;
    [[nodiscard]] std::size_t count(FsOperation operation) const;
    // Renames of a file while a handle to it was still open.
    std::size_t moves_of_open_files = 0;
    [[nodiscard]] std::size_t open_handles() const { return handles_.size(); }

    OsResult<std::optional<DWORD>> item_attributes(const std::wstring& path) override;
    OsResult<std::optional<DWORD>> directory_entry_attributes(const std::wstring& path) override;
    OsResult<std::optional<OpenFile>> open_for_reading(const std::wstring& path) override;
    OsResult<OpenFile> open_pinned(const std::wstring& path) override;
    OsResult<std::uint64_t> file_size(const OpenFile& file) override;
    OsResult<std::size_t> read(const OpenFile& file, std::span<std::byte> buffer) override;
    OsResult<OpenFile> create_new(const std::wstring& path) override;
    OsResult<std::size_t> write(const OpenFile& file, std::span<const std::byte> bytes) override;
    OsResult<> flush(const OpenFile& file) override;
    void close(HANDLE file) noexcept override;
    OsResult<> move_replacing(const std::wstring& from, const std::wstring& to) override;
    OsResult<OpenFile> open_for_rename(const std::wstring& path) override;
    OsResult<> rename_by_handle(const OpenFile& file, const std::wstring& to) override;
    OsResult<> delete_file(const std::wstring& path) override;
    OsResult<> delete_by_handle(const std::wstring& path) override;
    OsResult<DirectoryCreation> create_directory(const std::wstring& path) override;
    bool is_directory(const std::wstring& path) override;

    static std::wstring key(const std::wstring& path);

private:
    struct Open {
        std::wstring key;
        std::size_t position = 0;
    };
    OsResult<std::optional<DWORD>> attributes(FsOperation operation, const std::wstring& path);
    std::optional<OsError> injected(FsOperation operation, const std::wstring& key);
    void note(FsOperation operation, const std::wstring& key);
    OsError missing_code(const std::wstring& key) const;
    HANDLE open(const std::wstring& key);

    std::map<std::wstring, Item> items_;
    std::map<std::pair<FsOperation, std::wstring>, OsError> failures_;
    std::map<std::intptr_t, Open> handles_;
    std::intptr_t next_handle_ = 100;
};

}  // namespace vellumary::testing
