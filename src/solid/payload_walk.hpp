#pragma once

// The payload walk itself, for both machines: the bootstrapper runs it with
// CNG to prove and unpack its package, the build step runs the very same
// checks with libcrypto to tell a release engineer what the bootstrapper
// will say about an image. Each fills in Hashing:
//   Hashing::Running            a streaming SHA-256: static create(), update(bytes), std::move(h).finish()
//   Hashing::digest(bytes)      a one-shot SHA-256
// all returning Result, digests as HexDigest.

#include "base/hex.hpp"
#include "base/profile.hpp"
#include "base/result.hpp"
#include "package/package.hpp"
#include "solid/decoder.hpp"

#include <lzma.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vellumary {

// Called once for every entry of a verified group, in visit order, with bytes
// whose size and SHA-256 equal the entry's. The view dies with the call.
using EntryAction = std::function<Result<void>(const ManifestEntry& entry, std::span<const std::byte> bytes)>;

// The checks of the walk, in the order it makes them.
enum class WalkCheck {
    stream_digest,   // the compressed stream's SHA-256 is not the recorded one
    entry_rule,      // an entry fails entry_is_valid
    layout,          // a group does not start where the payload so far ends
    stream_ended,    // the stream ends inside a group
    decoder,         // the decoder refuses the stream, inside a group or after the last
    entry_size,      // an entry's size is not its group's
    entry_digest,    // an entry's digest is not its group's bytes'
    size_wrap,       // the running offset passes 2^64
    total,           // the groups do not end at the recorded payload size
    trailing_data,   // the stream holds more than the groups
    payload_digest,  // the payload's SHA-256 is not the recorded one
};

// What the walk found wrong with a package. Views point into the package.
struct WalkFault {
    WalkCheck check;
    // entry_rule, entry_size, entry_digest: the entry at fault; layout,
    // stream_ended and decoder inside a group: the group's head.
    const ManifestEntry* entry = nullptr;
    // layout: the running offset, then the head's offset; entry_size: the
    // head's size, then the entry's; total: the recorded payload size, then
    // the running offset; entry_rule: the recorded payload size.
    std::uint64_t expected = 0;
    std::uint64_t found = 0;
    // stream_digest, entry_digest, payload_digest: as recorded, as computed.
    std::string_view expected_digest = {};
    HexDigest found_digest = {};
    // decoder: liblzma's code.
    lzma_ret decoder_code = LZMA_OK;
};

// What ends a walk: a fault of the package, or a failure of the hashing or
// of the action, passed on unchanged.
using WalkFailure = std::variant<WalkFault, Result<>::error_type>;

// The bootstrapper's text for a fault, from its catalogue (the decoder's own
// text for a decoder fault).
[[nodiscard]] std::string_view catalogue_text(const WalkFault& fault) noexcept;

namespace walk_steps {

[[nodiscard]] inline std::unexpected<WalkFailure> refuse(WalkFault fault)
{
    return std::unexpected(WalkFailure(std::in_place_type<WalkFault>, std::move(fault)));
}

template <class Hashing>
Result<HexDigest> stream_digest(const EmbeddedPackage& package)
{
    VELLUMARY_PROFILE_SCOPE(stream_hash);
    return Hashing::digest(package.compressed_stream);
}

inline std::expected<void, WalkFailure> fill_group(PayloadDecoder& decoder, std::span<std::byte> buffer,
                                                   const ManifestEntry& head)
{
    VELLUMARY_PROFILE_SCOPE(decode);
    while (!buffer.empty()) {
        const std::expected<std::size_t, lzma_ret> count = decoder.read(buffer);
        if (!count)
            return refuse({.check = WalkCheck::decoder, .entry = &head, .decoder_code = count.error()});
        if (*count == 0)
            return refuse({.check = WalkCheck::stream_ended, .entry = &head});
        buffer = buffer.subspan(*count);
    }
    return {};
}

// True when nothing follows the payload: the decoder reports the end of the
// stream (its footer read and found consistent) instead of another byte.
inline std::expected<bool, WalkFailure> stream_ends_here(PayloadDecoder& decoder)
{
    VELLUMARY_PROFILE_SCOPE(decode);
    std::byte extra[1];
    const std::expected<std::size_t, lzma_ret> count = decoder.read(extra);
    if (!count)
        return refuse({.check = WalkCheck::decoder, .decoder_code = count.error()});
    return *count == 0;
}

// Feeds the group to the payload's running digest and gives the group's own.
template <class Hashing>
Result<HexDigest> hash_group(typename Hashing::Running& running, std::span<const std::byte> group)
{
    VELLUMARY_PROFILE_SCOPE(group_hash);
    VELLUMARY_CHECK(running.update(group));
    return Hashing::digest(group);
}

}  // namespace walk_steps

