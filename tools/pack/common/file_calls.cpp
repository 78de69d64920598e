/*
 * Forwards each file operation straight to its POSIX call, with no retry, so callers must handle
 * short writes and interrupted calls themselves.
 */
#include "pack/common/file_calls.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace vellumary::pack {
namespace {

class SystemFileCalls final : public FileCalls {
public:
    int create(const std::filesystem::path& path, unsigned mode) override
    {
        // O_EXCL makes an existing name fail with EEXIST instead of being overwritten.
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    }
    ssize_t write(int fd, std::span<const std::byte> bytes) override { return ::write(fd, bytes.data(), bytes.size()); }
    int flush(int fd) override { return ::fsync(fd); }
    int close(int fd) override { return ::close(fd); }
    int rename(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        return ::rename(from.c_str(), to.c_str());
    }
    int remove(const std::filesystem::path& path) override { return ::unlink(path.c_str()); }
};

}  // namespace

FileCalls& system_file_calls()
{
    // Built on the first call and kept until the program exits, so callers may hold the reference.
    static SystemFileCalls calls;
    return calls;
}

}  // namespace vellumary::pack
