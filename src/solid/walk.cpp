#include "solid/walk.hpp"

#include "hash/sha256.hpp"
#include "solid/messages.hpp"
#include "solid/profile.hpp"

#include <algorithm>
#include <memory>
#include <vector>

namespace vellumary {

std::string_view decoder_error_text(lzma_ret code) noexcept
{
    switch (code) {
    case LZMA_MEM_ERROR: return "Cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR: return "Memory usage limit reached";
    case LZMA_FORMAT_ERROR: return "File format not recognized";
    case LZMA_OPTIONS_ERROR: return "Unsupported options";
    case LZMA_DATA_ERROR: return "Compressed data is corrupt";
    case LZMA_BUF_ERROR: return "Unexpected end of input";
    case LZMA_UNSUPPORTED_CHECK: return "Unsupported type of integrity check";
    default: return "Internal error in the decoder";
    }
}

PayloadDecoder::PayloadDecoder(std::span<const std::byte> stream) noexcept : input_(stream) {}

PayloadDecoder::~PayloadDecoder()
{
    if (started_)
        lzma_end(&stream_);
}

Result<std::size_t> PayloadDecoder::read(std::span<std::byte> out)
{
    if (ended_ || out.empty())
        return 0;
    if (!started_) {
        // No concatenation flag: the decoder stops at the first stream's
        // footer and never looks at what follows.
        lzma_ret init = lzma_stream_decoder(&stream_, decoder_memory_limit, 0);
        started_ = true;
        if (init != LZMA_OK)
            return fail(decoder_error_text(init));
        stream_.next_in = reinterpret_cast<const uint8_t*>(input_.data());
        stream_.avail_in = input_.size();
    }
    stream_.next_out = reinterpret_cast<uint8_t*>(out.data());
    stream_.avail_out = out.size();
    while (stream_.avail_out > 0) {
        // All input is present from the start, so every call may finish.
        lzma_ret ret = lzma_code(&stream_, LZMA_FINISH);
        if (ret == LZMA_STREAM_END) {
            ended_ = true;
            break;
        }
        if (ret != LZMA_OK)
            return fail(decoder_error_text(ret));
    }
    return out.size() - stream_.avail_out;
}

namespace {

Result<void> fill_from(PayloadDecoder& decoder, std::span<std::byte> buffer)
{
    VELLUMARY_PROFILE_SCOPE(decode);
    while (!buffer.empty()) {
        std::size_t count = VELLUMARY_TRY(decoder.read(buffer));
        if (count == 0)
            return fail(messages::fill_failed);
        buffer = buffer.subspan(count);
    }
    return {};
}

}  // namespace

Result<void> walk_payload(const EmbeddedPackage& package, const EntryAction& action)
{
    HexDigest stream_digest = VELLUMARY_TRY(VELLUMARY_PROFILE_TIMED(stream_hash, sha256_hex(package.compressed_stream)));
    if (stream_digest != package.stream_digest)
        return fail(messages::package_damaged);
    if (!manifest_is_valid(package))
        return fail(messages::package_damaged);

    std::vector<const ManifestEntry*> order;
    order.reserve(package.manifest.size());
    std::uint64_t largest = 0;
    for (const ManifestEntry& entry : package.manifest) {
        order.push_back(&entry);
        largest = std::max(largest, entry.size);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const ManifestEntry* a, const ManifestEntry* b) { return a->offset < b->offset; });

    PayloadDecoder decoder(package.compressed_stream);
    Sha256Hasher running = VELLUMARY_TRY(Sha256Hasher::create());
    // Sized once for the largest group; every group is decoded straight into it.
    auto buffer = std::make_unique_for_overwrite<std::byte[]>(largest);

    std::uint64_t running_offset = 0;
    std::size_t position = 0;
    while (position < order.size()) {
        const ManifestEntry& head = *order[position];
        if (head.offset != running_offset)
            return fail(messages::layout_invalid);

        std::span<std::byte> group(buffer.get(), head.size);
        VELLUMARY_CHECK(fill_from(decoder, group));
        VELLUMARY_CHECK(VELLUMARY_PROFILE_TIMED(group_hash, running.update(group)));
        HexDigest group_digest = VELLUMARY_TRY(VELLUMARY_PROFILE_TIMED(group_hash, sha256_hex(group)));

        for (; position < order.size() && order[position]->offset == running_offset; ++position) {
            const ManifestEntry& entry = *order[position];
            if (entry.size != head.size || entry.digest != group_digest)
                return fail(messages::file_damaged);
            if (action)
                VELLUMARY_CHECK(action(entry, group));
        }

        std::uint64_t next = running_offset + head.size;
        if (next < running_offset)
            return fail(messages::package_size_invalid);
        running_offset = next;
    }

    if (running_offset != package.payload_size)
        return fail(messages::package_incomplete);

    std::byte extra[1];
    std::size_t trailing = VELLUMARY_TRY(VELLUMARY_PROFILE_TIMED(decode, decoder.read(extra)));
    if (trailing != 0)
        return fail(messages::package_incomplete);

    HexDigest payload_digest = VELLUMARY_TRY(std::move(running).finish());
    if (payload_digest != package.payload_digest)
        return fail(messages::package_incomplete);
    return {};
}

}  // namespace vellumary
