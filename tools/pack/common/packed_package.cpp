#include "pack/common/packed_package.hpp"

#include "pack/common/sha256.hpp"

#include <set>

namespace vellumary::pack {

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
