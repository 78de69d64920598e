#pragma once

#include "pack/common/pack_error.hpp"
#include "pack/common/packed_package.hpp"
#include "package/package.hpp"

#include <cstdint>
#include <filesystem>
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

// The record of a package from a file that is either a built bootstrapper or
// a record the build wrote beside one (FILE.package.json), told apart by
// their first bytes. Refuses, naming the file, one that is neither, and
// whatever parse_record_json refuses.
[[nodiscard]] Result<PackageRecord> read_package_record(const std::filesystem::path& location);

// As read_package_record, and an image's package must also pass verify_package
// (its whole stream decoded, every entry's size and SHA-256 checked), refused
// in verify's words otherwise. For a reader that vouches for the package as a
// whole (diff): a damaged image's description can still read as whole. A
// record carries no package bytes, so it is read as read_package_record does.
[[nodiscard]] Result<PackageRecord> read_proven_package_record(const std::filesystem::path& location);

// The record record_json's text holds; subject names the file in a refusal.
// Refuses text that is not JSON as a record writes it (UTF-8, numbers whole
// and below 2^64, at most 32 levels deep, no name twice in one object), a
// field missing or of the wrong kind, and a package no build could have
// made. So a record read has a tool_version of 1 to 16 printable ASCII
// characters; a package id and digests of 64 lowercase hex digits; entries
// that each pass the entry rule inside payload_size (path shape, no device
// piece, 1 byte to 32 MiB), with distinct paths, one of them the installer.
[[nodiscard]] Result<PackageRecord> parse_record_json(std::string_view text, std::string_view subject);

// The record for a person: the package's values, then one line per entry in
// stored order (offset, size, digest, path).
[[nodiscard]] std::string record_text(const PackageRecord& record);

// Whether text has the shape of a package id or a digest: 64 lowercase hex
// digits.
[[nodiscard]] bool is_digest(std::string_view text) noexcept;

}  // namespace vellumary::pack
