#pragma once

// Only the benchmark's instrumented copy times single file-system calls:
// this wrapper charges each call of the seam to its phase, so that no
// product expression has to carry a timer.

#ifdef VELLUMARY_PROFILE

#include "base/profile.hpp"
#include "cache/file_system.hpp"

#include <map>

namespace vellumary {

// Forwards every call to the wrapped file system, timed. Files it hands out
// are its own, so that their closing is timed too.
class TimedFileSystem final : public FileSystem {
public:
    explicit TimedFileSystem(FileSystem& inner) noexcept : inner_(inner) {}

    OsResult<std::optional<DWORD>> item_attributes(const std::wstring& path) override;
    OsResult<std::optional<DWORD>> directory_entry_attributes(const std::wstring& path) override;
    OsResult<std::optional<OpenFile>> open_for_reading(const std::wstring& path) override;
    OsResult<OpenFile> open_pinned(const std::wstring& path) override;
    OsResult<std::uint64_t> file_size(const OpenFile& file) override;
    OsResult<std::size_t> read(const OpenFile& file, std::span<std::byte> buffer) override;
    OsResult<OpenFile> create_new(const std::wstring& path) override;
    OsResult<std::size_t> write(const OpenFile& file, std::span<const std::byte> bytes) override;
    OsResult<> flush(const OpenFile& file) override;
    OsResult<> move_replacing(const std::wstring& from, const std::wstring& to) override;
    OsResult<OpenFile> open_for_rename(const std::wstring& path) override;
    OsResult<> rename_by_handle(const OpenFile& file, const std::wstring& to) override;
    OsResult<> delete_file(const std::wstring& path) override;
    OsResult<> delete_by_handle(const std::wstring& path) override;
    OsResult<DirectoryCreation> create_directory(const std::wstring& path) override;
    bool is_directory(const std::wstring& path) override;
    void close(HANDLE handle) noexcept override;

private:
    // Takes a file of the inner file system over; its close is charged to `phase`.
    OpenFile adopt(OpenFile file, profile::Phase phase);

    FileSystem& inner_;
    std::map<HANDLE, profile::Phase> close_phase_;
};

}  // namespace vellumary

#endif
