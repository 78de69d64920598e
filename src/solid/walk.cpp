/*
 * Checks a package and unpacks it in a single pass over its compressed stream. walk_payload
 * compares the stream digest and validates the manifest before decoding, then decodes one group at
 * a time into a shared buffer, where a group is the run of entries with the same offset. Each
 * group feeds both its own digest and the running payload digest, and its entries go to the action
 * once they match. The total size, end of stream and payload digest are checked last, so an action
 * may already have run when the walk fails.
 */
#include "solid/walk.hpp"

#include "base/messages.hpp"
#include "base/profile.hpp"
#include "hash/sha256.hpp"
#include "solid/decoder.hpp"

#include <algorithm>
#include <memory>
#include <vector>

namespace vellumary {
namespace {

// A read may deliver less than asked, so the loop goes on with the unfilled rest. An empty buffer
// returns without touching the decoder.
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

// True when nothing follows the payload: the decoder reports the end of the
// stream (its footer read and found consistent) instead of another byte.
Result<bool> stream_ends_here(PayloadDecoder& decoder)
{
    VELLUMARY_PROFILE_SCOPE(decode);
    std::byte extra[1];
    return VELLUMARY_TRY(decoder.read(extra)) == 0;
}

Result<bool> stream_digest_matches(const EmbeddedPackage& package)
{
    VELLUMARY_PROFILE_SCOPE(stream_hash);
    return VELLUMARY_TRY(sha256_hex(package.compressed_stream)) == package.stream_digest;
}

// Feeds the group to the payload's running digest and gives the group's own.
Result<HexDigest> hash_group(Sha256Hasher& running, std::span<const std::byte> group)
{
    VELLUMARY_PROFILE_SCOPE(group_hash);
    VELLUMARY_CHECK(running.update(group));
    return sha256_hex(group);
}

}  // namespace

Result<void> walk_payload(const EmbeddedPackage& package, const EntryAction& action)
{
    if (!VELLUMARY_TRY(stream_digest_matches(package)))
        return fail(messages::package_damaged);
    if (!manifest_is_valid(package))
        return fail(messages::package_damaged);

    // The pointers refer into the package's manifest. The loop below needs entries with equal
    // offsets side by side and the groups in ascending order.
    const std::vector<const ManifestEntry*> order = visit_order(package.manifest);
    std::uint64_t largest = 0;
    for (const ManifestEntry* entry : order)
        largest = std::max(largest, entry->size);

    PayloadDecoder decoder(package.compressed_stream);
    Sha256Hasher running = VELLUMARY_TRY(Sha256Hasher::create());
    // Sized once for the largest group; every group is decoded straight into it.
    auto buffer = std::make_unique_for_overwrite<std::byte[]>(largest);

    std::uint64_t running_offset = 0;
    std::size_t position = 0;
    while (position < order.size()) {
        const ManifestEntry& head = *order[position];
        // Groups must adjoin without gap or overlap: after a group of 100 bytes at offset 0, the
        // next head must be at 100.
        if (head.offset != running_offset)
            return fail(messages::layout_invalid);

        std::span<std::byte> group(buffer.get(), head.size);
        VELLUMARY_CHECK(fill_from(decoder, group));
        const HexDigest group_digest = VELLUMARY_TRY(hash_group(running, group));

        // Entries at one offset share bytes that were decoded once. The first pass handles the
        // head itself, so position advances with every group.
        for (; position < order.size() && order[position]->offset == running_offset; ++position) {
            const ManifestEntry& entry = *order[position];
            if (entry.size != head.size || entry.digest != group_digest)
                return fail(messages::file_damaged);
            if (action)
                VELLUMARY_CHECK(action(entry, group));
        }

        // Unsigned addition wraps on overflow, which shows as a sum smaller than the old offset.
        std::uint64_t next = running_offset + head.size;
        if (next < running_offset)
            return fail(messages::package_size_invalid);
        running_offset = next;
    }

    if (running_offset != package.payload_size)
        return fail(messages::package_incomplete);
    if (!VELLUMARY_TRY(stream_ends_here(decoder)))
        return fail(messages::package_incomplete);

    // Finishing consumes the hasher, so this comes after the last group. Shared bytes were hashed
    // once, however many entries refer to them.
    HexDigest payload_digest = VELLUMARY_TRY(std::move(running).finish());
    if (payload_digest != package.payload_digest)
        return fail(messages::package_incomplete);
    return {};
}

}  // namespace vellumary
