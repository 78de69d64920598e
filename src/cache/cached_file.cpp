#include "cache/cached_file.hpp"

#include "cache/link_check.hpp"
#include "hash/sha256.hpp"
#include "solid/messages.hpp"
#include "solid/profile.hpp"
#include "solid/text.hpp"

namespace vellumary {
namespace {

// Reads an open file but never more than `limit` bytes: a file that grew after
// its size was taken adds one byte and cannot match.
class LimitedFileSource final : public ByteSource {
public:
    LimitedFileSource(FileSystem& fs, HANDLE file, std::uint64_t limit) : fs_(fs), file_(file), limit_(limit) {}

    Result<std::size_t> read(std::span<std::byte> buffer) override
    {
        if (limit_ == 0)
            return 0;
        if (buffer.size() > limit_)
            buffer = buffer.first(static_cast<std::size_t>(limit_));
        OsResult<std::size_t> count = VELLUMARY_PROFILE_TIMED(cache_read, fs_.read(file_, buffer));
        if (!count)
            return fail_os(count.error());
        limit_ -= *count;
        return *count;
    }

private:
    FileSystem& fs_;
    HANDLE file_;
    std::uint64_t limit_;
};

}  // namespace

std::wstring entry_path(const CacheRoot& root, const ManifestEntry& entry)
{
    return join_path(root, utf8_to_wide(entry.path));
}

Result<bool> check_cached_file(FileSystem& fs, const CacheRoot& root, const ManifestEntry& entry, std::uint64_t payload_size)
{
    if (!entry_is_valid(entry, payload_size))
        return fail(messages::entry_path_invalid);
    const std::wstring path = entry_path(root, entry);
    VELLUMARY_CHECK(check_no_links(fs, path));

    OsResult<HANDLE> opened = VELLUMARY_PROFILE_TIMED(cache_open, fs.open_for_reading(to_extended_path(path)));
    if (!opened) {
        if (is_not_found_code(opened.error()))
            return false;
        return fail_os(opened.error());
    }
    FileSystemHandle file(fs, *opened);

    OsResult<std::uint64_t> size = VELLUMARY_PROFILE_TIMED(cache_size, fs.file_size(file.get()));
    if (!size)
        return fail_os(size.error());
    if (*size != entry.size)
        return fail(messages::cached_file_changed);

    LimitedFileSource source(fs, file.get(), entry.size + 1);
    HexDigest digest = VELLUMARY_TRY(VELLUMARY_PROFILE_TIMED(cache_hash, sha256_hex_stream(source)));
    VELLUMARY_PROFILE_TIMED(cache_open, file.reset());
    if (digest != entry.digest)
        return fail(messages::cached_file_changed);
    return true;
}

}  // namespace vellumary
