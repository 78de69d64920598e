#include "pack/common/posix_file.hpp"

#include "pack/common/messages.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace vellumary::pack {
namespace {

std::unexpected<Failure> os_refusal(const std::filesystem::path& subject, std::string_view action, int error)
{
    return refusal(subject.native(), std::string(action) + ": " + os_error_text(error));
}

// Reads until count bytes have arrived or the file ends; returns how many arrived.
Result<std::size_t> read_fully(int fd, std::byte* data, std::size_t count, std::string_view subject)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, data + done, count - done);
        if (got < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            return refusal(subject, std::string(messages::file_cannot_read) + ": " + os_error_text(error));
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

Result<> write_fully(FileCalls& calls, int fd, std::span<const std::byte> bytes, const std::filesystem::path& subject)
{
    while (!bytes.empty()) {
        const ssize_t put = calls.write(fd, bytes);
        if (put < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            return os_refusal(subject, messages::output_cannot_write, error);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return {};
}

}  // namespace

std::string os_error_text(int error)
{
    return std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")";
}

void FdTraits::close(pointer fd) noexcept
{
    ::close(fd);
}

namespace {

// A file of the package folder opened for reading. O_NOFOLLOW: the scan saw
// a regular file here; a link put in its place since must not be followed out
// of the package folder.
Result<UniqueFd> open_package_file(const std::filesystem::path& location, std::string_view subject)
{
    UniqueFd fd(::open(location.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        if (error == ELOOP)
            return refusal(subject, messages::item_is_link);
        return refusal(subject, std::string(messages::file_cannot_open) + ": " + os_error_text(error));
    }
    return fd;
}

}  // namespace

Result<std::vector<std::byte>> read_package_file(const std::filesystem::path& location, std::uint64_t expected_size,
                                                 std::string_view subject)
{
    UniqueFd fd = VELLUMARY_TRY(open_package_file(location, subject));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        const int error = errno;
        return refusal(subject, std::string(messages::item_cannot_examine) + os_error_text(error));
    }
    if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) != expected_size)
        return refusal(subject, messages::file_changed_while_read);

    // One byte more than expected shows a file that grew after the fstat.
    std::vector<std::byte> bytes(static_cast<std::size_t>(expected_size) + 1);
    const std::size_t got = VELLUMARY_TRY(read_fully(fd.get(), bytes.data(), bytes.size(), subject));
    if (got != expected_size)
        return refusal(subject, messages::file_changed_while_read);
    bytes.resize(got);
    return bytes;
}

Result<std::vector<std::byte>> read_file_part(const std::filesystem::path& location, std::uint64_t offset,
                                              std::size_t count, std::string_view subject)
{
    UniqueFd fd = VELLUMARY_TRY(open_package_file(location, subject));
    if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        const int error = errno;
        return refusal(subject, std::string(messages::file_cannot_read) + ": " + os_error_text(error));
    }
    std::vector<std::byte> bytes(count);
    bytes.resize(VELLUMARY_TRY(read_fully(fd.get(), bytes.data(), bytes.size(), subject)));
    return bytes;
}

std::expected<std::vector<std::string>, std::error_code> sorted_folder_names(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    std::vector<std::string> names;
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error))
        names.push_back(it->path().filename().native());
    if (error)
        return std::unexpected(error);
    std::ranges::sort(names);
    return names;
}

Result<std::vector<std::byte>> read_whole_file(const std::filesystem::path& location)
{
    UniqueFd fd(::open(location.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        return os_refusal(location, messages::file_cannot_open, error);
    }
    std::vector<std::byte> bytes;
    std::byte chunk[4096];
    for (;;) {
        const std::size_t got = VELLUMARY_TRY(read_fully(fd.get(), chunk, sizeof chunk, location.native()));
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < sizeof chunk)
            return bytes;
    }
}

Result<std::string> read_text_file(const std::filesystem::path& location)
{
    const std::vector<std::byte> bytes = VELLUMARY_TRY(read_whole_file(location));
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Result<StagedFile> StagedFile::write(const std::filesystem::path& target, std::span<const std::byte> bytes)
{
    // The process id keeps two builds writing beside one target apart.
    std::filesystem::path temporary = target;
    temporary += ".tmp-" + std::to_string(::getpid());
    return write(target, bytes, temporary);
}

Result<StagedFile> StagedFile::write(const std::filesystem::path& target, std::span<const std::byte> bytes,
                                     const std::filesystem::path& temporary, unsigned mode, FileCalls& calls)
{
    const std::filesystem::path folder = target.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return refusal(folder.native(), std::string(messages::output_folder_cannot_create) + error.message());
    }

    // A leftover of a crashed run with the same temporary name goes first; O_EXCL
    // then guarantees the file written is the one created here.
    ::unlink(temporary.c_str());
    UniqueFd fd(calls.create(temporary, mode));
    if (!fd.valid()) {
        const int error = errno;
        return os_refusal(temporary, messages::output_cannot_create, error);
    }
    // From here on the temporary belongs to the object and is removed with it.
    StagedFile staged(temporary, target);
    VELLUMARY_CHECK(write_fully(calls, fd.get(), bytes, temporary));
    if (calls.flush(fd.get()) != 0) {
        const int error = errno;
        return os_refusal(temporary, messages::output_cannot_flush, error);
    }
    if (calls.close(fd.release()) != 0) {
        const int error = errno;
        return os_refusal(temporary, messages::output_cannot_close, error);
    }
    return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : temporary_(std::exchange(other.temporary_, {})), target_(std::move(other.target_))
{
}

StagedFile::~StagedFile()
{
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
}

Result<> StagedFile::commit()
{
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        return os_refusal(target_, messages::output_cannot_rename, error);
    }
    temporary_.clear();
    return {};
}

}  // namespace vellumary::pack
