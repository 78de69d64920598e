/*
 * Reads, examines, hashes, walks and writes files, turning each failed system call into a refusal
 * that names the path or the caller's subject. Reading goes through open_regular, which lets only
 * regular files past, and then read_up_to. Writing goes through StagedFile: write fills, flushes
 * and closes a temporary file, and commit renames it over the target, which keeps its old content
 * until then. Changes made for a staged file go through FileCalls, apart from creating the output
 * folder, and the object keeps a pointer to those calls, so they must outlive it.
 */
#include "pack/common/posix_file.hpp"

#include "pack/common/sha256.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

// Nothing when a system call's answer says it succeeded; else the refusal,
// naming subject, with the errno the call left, read before anything can
// change it.
Result<> succeeded(long answer, std::string_view subject, std::string_view action)
{
    if (answer >= 0)
        return {};
    const int error = errno;
    return refusal(subject, cannot(action, error));
}

// A link shows up here only when the mode comes from lstat; stat reports what the link leads to.
ItemKind kind_of(mode_t mode) noexcept
{
    if (S_ISREG(mode))
        return ItemKind::regular;
    if (S_ISDIR(mode))
        return ItemKind::folder;
    if (S_ISLNK(mode))
        return ItemKind::link;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return ItemKind::device;
    if (S_ISFIFO(mode))
        return ItemKind::fifo;
    if (S_ISSOCK(mode))
        return ItemKind::socket;
    return ItemKind::other;
}

std::string nanoseconds(const struct timespec& time)
{
    return std::to_string(static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_nsec);
}

// Opens the regular file at location for reading. O_NONBLOCK: a FIFO put
// where a file was must not hang the tool; fstat then turns it away.
Result<UniqueFd> open_regular(const fs::path& location, Links links, std::string_view subject)
{
    // O_NOFOLLOW concerns the last part of the path only; links among the folders above it are
    // still followed.
    const int no_link = links == Links::kept ? O_NOFOLLOW : 0;
    UniqueFd fd(::open(location.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | no_link));
    if (!fd.valid()) {
        const int error = errno;
        // When links are followed, ELOOP means a chain of links that is too long or circular, so
        // it gets the general message.
        if (error == ELOOP && links == Links::kept)
            return refusal(subject, "is a symbolic link, which is not followed here");
        return refusal(subject, cannot("open", error));
    }
    // Examines the open descriptor, not the path, so the file checked is the one that will be read
    // even if the name is given to another file meanwhile.
    struct stat status = {};
    VELLUMARY_CHECK(succeeded(::fstat(fd.get(), &status), subject, "examine"));
    if (!S_ISREG(status.st_mode))
        return refusal(subject, "is not a regular file");
    return fd;
}

