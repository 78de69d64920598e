#pragma once

#include "base/unique_handle.hpp"
#include "pack/common/file_calls.hpp"
#include "pack/common/pack_error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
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

// An error number for a message: the system's text, then "(errno N)".
[[nodiscard]] std::string os_error_text(int error);

// The bytes of the regular file at location, which the caller has seen as a
// regular file of expected_size bytes; subject names it in a refusal. Refuses
// a file that has become a link, another kind of item, or another size since.
[[nodiscard]] Result<std::vector<std::byte>> read_package_file(const std::filesystem::path& location,
                                                               std::uint64_t expected_size, std::string_view subject);

// Up to count bytes of the file at location from offset on, fewer where the
// file ends; never follows a link. For a look at what a file is without
// reading all of it; subject names it in a refusal.
[[nodiscard]] Result<std::vector<std::byte>> read_file_part(const std::filesystem::path& location, std::uint64_t offset,
                                                            std::size_t count, std::string_view subject);

// The names in folder, sorted bytewise: the order in which every walk of the
// input folder visits it. The error that stopped the listing otherwise.
[[nodiscard]] std::expected<std::vector<std::string>, std::error_code>
sorted_folder_names(const std::filesystem::path& folder);

// The bytes of a whole file (a built image), following links.
[[nodiscard]] Result<std::vector<std::byte>> read_whole_file(const std::filesystem::path& location);

// read_whole_file of a small text file (the list file, a listing), as text.
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& location);

// An output written in full under a temporary name beside its target, flushed
// to disk, and given its final name only by commit(). Until then, and on every
// failure, the temporary file is removed, so a failed run leaves no part of
// the output behind. Move-only.
class StagedFile {
public:
    // Creates the target's folder if needed and writes bytes to the temporary.
    [[nodiscard]] static Result<StagedFile> write(const std::filesystem::path& target,
                                                  std::span<const std::byte> bytes);

    // The same under a temporary name the caller chooses, for a caller that
    // keeps other writers out of the folder and sweeps that name's leftovers
    // itself. A file already there is replaced. mode gives the permission
    // bits, less the umask, as cp gives a copy those of its source. The file
    // is created, written, flushed and closed through calls.
    [[nodiscard]] static Result<StagedFile> write(const std::filesystem::path& target, std::span<const std::byte> bytes,
                                                  const std::filesystem::path& temporary, unsigned mode = 0666,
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
    StagedFile(std::filesystem::path temporary, std::filesystem::path target) noexcept
        : temporary_(std::move(temporary)), target_(std::move(target))
    {
    }

    std::filesystem::path temporary_;  // empty once committed or moved from
    std::filesystem::path target_;
};

}  // namespace vellumary::pack
