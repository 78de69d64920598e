#include "pack/packing/payload_layout.hpp"

#include "pack/common/sha256.hpp"

#include <algorithm>

namespace vellumary::pack {

Result<> PayloadLayout::add(std::string path, std::span<const std::byte> content)
{
    std::string digest = VELLUMARY_TRY(sha256_hex(content));

    // Equal digests are taken for equal contents only after the bytes agree,
    // so even a collision could not merge two different files.
    auto [first, last] = first_entry_by_digest_.equal_range(digest);
    for (auto it = first; it != last; ++it) {
        const PackedEntry& stored = entries_[it->second];
        const auto stored_bytes = std::span(payload_).subspan(stored.offset, stored.size);
        if (std::ranges::equal(stored_bytes, content)) {
            entries_.push_back(PackedEntry{std::move(path), stored.digest, stored.offset, stored.size});
            return {};
        }
    }

    const std::uint64_t offset = payload_.size();
    payload_.insert(payload_.end(), content.begin(), content.end());
    first_entry_by_digest_.emplace(digest, entries_.size());
    entries_.push_back(PackedEntry{std::move(path), std::move(digest), offset, content.size()});
    return {};
}

}  // namespace vellumary::pack
