/*
 * Carries out the cache's file operations with Windows calls and turns their outcomes into values
 * or error codes. Opening calls hand back an OpenFile that remembers the file system it came from,
 * and reading, writing and renaming take that object until it closes its handle through the same
 * file system. Where a missing item is an expected answer, the not-found codes become an empty
 * optional or parent_missing; other failures keep their Windows code.
 */
#include "cache/file_system.hpp"

#include "base/handle.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace vellumary {

bool is_not_found_code(std::uint32_t code) noexcept
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return true;
    default: return false;
    }
}

// The source is left with no owner and no handle, so its destructor closes nothing and the handle
// has one owner throughout.
OpenFile::OpenFile(OpenFile&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE))
{
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept
{
    // Without this test, assigning an object to itself would close the handle it is meant to keep.
    if (this != &other) {
        close();
        owner_ = std::exchange(other.owner_, nullptr);
        handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
}

void OpenFile::close() noexcept
{
    // The handle is swapped out before the call, so a later close, such as the destructor's after
    // an explicit one, finds nothing to do.
    if (handle_ != INVALID_HANDLE_VALUE && owner_ != nullptr)
        owner_->close(std::exchange(handle_, INVALID_HANDLE_VALUE));
}

HANDLE OpenFile::release() noexcept
{
    // From here the caller must close the handle; the destructor sees an empty object.
    owner_ = nullptr;
    return std::exchange(handle_, INVALID_HANDLE_VALUE);
}

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Class numbers of the extended rename and disposition information, which
// older headers do not name.
constexpr FILE_INFO_BY_HANDLE_CLASS file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr FILE_INFO_BY_HANDLE_CLASS file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD rename_flag_replace_if_exists = 0x1;
constexpr DWORD rename_flag_posix_semantics = 0x2;
constexpr DWORD disposition_flag_delete = 0x1;
constexpr DWORD disposition_flag_posix_semantics = 0x2;
constexpr DWORD disposition_flag_ignore_readonly = 0x10;

OsError last_error()
{
    return ::GetLastError();
}

// The last error as "no such item" or as the failure it is.
template <class T>
OsResult<std::optional<T>> missing_or_failure()
{
    // Read once, before another call can replace the thread's last error. Callers test two levels:
    // code 3 gives a success holding an empty optional, while code 5 (access denied) gives an
    // error.
    const OsError error = last_error();
    if (is_not_found_code(error))
        return std::nullopt;
    return std::unexpected(error);
}

class WindowsFileSystem final : public FileSystem {
public:
    OsResult<std::optional<DWORD>> item_attributes(const std::wstring& path) override
    {
        // A path query reads the item's own attributes without following a
        // link at its last component, in one call: no handle to open and close.
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return missing_or_failure<DWORD>();
        return attributes;
    }

    OsResult<std::optional<DWORD>> directory_entry_attributes(const std::wstring& path) override
    {
        WIN32_FIND_DATAW data{};
        // Reads the entry from the parent directory without opening the item, so it can answer
        // where item_attributes is refused; attributes_of falls back to it for that reason.
        UniqueFind find(::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
        if (!find)
            return missing_or_failure<DWORD>();
        return data.dwFileAttributes;
    }

    OsResult<std::optional<OpenFile>> open_for_reading(const std::wstring& path) override
    {
        // Others may write to the file while it is open, which is why check_open_file limits its
        // read to one byte more than the expected size.
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return missing_or_failure<OpenFile>();
        return OpenFile(*this, file);
    }

    OsResult<OpenFile> open_pinned(const std::wstring& path) override
    {
        // Sharing only reads makes this open fail with a sharing violation if someone already
        // holds the file for writing, and blocks new writers and deleters until the handle closes.
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return std::unexpected(last_error());
        return OpenFile(*this, file);
    }

    OsResult<std::uint64_t> file_size(const OpenFile& file) override
    {
        // The standard information carries the size and nothing that needs
        // the volume looked up, which the full file information does.
        FILE_STANDARD_INFO info{};
        if (!::GetFileInformationByHandleEx(file.handle(), FileStandardInfo, &info, sizeof info))
            return std::unexpected(last_error());
        return static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
    }

    OsResult<std::size_t> read(const OpenFile& file, std::span<std::byte> buffer) override
    {
        DWORD count = 0;
        // ReadFile counts in 32 bits, so a larger buffer is cut to 4294967295 bytes. The caller
        // goes by the returned count and not by the buffer size.
        DWORD ask = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
        if (!::ReadFile(file.handle(), buffer.data(), ask, &count, nullptr)) {
            OsError error = last_error();
            // The end of the file, reported as a status by some layers, is 0 bytes.
            if (error == ERROR_HANDLE_EOF)
                return 0;
            return std::unexpected(error);
        }
        return count;
    }

    OsResult<OpenFile> create_new(const std::wstring& path) override
    {
        // CREATE_NEW fails if anything already has this name, so an existing file is never opened
        // or truncated here.
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return std::unexpected(last_error());
        return OpenFile(*this, file);
    }

    OsResult<std::size_t> write(const OpenFile& file, std::span<const std::byte> bytes) override
    {
        DWORD count = 0;
        // Capped as in read; a caller with bytes left over has to write again from the returned
        // count.
        DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
        if (!::WriteFile(file.handle(), bytes.data(), ask, &count, nullptr))
            return std::unexpected(last_error());
        return count;
    }

    OsResult<> flush(const OpenFile& file) override
    {
        if (!::FlushFileBuffers(file.handle()))
            return std::unexpected(last_error());
        return {};
    }

    OsResult<> move_replacing(const std::wstring& from, const std::wstring& to) override
    {
        // Copying is not among the flags, so a move to another volume fails instead of turning
        // into a copy.
        if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
            return std::unexpected(last_error());
        return {};
    }

    OsResult<OpenFile> open_for_rename(const std::wstring& path) override
    {
        // DELETE is the access a rename through the handle requires. Backup semantics lets the
        // call open directories too, and the reparse flag makes a link itself the thing renamed,
        // not its target.
        HANDLE file = ::CreateFileW(path.c_str(), DELETE, share_all, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return std::unexpected(last_error());
        return OpenFile(*this, file);
    }

    OsResult<> rename_by_handle(const OpenFile& file, const std::wstring& to) override
    {
        const std::size_t name_bytes = to.size() * sizeof(wchar_t);
        // The structure already has room for one character, so adding the whole name leaves space
        // for a zero terminator, which the zero-filled vector supplies. A 10-character name adds
        // 20 bytes.
        std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
        auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        // The extended form takes flags where the classic one has a boolean.
        *reinterpret_cast<DWORD*>(&info->ReplaceIfExists) = rename_flag_replace_if_exists | rename_flag_posix_semantics;
        info->RootDirectory = nullptr;
        // Counted in bytes, without the terminator.
        info->FileNameLength = static_cast<DWORD>(name_bytes);
        std::copy_n(to.data(), to.size(), info->FileName);
        if (!::SetFileInformationByHandle(file.handle(), file_rename_info_ex, info, static_cast<DWORD>(buffer.size())))
            return std::unexpected(last_error());
        return {};
    }

    OsResult<> delete_file(const std::wstring& path) override
    {
        if (!::DeleteFileW(path.c_str()))
            return std::unexpected(last_error());
        return {};
    }

    OsResult<> delete_by_handle(const std::wstring& path) override
    {
        UniqueFile file(::CreateFileW(path.c_str(), DELETE, share_all, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file)
            return std::unexpected(last_error());
        // The flags combine to 0x13. With POSIX semantics the name disappears once this handle
        // closes, even if others still have the file open.
        DWORD flags = disposition_flag_delete | disposition_flag_posix_semantics | disposition_flag_ignore_readonly;
        if (!::SetFileInformationByHandle(file.get(), file_disposition_info_ex, &flags, sizeof flags))
            return std::unexpected(last_error());
        return {};
    }

    OsResult<DirectoryCreation> create_directory(const std::wstring& path) override
    {
        if (::CreateDirectoryW(path.c_str(), nullptr))
            return DirectoryCreation::created;
        const OsError error = last_error();
        // Only a missing ancestor is a value here, and create_directory_tree answers it by
        // climbing one level. An item already at the path stays an error, which that caller
        // settles with is_directory.
        if (is_not_found_code(error))
            return DirectoryCreation::parent_missing;
        return std::unexpected(error);
    }

    bool is_directory(const std::wstring& path) override
    {
        DWORD attributes = ::GetFileAttributesW(path.c_str());
        // The failure value has every bit set, so the directory bit alone would make a missing
        // item look like a directory.
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }

    void close(HANDLE handle) noexcept override { ::CloseHandle(handle); }
};

}  // namespace

FileSystem& windows_file_system()
{
    // Built on first use and kept until the program ends, because each OpenFile holds a pointer to
    // it for closing.
    static WindowsFileSystem instance;
    return instance;
}

}  // namespace vellumary
