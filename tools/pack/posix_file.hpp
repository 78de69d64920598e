#pragma once

#include "pack/pack_error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumary::pack {

// Owns one POSIX file descriptor; -1 is "none". Move-only.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

// The bytes of the regular file at location, which the caller has seen as a
// regular file of expected_size bytes; subject names it in a refusal. Refuses
// a file that has become a link, another kind of item, or another size since.
[[nodiscard]] Result<std::vector<std::byte>> read_package_file(const std::filesystem::path& location,
                                                               std::uint64_t expected_size, std::string_view subject);

// The whole of a small text file (the list file), following links.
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

    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    ~StagedFile();

    // Renames the temporary over the target. On failure the temporary is
    // removed and the target is as it was.
    [[nodiscard]] Result<> commit();

private:
    StagedFile(std::filesystem::path temporary, std::filesystem::path target) noexcept
        : temporary_(std::move(temporary)), target_(std::move(target))
    {
    }

    std::filesystem::path temporary_;  // empty once committed or moved from
    std::filesystem::path target_;
};

}  // namespace vellumary::pack
