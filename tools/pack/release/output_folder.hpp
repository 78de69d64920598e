#pragma once

// The folder a release is placed in: what its file system allows there, the
// lock that lets one placing at a time touch it, and flushing its entries.

#include "pack/common/file_calls.hpp"
#include "pack/common/pack_error.hpp"
#include "pack/common/posix_file.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

namespace vellumary::pack {

// What the file system holding a folder allows, as the refusals before a
// placing need it.
struct FolderFacts {
    bool read_only_file_system = false;
    bool writable = true;  // for this process: create and remove entries
    std::uint64_t free_bytes = 0;
    std::uint64_t block_size = 4096;  // what a file's last, part-used block takes
    std::uint64_t free_entries = 0;   // files that can still be made; 0 when the file system does not count them
    bool counts_entries = false;
    std::size_t name_max = 255;   // bytes in one name
    std::size_t path_max = 4096;  // bytes in a path, its terminating NUL included
};

// The facts of folder, from statvfs, pathconf and access (which answers for
// this process, so root is told it may write where the mode bits say no).
[[nodiscard]] Result<FolderFacts> examine_folder(const std::filesystem::path& folder);

// A seam for the tests: the refusals ask this instead of the file system,
// since a read-only or full file system cannot always be made where tests run.
using FolderProbe = std::function<Result<FolderFacts>(const std::filesystem::path& folder)>;

// An exclusive lock on a folder, held until the object goes. Move-only.
class FolderLock {
public:
    // Locks folder, which must exist. When another process holds it, calls
    // waiting once, then waits for it. Flushes go through calls.
    [[nodiscard]] static Result<FolderLock> acquire(const std::filesystem::path& folder,
                                                    const std::function<void()>& waiting,
                                                    FileCalls& calls = system_file_calls());

    // Makes the entries made, renamed or removed in the folder so far durable.
    [[nodiscard]] Result<> flush() const;

    [[nodiscard]] const std::filesystem::path& folder() const noexcept { return folder_; }

private:
    FolderLock(UniqueFd fd, std::filesystem::path folder, FileCalls& calls) noexcept
        : fd_(std::move(fd)), folder_(std::move(folder)), calls_(&calls)
    {
    }

    UniqueFd fd_;  // the lock goes with the descriptor
    std::filesystem::path folder_;
    FileCalls* calls_;
};

}  // namespace vellumary::pack
