#include "pack/payload_layout.hpp"

#include "pack/sha256.hpp"

#include <algorithm>
#include <set>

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

std::size_t group_count(std::span<const PackedEntry> entries)
{
    std::set<std::uint64_t> offsets;
    for (const PackedEntry& entry : entries)
        offsets.insert(entry.offset);
    return offsets.size();
}

Result<std::string> package_id(std::span<const PackedEntry> entries, std::uint64_t payload_size,
                               std::string_view payload_digest)
{
    // Version line first: a later change of this text must not give an old
    // package's id to a different package. Each path carries its length, so
    // no path can pass for the end of one record and the start of the next.
    std::string text = "vellumary-package-id 1\n";
    text += "payload " + std::to_string(payload_size) + " " + std::string(payload_digest) + "\n";
    for (const PackedEntry& entry : entries) {
        text += "entry " + std::to_string(entry.offset) + " " + std::to_string(entry.size) + " " + entry.digest + " ";
        text += std::to_string(entry.path.size()) + " " + entry.path + "\n";
    }
    return sha256_hex(std::as_bytes(std::span(text)));
}

}  // namespace vellumary::pack
