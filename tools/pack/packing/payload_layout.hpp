#pragma once

#include "pack/common/pack_error.hpp"
#include "pack/common/packed_package.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumary::pack {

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

}  // namespace vellumary::pack
