#pragma once

// The tool's one way to files: looking at an item without following a link,
// walking a tree, reading a file whole or in part, hashing one, and writing
// an output in full before it takes its name. Each caller says what a link
// means to it; every refusal here names the path and words errno one way.

#include "base/hex.hpp"
#include "base/unique_handle.hpp"
#include "pack/common/file_calls.hpp"
#include "pack/common/pack_error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumary::pack {

// POSIX file descriptors, whose "none" is -1.
struct FdTraits {
    using pointer = int;
    static pointer invalid() noexcept { return -1; }
    static void close(pointer fd) noexcept;
};

using UniqueFd = UniqueHandle<FdTraits>;

// "cannot <action>: <the system's text> (errno N)": the one sentence for a
// call that failed with error, for a refusal that names its subject.
[[nodiscard]] std::string cannot(std::string_view action, int error);

enum class ItemKind { absent, regular, folder, link, device, fifo, socket, other };

// What is at a path.
struct Item {
    ItemKind kind = ItemKind::absent;
    std::uint64_t size = 0;    // a regular file's
    unsigned permissions = 0;  // the mode's permission bits
    // A regular file's size, times, device and inode: it changes whenever
    // the file's bytes may have (a write or rename moves the change time,
    // which no tool sets back).
    std::string state;
};

// What a link at the end of a path stands for to the caller.
enum class Links {
    kept,      // the link itself: ItemKind::link
    followed,  // what it leads to: absent when it leads nowhere
};

// The item at location; absent when nothing is there. Refuses, naming
// location, an item that cannot be examined.
[[nodiscard]] Result<Item> look_at(const std::filesystem::path& location, Links links = Links::kept);

// One item a walk meets.
struct WalkedItem {
    std::string path;  // below the folder walked, "/"-separated
    std::filesystem::path location;
    Item item;  // looked at with Links::kept
};

// What a walk does with what it meets. A failure either returns ends the
// walk with it.
struct TreeVisitor {
    // Each item, returning whether to walk into it when it is a folder.
    std::function<Result<bool>(const WalkedItem&)> item;
    // An item that cannot be examined, or a folder (the walked one, path "",
    // included) that cannot be listed: why names it and says so. The walk
    // goes on past it.
    std::function<Result<>(const std::string& path, const Failure& why)> unreadable;
};

// Walks the tree below folder depth-first, each folder's items in bytewise
// order of name. Never follows a link: the visitor meets it as
// ItemKind::link and says what it means.
[[nodiscard]] Result<> walk_tree(const std::filesystem::path& folder, const TreeVisitor& visitor);

// The bytes of the regular file at location, a link followed (an image or
// a record named on the command line, a list file). Refuses anything else
// without waiting on it: a FIFO is not read.
[[nodiscard]] Result<std::vector<std::byte>> read_file(const std::filesystem::path& location);

// Bytes read, seen as the text they hold.
[[nodiscard]] inline std::string_view as_text(std::span<const std::byte> bytes) noexcept
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// read_file of a small text file (a list file, a listing), as text.
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& location);

// Up to count bytes of the regular file at location from offset on, fewer
// where it ends, for a look at what a file is; subject names it in a
// refusal. Never follows a link: a package folder's file read this way
// stays inside the folder even when a link takes its place.
[[nodiscard]] Result<std::vector<std::byte>> read_file_part(const std::filesystem::path& location, std::uint64_t offset,
                                                            std::size_t count, std::string_view subject);

// The bytes of a package file the caller has seen as a regular file of
// expected_size bytes, as read_file_part reads it; refuses, naming subject,
// one whose size has changed since, whether before or while it is read.
[[nodiscard]] Result<std::vector<std::byte>> read_package_file(const std::filesystem::path& location,
                                                               std::uint64_t expected_size, std::string_view subject);

// The SHA-256 of the regular file at location, read in pieces whatever its
// size. Never follows a link.
[[nodiscard]] Result<HexDigest> hash_file(const std::filesystem::path& location);

// The absolute form of location, not normalised.
[[nodiscard]] Result<std::filesystem::path> absolute_path(const std::filesystem::path& location);

// Creates folder, and the folders on the way to it, where missing.
[[nodiscard]] Result<> create_output_folder(const std::filesystem::path& folder);

// The tool's one remove and one rename of its outputs, each made through
// calls: nothing at location counts as removed; from takes to's name,
// replacing what is there.
[[nodiscard]] Result<> remove_file(const std::filesystem::path& location, FileCalls& calls = system_file_calls());
[[nodiscard]] Result<> rename_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                   FileCalls& calls = system_file_calls());

// An output written in full under a temporary name beside its target, flushed
// to disk, and given its final name only by commit(). Until then, and on every
// failure, the temporary file is removed, so a failed run leaves no part of
// the output behind. Every call it makes, the removal too, goes through one
// FileCalls; commit() is rename_file. Move-only.
class StagedFile {
public:
    // Creates the target's folder if needed and writes bytes to the
    // temporary: by default the target's name and ".tmp-" with the process
    // id, which keeps two builds writing beside one target apart; or a name
    // the caller chooses, for a caller that keeps other writers out of the
    // folder and sweeps that name's leftovers itself. A file already there
    // is replaced. mode gives the permission bits, less the umask, as cp
    // gives a copy those of its source.
    [[nodiscard]] static Result<StagedFile> write(const std::filesystem::path& target, std::span<const std::byte> bytes,
                                                  std::filesystem::path temporary = {}, unsigned mode = 0666,
                                                  FileCalls& calls = system_file_calls());

    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    ~StagedFile();

    // Renames the temporary over the target. On failure the temporary is
    // removed and the target is as it was.
    [[nodiscard]] Result<> commit();

    // Leaves the complete, flushed temporary where it is when this object
    // goes, for a caller that renames it itself, perhaps in a later run.
    void keep() noexcept { temporary_.clear(); }

private:
    StagedFile(std::filesystem::path temporary, std::filesystem::path target, FileCalls& calls) noexcept
        : temporary_(std::move(temporary)), target_(std::move(target)), calls_(&calls)
    {
    }

    std::filesystem::path temporary_;  // empty once committed or moved from
    std::filesystem::path target_;
    FileCalls* calls_;
};

}  // namespace vellumary::pack
