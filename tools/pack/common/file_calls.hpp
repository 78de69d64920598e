#pragma once

// The system calls that put a file on disk for good: create, write, flush,
// close, rename, remove. Every output of the tool is written, flushed,
// renamed and removed through this seam (StagedFile, rename_file and
// remove_file make the calls), so a test can pass them on and see their
// order: a flush dropped or moved changes no outcome on a running machine
// (after any signal the data reaches the disk anyway); only a power cut
// would show it.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <span>

namespace vellumary::pack {

// Each call is the POSIX call it names and answers as that does: -1 (or
// nonzero) with errno set on failure.
class FileCalls {
public:
    virtual ~FileCalls() = default;

    // open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode):
    // a file that did not exist, never one reached through a link.
    [[nodiscard]] virtual int create(const std::filesystem::path& path, unsigned mode) = 0;
    [[nodiscard]] virtual ssize_t write(int fd, std::span<const std::byte> bytes) = 0;
    // fsync, of a file or of a folder (its entries).
    [[nodiscard]] virtual int flush(int fd) = 0;
    [[nodiscard]] virtual int close(int fd) = 0;
    [[nodiscard]] virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // unlink
    [[nodiscard]] virtual int remove(const std::filesystem::path& path) = 0;
};

// The calls themselves.
[[nodiscard]] FileCalls& system_file_calls();

}  // namespace vellumary::pack
