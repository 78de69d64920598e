#include "pack/input/input_listing.hpp"

#include "pack/common/posix_file.hpp"
#include "pack/common/quoted_name.hpp"
#include "pack/common/sha256.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <system_error>
#include <vector>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

std::string nanoseconds(const struct timespec& time)
{
    return std::to_string(static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_nsec);
}

std::string_view kind_of(mode_t mode) noexcept
{
    if (S_ISREG(mode))
        return "file";
    if (S_ISDIR(mode))
        return "folder";
    if (S_ISLNK(mode))
        return "link";
    return "special";
}

// The change time moves on every write and rename and cannot be set back by
// tools that restore modification times, so with the inode it tells that a
// file may hold other bytes than when it was last read.
// The device joins the inode because one build tree lists whichever folders
// its builds are given, on whichever file systems they lie.
std::string state_key(const struct stat& status, std::string_view path)
{
    return std::to_string(status.st_size) + " " + nanoseconds(status.st_mtim) + " " + nanoseconds(status.st_ctim) +
           " " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + " " + quoted_name(path);
}

// The SHA-256 of the regular file at location, read in pieces (the file may
// be far larger than a package allows; packing refuses it later).
std::optional<std::string> file_digest(const fs::path& location)
{
    const UniqueFd fd(::open(location.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return std::nullopt;
    auto hasher = LibcryptoSha256Hasher::create();
    if (!hasher)
        return std::nullopt;
    std::vector<std::byte> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        if (!hasher->update(std::span(buffer).first(static_cast<std::size_t>(got))))
            return std::nullopt;
    }
    auto digest = std::move(*hasher).finish();
    return digest ? std::optional<std::string>(std::move(*digest)) : std::nullopt;
}

class Lister {
public:
    explicit Lister(KnownDigests& known) : known_(known) {}

    // One line for the item at location, named path; lstat, so a link is
    // listed as itself.
    std::string item_line(const fs::path& location, std::string_view path)
    {
        struct stat status {};
        if (::lstat(location.c_str(), &status) != 0)
            return "unexaminable errno " + std::to_string(errno) + " " + quoted_name(path) + "\n";
        if (!S_ISREG(status.st_mode))
            return std::string(kind_of(status.st_mode)) + " " + quoted_name(path) + "\n";
        const std::string key = state_key(status, path);
        std::optional<std::string> digest;
        if (const auto found = known_.find(key); found != known_.end())
            digest = found->second;
        else
            digest = file_digest(location);
        if (!digest)
            return "unreadable " + quoted_name(path) + "\n";
        current_.emplace(key, *digest);
        return "file " + std::to_string(status.st_size) + " " + *digest + " " + quoted_name(path) + "\n";
    }

    void list_folder(const fs::path& folder, const std::string& prefix, std::vector<std::string>& lines)
    {
        const auto names = sorted_folder_names(folder);
        if (!names) {
            lines.push_back("unlistable " + quoted_name(prefix) + "\n");
            return;
        }
        for (const std::string& name : *names) {
            const fs::path location = folder / name;
            const std::string path = prefix + name;
            lines.push_back(item_line(location, path));
            struct stat status {};
            if (::lstat(location.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
                list_folder(location, path + "/", lines);
        }
    }

    // Only digests of files as they are now: the cache never outgrows the folder.
    void keep_current() { known_ = std::move(current_); }

private:
    KnownDigests& known_;
    KnownDigests current_;
};

// "<digest> <state key>" per line.
std::string digests_text(const KnownDigests& known)
{
    std::string text;
    for (const auto& [key, digest] : known)
        text += digest + " " + key + "\n";
    return text;
}

KnownDigests digests_from_text(std::string_view text)
{
    KnownDigests known;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (const std::size_t space = line.find(' '); space == 64)
            known.emplace(std::string(line.substr(space + 1)), std::string(line.substr(0, space)));
    }
    return known;
}

Result<> write_if_different(const fs::path& target, const std::string& text)
{
    if (const auto current = read_text_file(target); current && *current == text)
        return {};
    StagedFile staged = VELLUMARY_TRY(StagedFile::write(target, std::as_bytes(std::span(text))));
    return staged.commit();
}

}  // namespace

std::string input_listing(const fs::path& folder, const std::optional<fs::path>& order_list, KnownDigests& known)
{
    Lister lister(known);
    std::string text = "vellumary-pack input listing 3\n";
    text += lister.item_line(folder, ".");
    std::vector<std::string> lines;
    lister.list_folder(folder, "", lines);
    for (const std::string& line : lines)
        text += line;
    // Named by a fixed word: where the order file lies is not content, and
    // a folder that moves keeps its listing, so nothing is packed again.
    text += order_list ? "order " + lister.item_line(*order_list, "(order file)") : std::string("order none\n");
    lister.keep_current();
    return text;
}

Result<> update_input_listing(const fs::path& folder, const std::optional<fs::path>& order_list, const fs::path& target)
{
    fs::path digests_file = target;
    digests_file += ".digests";
    const auto cached = read_text_file(digests_file);
    KnownDigests known = cached ? digests_from_text(*cached) : KnownDigests{};
    const std::string listing = input_listing(folder, order_list, known);
    VELLUMARY_CHECK(write_if_different(digests_file, digests_text(known)));
    return write_if_different(target, listing);
}

}  // namespace vellumary::pack