// Proves the package: the stream digest and every entry first, then the
// payload decoded once, group by group, each group checked against its
// entries and handed to the action (when there is one), then the total
// size, the end of the stream and the payload digest. The first failure
// ends the walk; actions already run keep their effects.
template <class Hashing>
[[nodiscard]] std::expected<void, WalkFailure> walk_package(const EmbeddedPackage& package, const EntryAction& action)
{
    using walk_steps::refuse;

    HexDigest stream_digest = VELLUMARY_TRY(walk_steps::stream_digest<Hashing>(package));
    if (stream_digest != package.stream_digest)
        return refuse({.check = WalkCheck::stream_digest,
                       .expected_digest = package.stream_digest,
                       .found_digest = std::move(stream_digest)});
    for (const ManifestEntry& entry : package.manifest) {
        if (!entry_is_valid(entry, package.payload_size))
            return refuse({.check = WalkCheck::entry_rule, .entry = &entry, .expected = package.payload_size});
    }

    const std::vector<const ManifestEntry*> order = visit_order(package.manifest);
    std::uint64_t largest = 0;
    for (const ManifestEntry* entry : order)
        largest = std::max(largest, entry->size);

    PayloadDecoder decoder(package.compressed_stream);
    typename Hashing::Running running = VELLUMARY_TRY(Hashing::Running::create());
    // Sized once for the largest group; every group is decoded straight into it.
    auto buffer = std::make_unique_for_overwrite<std::byte[]>(largest);

    std::uint64_t running_offset = 0;
    std::size_t position = 0;
    while (position < order.size()) {
        const ManifestEntry& head = *order[position];
        if (head.offset != running_offset)
            return refuse(
                {.check = WalkCheck::layout, .entry = &head, .expected = running_offset, .found = head.offset});

        std::span<std::byte> group(buffer.get(), head.size);
        VELLUMARY_CHECK(walk_steps::fill_group(decoder, group, head));
        const HexDigest group_digest = VELLUMARY_TRY(walk_steps::hash_group<Hashing>(running, group));

        for (; position < order.size() && order[position]->offset == running_offset; ++position) {
            const ManifestEntry& entry = *order[position];
            if (entry.size != head.size)
                return refuse(
                    {.check = WalkCheck::entry_size, .entry = &entry, .expected = head.size, .found = entry.size});
            if (entry.digest != group_digest)
                return refuse({.check = WalkCheck::entry_digest,
                               .entry = &entry,
                               .expected_digest = entry.digest,
                               .found_digest = group_digest});
            if (action)
                VELLUMARY_CHECK(action(entry, group));
        }

        const std::uint64_t next = running_offset + head.size;
        if (next < running_offset)
            return refuse({.check = WalkCheck::size_wrap, .entry = &head});
        running_offset = next;
    }

    if (running_offset != package.payload_size)
        return refuse({.check = WalkCheck::total, .expected = package.payload_size, .found = running_offset});
    if (!VELLUMARY_TRY(walk_steps::stream_ends_here(decoder)))
        return refuse({.check = WalkCheck::trailing_data});

    HexDigest payload_digest = VELLUMARY_TRY(std::move(running).finish());
    if (payload_digest != package.payload_digest)
        return refuse({.check = WalkCheck::payload_digest,
                       .expected_digest = package.payload_digest,
                       .found_digest = std::move(payload_digest)});
    return {};
}

}  // namespace vellumary
