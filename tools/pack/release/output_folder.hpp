#pragma once

// The folder a release is placed in: the lock that lets one placing at a
// time touch it, and flushing its entries.

#include "pack/common/pack_error.hpp"
#include "pack/common/posix_file.hpp"

#include <filesystem>
#include <functional>
#include <utility>

namespace vellumary::pack {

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
