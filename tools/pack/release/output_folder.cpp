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
    if (!fd.valid()) {
        const int error = errno;
        return refusal(folder.native(), "cannot lock the output folder: " + os_error_text(error));
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EWOULDBLOCK) {
            if (waiting)
                waiting();
            while ((error = ::flock(fd.get(), LOCK_EX) != 0 ? errno : 0) == EINTR) {}
        }
        if (error != 0)
            return refusal(folder.native(), "cannot lock the output folder: " + os_error_text(error));
    }
    return FolderLock(std::move(fd), folder, calls);
}

Result<> FolderLock::flush() const
{
    if (calls_->flush(fd_.get()) != 0) {
        const int error = errno;
        return refusal(folder_.native(), "cannot flush the output folder: " + os_error_text(error));
    }
    return {};
}

}  // namespace vellumary::pack
