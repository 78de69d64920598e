#include "cache/cached_file.hpp"

#include "base/messages.hpp"
#include "base/profile.hpp"
#include "base/system_message.hpp"
#include "base/utf.hpp"
#include "cache/cache_path.hpp"
#include "cache/link_check.hpp"
#include "hash/sha256.hpp"

namespace vellumary {
namespace {

// Reads an open file but never more than `limit` bytes: a file that grew after
// its size was taken adds one byte and cannot match.
class LimitedFileSource final : public ByteSource {
public:
    LimitedFileSource(FileSystem& files, const OpenFile& file, std::uint64_t limit)
        : files_(files), file_(file), limit_(limit)
    {
    }

    Result<std::size_t> read(std::span<std::byte> buffer) override
    {
        if (limit_ == 0)
            return 0;
        if (buffer.size() > limit_)
            buffer = buffer.first(static_cast<std::size_t>(limit_));
        OsResult<std::size_t> count = files_.read(file_, buffer);
        if (!count)
            return fail_os(count.error());
        limit_ -= *count;
        return *count;
    }

private:
    FileSystem& files_;
    const OpenFile& file_;
    std::uint64_t limit_;
};

}  // namespace

std::wstring entry_path(const CacheRoot& root, const ManifestEntry& entry)
{
    return join_path(root, utf8_to_wide(entry.path));
}

Result<void> check_open_file(FileSystem& files, const OpenFile& file, const ManifestEntry& entry)
{
    OsResult<std::uint64_t> size = files.file_size(file);
    if (!size)
        return fail_os(size.error());
    if (*size != entry.size)
        return fail(messages::cached_file_changed);
    LimitedFileSource source(files, file, entry.size + 1);
    if (VELLUMARY_TRY(sha256_hex_stream(source)) != entry.digest)
        return fail(messages::cached_file_changed);
    return {};
}

Result<CachedFile> check_cached_file(FileSystem& files, const CacheRoot& root, const ManifestEntry& entry,
                                     std::uint64_t payload_size)
{
    if (!entry_is_valid(entry, payload_size))
        return fail(messages::entry_path_invalid);
    const std::wstring path = entry_path(root, entry);
    VELLUMARY_CHECK(check_no_links(files, path));

    OsResult<std::optional<OpenFile>> opened = files.open_for_reading(to_extended_path(path));
    if (!opened)
        return fail_os(opened.error());
    if (!*opened)
        return CachedFile::missing;
    // Timed as the cache's hashing; the elevated launch times its re-check of
    // the pinned installer under a phase of its own.
    VELLUMARY_PROFILE_SCOPE(cache_hash);
    VELLUMARY_CHECK(check_open_file(files, **opened, entry));
    return CachedFile::intact;
}

}  // namespace vellumary
