#pragma once

#include "pack/common/packed_package.hpp"
#include "package/package.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary::pack {

// What a package is, as a release pipeline wants to see it: the same whether
// it comes from the build step (the record written beside the outputs) or
// from a built image (inspect).
struct PackageRecord {
    std::string tool_version;  // of the vellumary-pack that made the package
    std::string package_id;
    std::string installer_name;
    std::uint64_t stream_size = 0;
    std::string stream_digest;
    std::uint64_t payload_size = 0;
    std::string payload_digest;
    std::vector<PackedEntry> entries;  // stored order
};

// The record of a package the build step has just made.
[[nodiscard]] PackageRecord record_of(const PackedPackage& package);

// The record of a package as an image describes it; tool_version as its header gives it.
[[nodiscard]] PackageRecord record_of(const EmbeddedPackage& package, std::string_view tool_version);

// A JSON string literal of text. Well-formed UTF-8 characters stay as they
// are; every other byte becomes U+FFFD, since JSON text must be Unicode.
[[nodiscard]] std::string json_string(std::string_view text);

// The record as one JSON document (UTF-8, two-space indents, keys in a fixed
// order, ending in a newline), so equal records give equal bytes. Bytes of a
// path that are not well-formed UTF-8 (only a damaged image has them) become
// U+FFFD.
[[nodiscard]] std::string record_json(const PackageRecord& record);

// The record for a person: the package's values, then one line per entry in
// stored order (offset, size, digest, path).
[[nodiscard]] std::string record_text(const PackageRecord& record);

}  // namespace vellumary::pack
