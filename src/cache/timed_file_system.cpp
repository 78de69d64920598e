/*
 * Wraps an inner file system so that calls are forwarded unchanged while a Scope on the stack
 * charges their time to a phase; the two deletes are forwarded without one. Files the inner system
 * opens pass through adopt, which makes this object their owner and notes in close_phase_ what
 * their closing will be charged to, until close uses the note up. Calls on an open file go the
 * other way: Borrowed shows the inner system the same handle under its own ownership for just that
 * call.
 */
#ifdef VELLUMARY_PROFILE

#include "cache/timed_file_system.hpp"

#include <utility>

namespace vellumary {
namespace {

using profile::Phase;
using profile::Scope;

// Lends a handle to the inner file system for one call without giving it
// ownership: the borrowed file releases the handle instead of closing it.
class Borrowed {
public:
    // For the lifetime of this object two OpenFiles hold the same handle, the caller's and file_,
    // so only one of them may ever close it.
    Borrowed(FileSystem& inner, const OpenFile& file) : file_(inner, file.handle()) {}
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    // The body runs before file_ is destroyed; without the release, that destruction would close a
    // handle the caller still uses.
    ~Borrowed() { (void)file_.release(); }
    const OpenFile& get() const noexcept { return file_; }

private:
    OpenFile file_;
};

}  // namespace

OpenFile TimedFileSystem::adopt(OpenFile file, Phase phase)
{
    // Released first, so that the inner file no longer closes the handle when the parameter goes
    // away.
    HANDLE handle = file.release();
    close_phase_[handle] = phase;
    return OpenFile(*this, handle);
}

OsResult<std::optional<DWORD>> TimedFileSystem::item_attributes(const std::wstring& path)
{
    const Scope timed(Phase::link_check);
    return inner_.item_attributes(path);
}

OsResult<std::optional<DWORD>> TimedFileSystem::directory_entry_attributes(const std::wstring& path)
{
    const Scope timed(Phase::link_check);
    return inner_.directory_entry_attributes(path);
}

OsResult<std::optional<OpenFile>> TimedFileSystem::open_for_reading(const std::wstring& path)
{
    const Scope timed(Phase::cache_open);
    OsResult<std::optional<OpenFile>> opened = inner_.open_for_reading(path);
    // Both layers must hold: a failed call has no optional, and a successful one may still carry
    // no file.
    if (opened && *opened)
        **opened = adopt(std::move(**opened), Phase::cache_open);
    return opened;
}

OsResult<OpenFile> TimedFileSystem::open_pinned(const std::wstring& path)
{
    const Scope timed(Phase::installer_recheck);
    OsResult<OpenFile> opened = inner_.open_pinned(path);
    if (opened)
        *opened = adopt(std::move(*opened), Phase::installer_recheck);
    return opened;
}

OsResult<std::uint64_t> TimedFileSystem::file_size(const OpenFile& file)
{
    const Scope timed(Phase::cache_size);
    // The temporary Borrowed lives to the end of the full expression, so the handle is given back
    // only after the inner call has returned.
    return inner_.file_size(Borrowed(inner_, file).get());
}

OsResult<std::size_t> TimedFileSystem::read(const OpenFile& file, std::span<std::byte> buffer)
{
    // The phase follows the call, not the file: reading a file from open_pinned also counts as
    // cache_read, though its close counts as installer_recheck.
    const Scope timed(Phase::cache_read);
    return inner_.read(Borrowed(inner_, file).get(), buffer);
}

OsResult<OpenFile> TimedFileSystem::create_new(const std::wstring& path)
{
    const Scope timed(Phase::temp_create);
    OsResult<OpenFile> created = inner_.create_new(path);
    if (created)
        *created = adopt(std::move(*created), Phase::other);
    return created;
}

OsResult<std::size_t> TimedFileSystem::write(const OpenFile& file, std::span<const std::byte> bytes)
{
    const Scope timed(Phase::write);
    return inner_.write(Borrowed(inner_, file).get(), bytes);
}

OsResult<> TimedFileSystem::flush(const OpenFile& file)
{
    const Scope timed(Phase::flush);
    return inner_.flush(Borrowed(inner_, file).get());
}

OsResult<> TimedFileSystem::move_replacing(const std::wstring& from, const std::wstring& to)
{
    const Scope timed(Phase::rename);
    return inner_.move_replacing(from, to);
}

OsResult<OpenFile> TimedFileSystem::open_for_rename(const std::wstring& path)
{
    // Shares its phase with move_replacing and rename_by_handle, so a rename that falls back to a
    // handle adds up in one place, the handle's close included.
    const Scope timed(Phase::rename);
    OsResult<OpenFile> opened = inner_.open_for_rename(path);
    if (opened)
        *opened = adopt(std::move(*opened), Phase::rename);
    return opened;
}

OsResult<> TimedFileSystem::rename_by_handle(const OpenFile& file, const std::wstring& to)
{
    const Scope timed(Phase::rename);
    return inner_.rename_by_handle(Borrowed(inner_, file).get(), to);
}

OsResult<> TimedFileSystem::delete_file(const std::wstring& path)
{
    return inner_.delete_file(path);
}

OsResult<> TimedFileSystem::delete_by_handle(const std::wstring& path)
{
    return inner_.delete_by_handle(path);
}

OsResult<DirectoryCreation> TimedFileSystem::create_directory(const std::wstring& path)
{
    const Scope timed(Phase::directory);
    return inner_.create_directory(path);
}

bool TimedFileSystem::is_directory(const std::wstring& path)
{
    const Scope timed(Phase::directory);
    return inner_.is_directory(path);
}

void TimedFileSystem::close(HANDLE handle) noexcept
{
    Phase phase = Phase::other;
    if (auto found = close_phase_.find(handle); found != close_phase_.end()) {
        phase = found->second;
        // Erased before the inner close, since the system may hand the same handle value out again
        // once it is closed.
        close_phase_.erase(found);
    }
    const Scope timed(phase);
    inner_.close(handle);
}

}  // namespace vellumary

#endif
