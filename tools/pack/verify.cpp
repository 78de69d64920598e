#include "pack/verify.hpp"

#include "pack/messages.hpp"
#include "pack/quoted_name.hpp"
#include "pack/sha256.hpp"

#include <lzma.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace vellumary::pack {
namespace {

// The bootstrapper's decoder limit: enough for a 32 MiB dictionary, no more.
constexpr std::uint64_t decoder_memory_limit = 49'152ull * 1024;

struct LzmaStreamDeleter {
    void operator()(lzma_stream* stream) const noexcept
    {
        lzma_end(stream);
        delete stream;
    }
};
using UniqueLzmaStream = std::unique_ptr<lzma_stream, LzmaStreamDeleter>;

std::string_view lzma_text(lzma_ret code) noexcept
{
    switch (code) {
    case LZMA_MEM_ERROR: return "cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR: return "the stream needs more memory than the bootstrapper's decoder may use";
    case LZMA_FORMAT_ERROR: return "not an XZ stream";
    case LZMA_OPTIONS_ERROR: return "unsupported options";
    case LZMA_DATA_ERROR: return "the compressed data is corrupt";
    case LZMA_BUF_ERROR: return "the stream ends early";
    case LZMA_UNSUPPORTED_CHECK: return "unsupported integrity check";
    default: return "internal decoder error";
    }
}

// Decodes one XZ stream from memory the way the bootstrapper's decoder does.
class StreamReader {
public:
    StreamReader(std::span<const std::byte> stream, std::string_view subject) : input_(stream), subject_(subject) {}

    // Fills out as far as the stream allows; returns how much was filled, 0
    // once the stream's footer has been read and found consistent.
    Result<std::size_t> read(std::span<std::byte> out)
    {
        if (ended_ || out.empty())
            return 0;
        if (!stream_) {
            stream_.reset(new lzma_stream(LZMA_STREAM_INIT));
            // No concatenation flag: decoding stops at the first stream's footer.
            if (const lzma_ret init = lzma_stream_decoder(stream_.get(), decoder_memory_limit, 0); init != LZMA_OK)
                return failure(init);
            stream_->next_in = reinterpret_cast<const std::uint8_t*>(input_.data());
            stream_->avail_in = input_.size();
        }
        stream_->next_out = reinterpret_cast<std::uint8_t*>(out.data());
        stream_->avail_out = out.size();
        while (stream_->avail_out > 0) {
            const lzma_ret code = lzma_code(stream_.get(), LZMA_FINISH);
            if (code == LZMA_STREAM_END) {
                ended_ = true;
                break;
            }
            if (code != LZMA_OK)
                return failure(code);
        }
        return out.size() - stream_->avail_out;
    }

private:
    std::unexpected<BootstrapError> failure(lzma_ret code) const
    {
        return refusal(subject_, std::string(messages::verify_stream_undecodable) + std::string(lzma_text(code)));
    }

    std::span<const std::byte> input_;
    std::string_view subject_;
    UniqueLzmaStream stream_;
    bool ended_ = false;
};

std::unexpected<BootstrapError> fault(std::string_view subject, std::string_view failure_class, std::string_view detail)
{
    return refusal(subject, std::string(failure_class) + std::string(detail));
}

std::string entry_name(const ManifestEntry& entry)
{
    return "the entry " + quoted_name(entry.path);
}

}  // namespace

Result<> verify_package(const EmbeddedPackage& package, std::string_view subject)
{
    const std::string stream_digest = VELLUMARY_TRY(sha256_hex(package.compressed_stream));
    if (stream_digest != package.stream_digest)
        return fault(subject, messages::verify_package_damaged,
                     "the stream's SHA-256 is " + stream_digest + ", the package records " +
                         quoted_name(package.stream_digest));
    for (const ManifestEntry& entry : package.manifest) {
        if (!entry_is_valid(entry, package.payload_size))
            return fault(subject, messages::verify_package_damaged,
                         entry_name(entry) +
                             " fails the entry rule (path, size 1 to 32 MiB, range inside the payload of " +
                             std::to_string(package.payload_size) + " bytes)");
    }

    const std::vector<const ManifestEntry*> order = visit_order(package.manifest);
    std::uint64_t largest = 0;
    for (const ManifestEntry* entry : order)
        largest = std::max(largest, entry->size);

    StreamReader reader(package.compressed_stream, subject);
    LibcryptoSha256Hasher running = VELLUMARY_TRY(LibcryptoSha256Hasher::create());
    std::vector<std::byte> buffer(largest);

    std::uint64_t running_offset = 0;
    std::size_t position = 0;
    while (position < order.size()) {
        const ManifestEntry& head = *order[position];
        if (head.offset != running_offset)
            return fault(subject, messages::verify_layout_invalid,
                         entry_name(head) + " starts at " + std::to_string(head.offset) +
                             ", the payload so far ends at " + std::to_string(running_offset));

        std::span<std::byte> group(buffer.data(), head.size);
        for (std::span<std::byte> rest = group; !rest.empty();) {
            const std::size_t count = VELLUMARY_TRY(reader.read(rest));
            if (count == 0)
                return fault(subject, messages::verify_stream_undecodable,
                             "the stream ends inside " + entry_name(head) + " (failed to fill whole buffer)");
            rest = rest.subspan(count);
        }
        VELLUMARY_CHECK(running.update(group));
        const std::string group_digest = VELLUMARY_TRY(sha256_hex(group));

        for (; position < order.size() && order[position]->offset == running_offset; ++position) {
            const ManifestEntry& entry = *order[position];
            if (entry.size != head.size)
                return fault(subject, messages::verify_file_damaged,
                             entry_name(entry) + " is " + std::to_string(entry.size) + " bytes, its group " +
                                 std::to_string(head.size));
            if (entry.digest != group_digest)
                return fault(subject, messages::verify_file_damaged,
                             entry_name(entry) + " records SHA-256 " + quoted_name(entry.digest) +
                                 ", its bytes hash to " + group_digest);
        }

        const std::uint64_t next = running_offset + head.size;
        if (next < running_offset)
            return fault(subject, messages::verify_package_size_invalid, "the payload's size passes 2^64 bytes");
        running_offset = next;
    }

    if (running_offset != package.payload_size)
        return fault(subject, messages::verify_package_incomplete,
                     "the entries cover " + std::to_string(running_offset) + " bytes, the package records " +
                         std::to_string(package.payload_size));
    std::byte extra[1];
    if (VELLUMARY_TRY(reader.read(extra)) != 0)
        return fault(subject, messages::verify_package_incomplete, "the stream holds more than the entries cover");
    const std::string payload_digest = VELLUMARY_TRY(std::move(running).finish());
    if (payload_digest != package.payload_digest)
        return fault(subject, messages::verify_package_incomplete,
                     "the payload's SHA-256 is " + payload_digest + ", the package records " +
                         quoted_name(package.payload_digest));
    return {};
}

}  // namespace vellumary::pack
