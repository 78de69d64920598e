/*
 * Locks a folder through a descriptor opened on the folder itself, and flushes it through the same
 * descriptor.
 */
#include "pack/release/output_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vellumary::pack {

Result<FolderLock> FolderLock::acquire(const std::filesystem::path& folder, const std::function<void()>& waiting,
                                       FileCalls& calls)
{
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int error = fd.valid() ? 0 : errno;
    // Tries without blocking first, so waiting is called only when the lock is held elsewhere;
    // another error skips the wait and is refused below.
    if (error == 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && (error = errno) == EWOULDBLOCK) {
        if (waiting)
            waiting();
        // A signal can interrupt the wait, so EINTR tries again.
        while ((error = ::flock(fd.get(), LOCK_EX) != 0 ? errno : 0) == EINTR) {}
    }
    if (error != 0)
        return refusal(folder.native(), cannot("lock the output folder", error));
    return FolderLock(std::move(fd), folder, calls);
}

Result<> FolderLock::flush() const
{
    if (calls_->flush(fd_.get()) != 0) {
        const int error = errno;
        return refusal(folder_.native(), cannot("flush the output folder", error));
    }
    return {};
}

}  // namespace vellumary::pack
