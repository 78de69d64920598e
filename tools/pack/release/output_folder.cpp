#include "pack/release/output_folder.hpp"

#include "pack/common/messages.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace vellumary::pack {
namespace {

// pathconf's answer, or fallback when the file system sets no limit.
std::size_t limit_of(const std::filesystem::path& folder, int name, long fallback)
{
    errno = 0;
    const long value = ::pathconf(folder.c_str(), name);
    return static_cast<std::size_t>(value > 0 ? value : fallback);
}

}  // namespace

Result<FolderFacts> examine_folder(const std::filesystem::path& folder)
{
    struct statvfs system {};
    if (::statvfs(folder.c_str(), &system) != 0) {
        const int error = errno;
        return refusal(folder.native(), std::string(messages::output_folder_cannot_examine) + os_error_text(error));
    }
    FolderFacts facts;
    facts.read_only_file_system = (system.f_flag & ST_RDONLY) != 0;
    facts.writable = ::access(folder.c_str(), W_OK | X_OK) == 0;
    facts.free_bytes = static_cast<std::uint64_t>(system.f_bavail) * system.f_frsize;
    facts.block_size = system.f_frsize;
    facts.counts_entries = system.f_files != 0;
    facts.free_entries = system.f_favail;
    facts.name_max = limit_of(folder, _PC_NAME_MAX, NAME_MAX);
    facts.path_max = limit_of(folder, _PC_PATH_MAX, PATH_MAX);
    return facts;
}

Result<FolderLock> FolderLock::acquire(const std::filesystem::path& folder, const std::function<void()>& waiting,
                                       FileCalls& calls)
{
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        return refusal(folder.native(), std::string(messages::output_folder_cannot_lock) + os_error_text(error));
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EWOULDBLOCK) {
            if (waiting)
                waiting();
            while ((error = ::flock(fd.get(), LOCK_EX) != 0 ? errno : 0) == EINTR) {}
        }
        if (error != 0)
            return refusal(folder.native(), std::string(messages::output_folder_cannot_lock) + os_error_text(error));
    }
    return FolderLock(std::move(fd), folder, calls);
}

Result<> FolderLock::flush() const
{
    if (calls_->flush(fd_.get()) != 0) {
        const int error = errno;
        return refusal(folder_.native(),
                       std::string(messages::output_folder_cannot_flush) + ": " + os_error_text(error));
    }
    return {};
}

}  // namespace vellumary::pack
