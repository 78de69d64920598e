#pragma once

#include "pack/pack_error.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumary::pack {

// One manifest entry as the build step computes it.
struct PackedEntry {
    std::string path;    // relative, "/"-separated, UTF-8
    std::string digest;  // SHA-256 of the file, 64 lowercase hex characters
    std::uint64_t offset;
    std::uint64_t size;
};

// The decoded payload and the manifest, built one file at a time in stored
// order. A content met for the first time is appended to the payload, so the
// distinct contents lie in order of first appearance with no gap between
// them; a content met again is not stored again, and its entry shares the
// offset, size and digest of the first.
class PayloadLayout {
public:
    // Adds the next file in stored order. Fails only when hashing does.
    [[nodiscard]] Result<> add(std::string path, std::span<const std::byte> content);

    // The entries in stored order.
    [[nodiscard]] const std::vector<PackedEntry>& entries() const noexcept { return entries_; }
    [[nodiscard]] const std::vector<std::byte>& payload() const noexcept { return payload_; }

    // Hand the results over, leaving the layout empty.
    [[nodiscard]] std::vector<PackedEntry> take_entries() noexcept { return std::move(entries_); }
    [[nodiscard]] std::vector<std::byte> take_payload() noexcept { return std::move(payload_); }

private:
    std::vector<PackedEntry> entries_;
    std::vector<std::byte> payload_;
    std::multimap<std::string, std::size_t> first_entry_by_digest_;  // digest -> index into entries_
};

// The number of groups among entries: entries that share one stored content
// (one offset in the payload) count once.
[[nodiscard]] std::size_t group_count(std::span<const PackedEntry> entries);

// The package id: SHA-256 over a versioned, canonical text of the manifest
// (every entry's path, digest, offset and size, in stored order) and of the
// payload's size and digest, as 64 lowercase hex characters. Any change of
// content, path or order gives a new id. The compressed stream is left out on
// purpose: the id names what lands in the cache, and a change of encoder
// settings alone does not change that.
[[nodiscard]] Result<std::string> package_id(std::span<const PackedEntry> entries, std::uint64_t payload_size,
                                             std::string_view payload_digest);

}  // namespace vellumary::pack
