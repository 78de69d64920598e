/*
 * Simulates a file system in memory with a flat map from normalised path to item, where a folder
 * is an item of its own and not a container. An operation turns its path into a key, logs itself
 * and runs the on_call hook, then gives way to an injected failure, and only after that looks at
 * or changes the map. Handle-based calls get the key from the handle table and look the item up
 * again, so they see what a hook or another call has just changed. Closing and the plain folder
 * check leave out the hook and the injection.
 */
#include "fake_file_system.hpp"

#include "base/utf.hpp"
#include "cache/cache_path.hpp"

#include <algorithm>
#include <cwctype>
#include <iterator>

namespace vellumary::testing {
namespace {

// An injected code as the real file system reports it: the not-found codes
// as "no such item", anything else as the failure.
template <class T>
OsResult<std::optional<T>> missing_or_failure(OsError code)
{
    if (is_not_found_code(code))
        return std::nullopt;
    return std::unexpected(code);
}

}  // namespace

std::string_view operation_name(FsOperation operation)
{
    // Indexed by the enumerator's value, so the order must follow FsOperation. The assertion
    // catches a missing or extra name, but not two names swapped.
    static constexpr std::string_view names[] = {
        "attributes", "find",  "open", "open-pinned",     "size",   "read",   "create",           "write",
        "flush",      "close", "move", "open-for-rename", "rename", "delete", "delete-by-handle", "mkdir",
    };
    static_assert(std::size(names) == static_cast<std::size_t>(FsOperation::mkdir) + 1);
    return names[static_cast<std::size_t>(operation)];
}

FakeFileSystem::FakeFileSystem()
{
    // The root is stored without its slash because key drops trailing ones: "C:\" becomes "c:".
    // Without this item nothing could be created directly on the drive until a test had added
    // something there.
    items_[L"c:"] = Item{true, 0, {}};
}

// Gives the one spelling under which an item is stored and looked up: "\\?\C:/Data/A.txt" becomes
// "c:\data\a.txt". Applying it to a finished key changes nothing, so callers may pass either a
// path or a key.
std::wstring FakeFileSystem::key(const std::wstring& path)
{
    std::wstring k = path;
    // The prefix is tested before slashes are converted, so it is recognised only when written
    // with backslashes.
    if (k.starts_with(L"\\\\?\\"))
        k = k.substr(4);
    std::replace(k.begin(), k.end(), L'/', L'\\');
    // The size check leaves a path made of slashes alone as a single one instead of emptying it;
    // an empty key is what failures_ uses for "any path".
    while (k.size() > 1 && k.back() == L'\\')
        k.pop_back();
    for (wchar_t& c : k)
        c = static_cast<wchar_t>(std::towlower(c));
    return k;
}

void FakeFileSystem::add_directory(const std::wstring& path)
{
    std::wstring k = key(path);
    // Walks up from the folder itself until there is no parent or an empty one. try_emplace leaves
    // existing items alone, so adding something below a folder link does not turn the link into a
    // plain folder.
    for (std::optional<std::wstring> p = k; p && !p->empty(); p = parent_path(*p))
        items_.try_emplace(key(*p), Item{true, 0, {}});
}

void FakeFileSystem::add_file(const std::wstring& path, std::vector<std::byte> bytes)
{
    std::wstring k = key(path);
    // The path must have a parent, since the result is dereferenced unchecked. An item already
    // stored under the key is replaced.
    add_directory(*parent_path(k));
    items_[k] = Item{false, 0, std::move(bytes)};
}

void FakeFileSystem::add_link(const std::wstring& path, bool directory)
{
    std::wstring k = key(path);
    add_directory(*parent_path(k));
    items_[k] = Item{directory, FILE_ATTRIBUTE_REPARSE_POINT, {}};
}

const FakeFileSystem::Item* FakeFileSystem::find(const std::wstring& path) const
{
    auto it = items_.find(key(path));
    return it == items_.end() ? nullptr : &it->second;
}

// Returns keys, not the paths as first given, in the map's sorted order. A link added with
// directory false is listed as well.
std::vector<std::wstring> FakeFileSystem::files() const
{
    std::vector<std::wstring> out;
    for (const auto& [k, item] : items_) {
        if (!item.directory)
            out.push_back(k);
    }
    return out;
}

void FakeFileSystem::fail(FsOperation operation, const std::wstring& path, OsError code)
{
    // Stays in force for every later matching call; a second call for the same operation and path
    // replaces the code.
    failures_[{operation, path.empty() ? L"" : key(path)}] = code;
}

std::size_t FakeFileSystem::count(FsOperation operation) const
{
    // The trailing space keeps "open" from also counting "open-pinned" and "open-for-rename", and
    // "delete" from counting "delete-by-handle".
    const std::string prefix = std::string(operation_name(operation)) + " ";
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
}

std::optional<OsError> FakeFileSystem::injected(FsOperation operation, const std::wstring& k)
{
    // A failure set for this very path wins over the one set for any path.
    if (auto it = failures_.find({operation, k}); it != failures_.end())
        return it->second;
    if (auto it = failures_.find({operation, L""}); it != failures_.end())
        return it->second;
    return std::nullopt;
}

// Runs before the caller looks for an injected failure or an item, so on_call can still add a
// failure or change an item and affect the same call.
void FakeFileSystem::note(FsOperation operation, const std::wstring& k)
{
    log.push_back(std::string(operation_name(operation)) + " " + wide_to_utf8_lossy(k));
    if (on_call)
        on_call(operation, k);
}

// Tells the two not-found codes apart by the direct parent: with c:\a absent, c:\a\x gives "path
// not found"; with c:\a present, it gives "file not found".
OsError FakeFileSystem::missing_code(const std::wstring& k) const
{
    auto parent = parent_path(k);
    if (parent && !parent->empty() && items_.count(key(*parent)) == 0)
        return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

HANDLE FakeFileSystem::open(const std::wstring& k)
{
    // The handle is a plain number and points to nothing. Numbers are not reused, so a second
    // close of the same handle is noticed instead of hitting a newer one.
    std::intptr_t id = next_handle_++;
    handles_[id] = Open{k, 0};
    return reinterpret_cast<HANDLE>(id);
}

OsResult<std::optional<DWORD>> FakeFileSystem::attributes(FsOperation operation, const std::wstring& path)
{
    std::wstring k = key(path);
    note(operation, k);
    if (auto code = injected(operation, k))
        return missing_or_failure<DWORD>(*code);
    auto it = items_.find(k);
    if (it == items_.end())
        return std::nullopt;
    // A folder link therefore reports both the directory and the reparse point bits.
    return (it->second.directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE) | it->second.extra_attributes;
}

OsResult<std::optional<DWORD>> FakeFileSystem::item_attributes(const std::wstring& path)
{
    return attributes(FsOperation::attributes, path);
}

OsResult<std::optional<DWORD>> FakeFileSystem::directory_entry_attributes(const std::wstring& path)
{
    return attributes(FsOperation::find, path);
}

OsResult<std::optional<OpenFile>> FakeFileSystem::open_for_reading(const std::wstring& path)
{
    std::wstring k = key(path);
    note(FsOperation::open, k);
    if (auto code = injected(FsOperation::open, k))
        return missing_or_failure<OpenFile>(*code);
    auto it = items_.find(k);
    if (it == items_.end())
        return std::nullopt;
    if (it->second.directory)
        return std::unexpected(OsError{ERROR_ACCESS_DENIED});
    return OpenFile(*this, open(k));
}

OsResult<OpenFile> FakeFileSystem::open_pinned(const std::wstring& path)
{
    std::wstring k = key(path);
    note(FsOperation::open_pinned, k);
    // Unlike open_for_reading, absence is an error here, so an injected not-found code is passed
    // on unchanged.
    if (auto code = injected(FsOperation::open_pinned, k))
        return std::unexpected(*code);
    auto it = items_.find(k);
    if (it == items_.end())
        return std::unexpected(missing_code(k));
    if (it->second.directory)
        return std::unexpected(OsError{ERROR_ACCESS_DENIED});
    return OpenFile(*this, open(k));
}

OsResult<std::uint64_t> FakeFileSystem::file_size(const OpenFile& file)
{
    // Throws std::out_of_range for a handle that is not open, as do the other calls that take an
    // OpenFile.
    const Open& o = handles_.at(reinterpret_cast<std::intptr_t>(file.handle()));
    note(FsOperation::size, o.key);
    if (auto code = injected(FsOperation::size, o.key))
        return std::unexpected(*code);
    // The size is taken before the hook runs, so the caller gets the old size even if after_size
    // changes the file.
    std::uint64_t size = items_.at(o.key).bytes.size();
    if (after_size)
        after_size(o.key);
    return size;
}

OsResult<std::size_t> FakeFileSystem::read(const OpenFile& file, std::span<std::byte> buffer)
{
    Open& o = handles_.at(reinterpret_cast<std::intptr_t>(file.handle()));
    note(FsOperation::read, o.key);
    if (auto code = injected(FsOperation::read, o.key))
        return std::unexpected(*code);
    const auto& bytes = items_.at(o.key).bytes;
    // Reads what is left, up to the buffer: with 10 bytes, position 8 and a buffer of 4, count is
    // 2, and the next call returns 0 for the end of the file. The inner min keeps the unsigned
    // subtraction from wrapping.
    std::size_t count = std::min(buffer.size(), bytes.size() - std::min(o.position, bytes.size()));
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(o.position), count, buffer.begin());
    o.position += count;
    return count;
}

OsResult<OpenFile> FakeFileSystem::create_new(const std::wstring& path)
{
    std::wstring k = key(path);
    note(FsOperation::create, k);
    if (auto code = injected(FsOperation::create, k))
        return std::unexpected(*code);
    if (items_.count(k) != 0)
        return std::unexpected(OsError{ERROR_FILE_EXISTS});
    auto parent = parent_path(k);
    if (!parent || !is_directory(*parent))
        return std::unexpected(OsError{ERROR_PATH_NOT_FOUND});
    items_[k] = Item{false, 0, {}};
    return OpenFile(*this, open(k));
}

OsResult<std::size_t> FakeFileSystem::write(const OpenFile& file, std::span<const std::byte> bytes)
{
    Open& o = handles_.at(reinterpret_cast<std::intptr_t>(file.handle()));
    note(FsOperation::write, o.key);
    if (auto code = injected(FsOperation::write, o.key))
        return std::unexpected(*code);
    auto& content = items_.at(o.key).bytes;
    std::size_t count = std::min(bytes.size(), write_piece);
    if (disk_full_after) {
        // The limit applies to each file, not to the whole disk. With a limit of 10 and 8 bytes
        // present, a write of 5 takes 2 and the next one fails; checking first also keeps the
        // subtraction below from wrapping.
        if (content.size() >= *disk_full_after)
            return std::unexpected(OsError{ERROR_DISK_FULL});
        count = std::min(count, *disk_full_after - content.size());
    }
    // Data goes to the end of the file whatever the handle's position is.
    content.insert(content.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    o.position += count;
    return count;
}

OsResult<> FakeFileSystem::flush(const OpenFile& file)
{
    const Open& o = handles_.at(reinterpret_cast<std::intptr_t>(file.handle()));
    note(FsOperation::flush, o.key);
    if (auto code = injected(FsOperation::flush, o.key))
        return std::unexpected(*code);
    return {};
}

void FakeFileSystem::close(HANDLE file) noexcept
{
    // Looked up with find, not at, because an exception must not leave a noexcept function; an
    // unknown handle is logged instead.
    auto it = handles_.find(reinterpret_cast<std::intptr_t>(file));
    if (it == handles_.end()) {
        log.push_back("close of an unknown handle");
        return;
    }
    log.push_back(std::string(operation_name(FsOperation::close)) + " " + wide_to_utf8_lossy(it->second.key));
    handles_.erase(it);
}

OsResult<> FakeFileSystem::move_replacing(const std::wstring& from, const std::wstring& to)
{
    std::wstring f = key(from), t = key(to);
    note(FsOperation::move, f);
    if (auto code = injected(FsOperation::move, f))
        return std::unexpected(*code);
    // Counted per open handle, and before the target is checked, so a move refused because the
    // target is a folder counts too.
    for (const auto& [id, o] : handles_) {
        if (o.key == f)
            ++moves_of_open_files;
    }
    if (auto it = items_.find(t); it != items_.end() && it->second.directory)
        return std::unexpected(OsError{ERROR_ACCESS_DENIED});
    items_[t] = items_.at(f);
    items_.erase(f);
    return {};
}

OsResult<OpenFile> FakeFileSystem::open_for_rename(const std::wstring& path)
{
    std::wstring k = key(path);
    note(FsOperation::open_for_rename, k);
    if (auto code = injected(FsOperation::open_for_rename, k))
        return std::unexpected(*code);
    // Folders are accepted here, unlike in the two calls that open a file for its content.
    if (items_.count(k) == 0)
        return std::unexpected(missing_code(k));
    return OpenFile(*this, open(k));
}

OsResult<> FakeFileSystem::rename_by_handle(const OpenFile& file, const std::wstring& to)
{
    const Open& o = handles_.at(reinterpret_cast<std::intptr_t>(file.handle()));
    note(FsOperation::rename, o.key);
    if (auto code = injected(FsOperation::rename, o.key))
        return std::unexpected(*code);
    std::wstring t = key(to);
    // An item already at the target is replaced. The handle keeps its old key, so its close is
    // logged under the former path.
    items_[t] = items_.at(o.key);
    items_.erase(o.key);
    return {};
}

OsResult<> FakeFileSystem::delete_file(const std::wstring& path)
{
    std::wstring k = key(path);
    note(FsOperation::delete_file, k);
    if (auto code = injected(FsOperation::delete_file, k))
        return std::unexpected(*code);
    if (items_.erase(k) == 0)
        return std::unexpected(missing_code(k));
    return {};
}

OsResult<> FakeFileSystem::delete_by_handle(const std::wstring& path)
{
    std::wstring k = key(path);
    note(FsOperation::delete_by_handle, k);
    if (auto code = injected(FsOperation::delete_by_handle, k))
        return std::unexpected(*code);
    if (items_.erase(k) == 0)
        return std::unexpected(missing_code(k));
    return {};
}

OsResult<DirectoryCreation> FakeFileSystem::create_directory(const std::wstring& path)
{
    std::wstring k = key(path);
    note(FsOperation::mkdir, k);
    if (auto code = injected(FsOperation::mkdir, k)) {
        // A missing parent is an outcome of its own and not an error, whether injected or found
        // below.
        if (is_not_found_code(*code))
            return DirectoryCreation::parent_missing;
        return std::unexpected(*code);
    }
    if (items_.count(k) != 0)
        return std::unexpected(OsError{ERROR_ALREADY_EXISTS});
    auto parent = parent_path(k);
    if (!parent || !is_directory(*parent))
        return DirectoryCreation::parent_missing;
    items_[k] = Item{true, 0, {}};
    return DirectoryCreation::created;
}

// Logs nothing, so the parent checks in create_new and create_directory do not show up in the log
// or the counts.
bool FakeFileSystem::is_directory(const std::wstring& path)
{
    auto it = items_.find(key(path));
    return it != items_.end() && it->second.directory;
}

}  // namespace vellumary::testing