// Up to count bytes from fd's position on, fewer where the file ends: the
// one read loop, so an interrupted read is retried in one place.
Result<std::vector<std::byte>> read_up_to(int fd, std::size_t count, std::string_view subject)
{
    std::vector<std::byte> bytes;
    while (bytes.size() < count) {
        const std::size_t done = bytes.size();
        // The buffer grows with what has arrived: room for 64 KiB, then as much again as is
        // already there, never past count. A count of SIZE_MAX therefore means "to the end"
        // without reserving that much.
        bytes.resize(done + std::min(count - done, std::max<std::size_t>(done, 64 * 1024)));
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        // Saved before the resize below, since later library calls may change errno.
        const int error = got < 0 ? errno : 0;
        // Cuts off the part that read did not fill; after an error, that is the whole piece just
        // added.
        bytes.resize(done + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (error == EINTR)
            continue;
        if (error != 0)
            return refusal(subject, cannot("read", error));
        if (got == 0)
            break;
    }
    return bytes;
}

Result<> write_fully(FileCalls& calls, int fd, std::span<const std::byte> bytes, const fs::path& subject)
{
    while (!bytes.empty()) {
        const ssize_t put = calls.write(fd, bytes);
        const int error = put < 0 ? errno : 0;
        if (error == EINTR)
            continue;
        if (error != 0)
            return refusal(subject.native(), cannot("write", error));
        // Nothing taken and no error: errno holds whatever an earlier call
        // left, and asking again could go on for ever.
        if (put == 0)
            return refusal(subject.native(), "cannot write: the system took no more bytes and named no error");
        // A write may take only part of the bytes; the next round goes on with the rest.
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return {};
}

// Visits what lies below folder, depth first. The names are collected before anything is visited,
// so no folder stays open during the recursion. If the listing breaks off, the names found so far
// are dropped and the visitor's unreadable decides whether the walk goes on.
Result<> walk_below(const fs::path& folder, const std::string& prefix, const TreeVisitor& visitor)
{
    std::error_code error;
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
        names.push_back(it->path().filename().native());
    if (error) {
        // Takes off the prefix's closing slash: "a/b/" is reported as "a/b", and the top folder as
        // an empty path.
        const std::string path = prefix.empty() ? prefix : prefix.substr(0, prefix.size() - 1);
        return visitor.unreadable(path, refusal(folder.native(), cannot("list the folder", error.value())).error());
    }
    // Makes the order independent of the file system's. It is an order per folder, not of whole
    // paths: "a/x" comes before "a.txt", because "a" sorts before "a.txt".
    std::ranges::sort(names);
    for (const std::string& name : names) {
        WalkedItem walked{prefix + name, folder / name, {}};
        auto item = look_at(walked.location);
        // Only a failed examination lands here. A name that vanished after the listing comes back
        // as a default Item and goes to visitor.item.
        if (!item) {
            VELLUMARY_CHECK(visitor.unreadable(walked.path, item.error()));
            continue;
        }
        walked.item = std::move(*item);
        // The visitor sees a folder before its contents and can keep the walk out of it by
        // answering false.
        if (VELLUMARY_TRY(visitor.item(walked)) && walked.item.kind == ItemKind::folder)
            VELLUMARY_CHECK(walk_below(walked.location, walked.path + "/", visitor));
    }
    return {};
}

}  // namespace

// For example, action "open" with ENOENT gives "cannot open: No such file or directory (errno 2)"
// on Linux.
std::string cannot(std::string_view action, int error)
{
    return "cannot " + std::string(action) + ": " + std::strerror(error) + " (errno " + std::to_string(error) + ")";
}

void FdTraits::close(pointer fd) noexcept
{
    ::close(fd);
}

Result<Item> look_at(const fs::path& location, Links links)
{
    struct stat status = {};
    const int looked = links == Links::kept ? ::lstat(location.c_str(), &status) : ::stat(location.c_str(), &status);
    if (looked != 0) {
        const int error = errno;
        // Nothing at that path is an answer, not a failure. ENOTDIR belongs here too: "a/b" cannot
        // exist while "a" is a plain file.
        if (error == ENOENT || error == ENOTDIR)
            return Item{};
        return refusal(location.native(), cannot("examine", error));
    }
    Item item{kind_of(status.st_mode), 0, status.st_mode & 0777u, {}};
    if (item.kind == ItemKind::regular) {
        item.size = static_cast<std::uint64_t>(status.st_size);
        // A text to compare for equality: a rewrite moves the times, and a file renamed into place
        // brings another inode. The change time also shows a rewrite whose modification time was
        // set back.
        item.state = std::to_string(status.st_size) + " " + nanoseconds(status.st_mtim) + " " +
                     nanoseconds(status.st_ctim) + " " + std::to_string(status.st_dev) + ":" +
                     std::to_string(status.st_ino);
    }
    return item;
}

Result<> walk_tree(const fs::path& folder, const TreeVisitor& visitor)
{
    return walk_below(folder, "", visitor);
}

Result<std::vector<std::byte>> read_file(const fs::path& location)
{
    const UniqueFd fd = VELLUMARY_TRY(open_regular(location, Links::followed, location.native()));
    return read_up_to(fd.get(), SIZE_MAX, location.native());
}

Result<std::string> read_text_file(const fs::path& location)
{
    const std::vector<std::byte> bytes = VELLUMARY_TRY(read_file(location));
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Returns fewer than count bytes when the file ends first, and none when offset lies at or past
// the end, since lseek accepts such a position.
Result<std::vector<std::byte>> read_file_part(const fs::path& location, std::uint64_t offset, std::size_t count,
                                              std::string_view subject)
{
    const UniqueFd fd = VELLUMARY_TRY(open_regular(location, Links::kept, subject));
    VELLUMARY_CHECK(succeeded(::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET), subject, "read"));
    return read_up_to(fd.get(), count, subject);
}

Result<std::vector<std::byte>> read_package_file(const fs::path& location, std::uint64_t expected_size,
                                                 std::string_view subject)
{
    const UniqueFd fd = VELLUMARY_TRY(open_regular(location, Links::kept, subject));
    // One byte more than expected shows a file that has grown before its end
    // was read, and its size once read one that grew on after that: a copy
    // still running, whose bytes so far would pack and verify as a whole file.
    std::vector<std::byte> bytes =
        VELLUMARY_TRY(read_up_to(fd.get(), static_cast<std::size_t>(expected_size) + 1, subject));
    struct stat status = {};
    VELLUMARY_CHECK(succeeded(::fstat(fd.get(), &status), subject, "examine"));
    const auto size_at_end = static_cast<std::uint64_t>(status.st_size);
    // If 1000 bytes were expected and the file has grown to 1500, the read stops at 1001 and the
    // refusal names 1500. A file that shrank fails the same test.
    if (bytes.size() != expected_size || size_at_end != expected_size)
        return refusal(subject, "changed size while it was packed (" + std::to_string(expected_size) +
                                    " bytes when the folder was read, " + std::to_string(size_at_end) +
                                    " at the end); is it still being written?");
    return bytes;
}

Result<HexDigest> hash_file(const fs::path& location)
{
    constexpr std::size_t piece = 1024 * 1024;
    const UniqueFd fd = VELLUMARY_TRY(open_regular(location, Links::kept, location.native()));
    LibcryptoSha256Hasher hasher = VELLUMARY_TRY(LibcryptoSha256Hasher::create());
    for (;;) {
        const std::vector<std::byte> bytes = VELLUMARY_TRY(read_up_to(fd.get(), piece, location.native()));
        VELLUMARY_CHECK(hasher.update(bytes));
        // read_up_to comes back short only at the file's end. A file of exactly 1 MiB takes a
        // second, empty read to finish.
        if (bytes.size() < piece)
            return std::move(hasher).finish();
    }
}

Result<fs::path> absolute_path(const fs::path& location)
{
    std::error_code error;
    fs::path absolute = fs::absolute(location, error);
    if (error)
        return refusal(location.native(), cannot("make the path absolute", error.value()));
    return absolute;
}

Result<> create_output_folder(const fs::path& folder)
{
    // A folder that already exists is no error here.
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return refusal(folder.native(), cannot("create the output folder", error.value()));
    return {};
}

Result<> remove_file(const fs::path& location, FileCalls& calls)
{
    // A file that is already gone counts as removed, so callers need not look first.
    if (calls.remove(location) != 0) {
        const int error = errno;
        if (error != ENOENT)
            return refusal(location.native(), cannot("remove", error));
    }
    return {};
}

Result<> rename_file(const fs::path& from, const fs::path& to, FileCalls& calls)
{
    return succeeded(calls.rename(from, to), to.native(), "rename the finished output into place");
}

Result<StagedFile> StagedFile::write(const fs::path& target, std::span<const std::byte> bytes, fs::path temporary,
                                     unsigned mode, FileCalls& calls)
{
    // The default lies beside the target, as in "out/a.cpp.tmp-4711" for process 4711, because a
    // rename cannot cross file systems. A caller that names its own temporary must keep to that.
    if (temporary.empty())
        temporary = target.native() + ".tmp-" + std::to_string(::getpid());
    // A bare file name has no parent path, and creating a folder with an empty name would fail.
    if (target.has_parent_path())
        VELLUMARY_CHECK(create_output_folder(target.parent_path()));
    // O_EXCL: the file written is the one created here. A leftover of a
    // crashed run under the same name is removed first.
    int created = calls.create(temporary, mode);
    // Tried once more only; if the second create fails as well, the check below reports it.
    if (created < 0 && errno == EEXIST) {
        VELLUMARY_CHECK(remove_file(temporary, calls));
        created = calls.create(temporary, mode);
    }
    VELLUMARY_CHECK(succeeded(created, temporary.native(), "create"));
    UniqueFd fd(created);
    // From here on the temporary belongs to the object and is removed with it.
    StagedFile staged(temporary, target, calls);
    VELLUMARY_CHECK(write_fully(calls, fd.get(), bytes, temporary));
    VELLUMARY_CHECK(succeeded(calls.flush(fd.get()), temporary.native(), "flush"));
    // The descriptor is released first so that fd does not close it again, and close is checked
    // because some file systems report a failed write only then.
    VELLUMARY_CHECK(succeeded(calls.close(fd.release()), temporary.native(), "close"));
    return staged;
}

// Emptying the other object's temporary path keeps its destructor from removing the file this one
// now owns.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : temporary_(std::exchange(other.temporary_, {})), target_(std::move(other.target_)), calls_(other.calls_)
{
}

StagedFile::~StagedFile()
{
    // Still set when commit was not called or failed. The result is dropped because a destructor
    // cannot report it.
    if (!temporary_.empty())
        (void)calls_->remove(temporary_);
}

Result<> StagedFile::commit()
{
    VELLUMARY_CHECK(rename_file(temporary_, target_, *calls_));
    // Cleared only after the rename succeeded, so a failed commit still leaves the temporary to
    // the destructor. Commit once: afterwards there is no temporary left to rename.
    temporary_.clear();
    return {};
}

}  // namespace vellumary::pack
