#include "pack/record/folder_check.hpp"

#include "pack/common/messages.hpp"
#include "pack/common/posix_file.hpp"
#include "pack/common/quoted_name.hpp"
#include "pack/common/sha256.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

struct DirectoryCloser {
    void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};
using UniqueDirectory = std::unique_ptr<DIR, DirectoryCloser>;

// The names in the open folder, sorted bytewise. Lists a duplicate of fd, so
// fd stays open for the lookups that follow.
Result<std::vector<std::string>> folder_names(int fd, const fs::path& location)
{
    UniqueFd listed(::dup(fd));
    UniqueDirectory directory(listed.valid() ? ::fdopendir(listed.get()) : nullptr);
    if (!directory) {
        const int error = errno;
        return refusal(location.native(), std::string(messages::folder_cannot_list) + os_error_text(error));
    }
    static_cast<void>(listed.release());  // closed with the directory stream from here on
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(directory.get());
        if (item == nullptr) {
            if (errno != 0) {
                const int error = errno;
                return refusal(location.native(), std::string(messages::folder_cannot_list) + os_error_text(error));
            }
            break;
        }
        const std::string_view name = item->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    std::ranges::sort(names);
    return names;
}

// The SHA-256 of the regular file name in folder fd, opened without following
// a link; nullopt when it is no longer a regular file of size bytes (it
// changed while the folder was read, which is a difference too).
Result<std::optional<HexDigest>> file_digest(int folder_fd, const std::string& name, std::uint64_t size,
                                             const fs::path& location)
{
    UniqueFd fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        const int error = errno;
        if (error == ELOOP || error == ENOENT)
            return std::optional<HexDigest>();
        return refusal(location.native(), std::string(messages::file_cannot_open) + ": " + os_error_text(error));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        const int error = errno;
        return refusal(location.native(), std::string(messages::item_cannot_examine) + os_error_text(error));
    }
    if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) != size)
        return std::optional<HexDigest>();
    LibcryptoSha256Hasher hasher = VELLUMARY_TRY(LibcryptoSha256Hasher::create());
    std::array<std::byte, 65536> chunk;
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
        if (got < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            return refusal(location.native(), std::string(messages::file_cannot_read) + ": " + os_error_text(error));
        }
        if (got == 0)
            break;
        VELLUMARY_CHECK(hasher.update(std::span(chunk).first(static_cast<std::size_t>(got))));
    }
    return std::optional<HexDigest>(VELLUMARY_TRY(std::move(hasher).finish()));
}

class FolderWalk {
public:
    explicit FolderWalk(const PackageRecord& record)
    {
        for (const PackedEntry& entry : record.entries)
            expected_.emplace(entry.path, &entry);
    }

    // Every item below the open folder fd, whose path in the package starts
    // with prefix ("" at the top, otherwise ending in "/").
    Result<> walk(int fd, const fs::path& location, const std::string& prefix)
    {
        for (const std::string& name : VELLUMARY_TRY(folder_names(fd, location)))
            VELLUMARY_CHECK(visit(fd, name, location / name, prefix + name));
        return {};
    }

    [[nodiscard]] std::size_t file_count() const noexcept { return expected_.size(); }

    // The check once the walk is done: what was never found is missing.
    FolderCheck finish() &&
    {
        for (const auto& [path, entry] : expected_) {
            if (!found_.contains(path))
                differ(std::string(path), FolderDifference::missing);
        }
        std::ranges::sort(check_.differences, {}, &DifferingPath::path);
        check_.file_count = file_count();
        return std::move(check_);
    }

private:
    Result<> visit(int folder_fd, const std::string& name, const fs::path& location, const std::string& path)
    {
        struct stat status {};
        if (::fstatat(folder_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            if (error == ENOENT)  // gone since the listing: as if never there
                return {};
            return refusal(location.native(), std::string(messages::item_cannot_examine) + os_error_text(error));
        }
        const auto entry = expected_.find(path);
        if (entry != expected_.end())
            found_.insert(entry->first);

        if (S_ISLNK(status.st_mode)) {
            differ(path, FolderDifference::link);
        } else if (S_ISDIR(status.st_mode)) {
            if (entry != expected_.end())
                differ(path, FolderDifference::not_regular);
            UniqueFd fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd.valid()) {
                const int error = errno;
                return refusal(location.native(), std::string(messages::folder_cannot_list) + os_error_text(error));
            }
            VELLUMARY_CHECK(walk(fd.get(), location, path + "/"));
        } else if (!S_ISREG(status.st_mode)) {
            differ(path, FolderDifference::not_regular);
        } else if (entry == expected_.end()) {
            differ(path, FolderDifference::extra);
        } else if (static_cast<std::uint64_t>(status.st_size) != entry->second->size) {
            differ(path, FolderDifference::differs);
        } else {
            const auto digest = VELLUMARY_TRY(file_digest(folder_fd, name, entry->second->size, location));
            if (digest != entry->second->digest)
                differ(path, FolderDifference::differs);
        }
        return {};
    }

    void differ(std::string path, FolderDifference difference)
    {
        check_.differences.push_back(DifferingPath{std::move(path), difference});
    }

    std::map<std::string_view, const PackedEntry*> expected_;
    std::set<std::string_view> found_;
    FolderCheck check_;
};

std::string_view label(FolderDifference difference)
{
    switch (difference) {
    case FolderDifference::missing: return "missing: ";
    case FolderDifference::differs: return "differs: ";
    case FolderDifference::extra: return "extra: ";
    case FolderDifference::link: return "link: ";
    case FolderDifference::not_regular: return "not a regular file: ";
    }
    return "";
}

}  // namespace

Result<FolderCheck> check_folder(const PackageRecord& record, const fs::path& folder)
{
    // "dir/" would make lstat look through a link named dir; drop the
    // trailing separators so the folder itself is examined.
    fs::path top = folder;
    while (top.has_relative_path() && !top.has_filename())
        top = top.parent_path();

    struct stat status {};
    if (::lstat(top.c_str(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return refusal(folder.native(), messages::checked_folder_missing);
        return refusal(folder.native(), std::string(messages::item_cannot_examine) + os_error_text(error));
    }
    FolderWalk walk(record);
    if (S_ISLNK(status.st_mode)) {
        // What it points to is not the folder asked about: nothing below it counts.
        return FolderCheck{.file_count = walk.file_count(),
                           .differences = {DifferingPath{folder.native(), FolderDifference::link}}};
    }
    if (!S_ISDIR(status.st_mode))
        return refusal(folder.native(), messages::checked_folder_not_directory);
    UniqueFd fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        return refusal(folder.native(), std::string(messages::folder_cannot_list) + os_error_text(error));
    }
    VELLUMARY_CHECK(walk.walk(fd.get(), top, ""));
    return std::move(walk).finish();
}

std::string folder_check_text(const FolderCheck& check)
{
    std::string text;
    for (const DifferingPath& item : check.differences)
        text += std::string(label(item.difference)) + quoted_name(item.path) + "\n";
    if (check.same())
        text += "the folder holds the package: " + std::to_string(check.file_count) + " files\n";
    else
        text += "the folder differs from the package: " + std::to_string(check.differences.size()) + " paths\n";
    return text;
}

}  // namespace vellumary::pack
