#pragma once

// What every room of the tool means by a package: the entries and bytes the
// build step computes, the names and limits the package format fixes, and
// the id that names a package. Packing makes it, the record and the
// generated files describe it, the image reader finds it again.

#include "pack/common/pack_error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary::pack {

// The version of this tool, which every package it makes records.
inline constexpr std::string_view tool_version = VELLUMARY_PACK_VERSION;

// The installer's path in the package: the top of the cache directory.
inline constexpr std::string_view INSTALLER_NAME = "Vellumary-Installer.exe";

// One manifest entry as the build step computes it.
struct PackedEntry {
    std::string path;    // relative, "/"-separated, UTF-8
    std::string digest;  // SHA-256 of the file, 64 lowercase hex characters
    std::uint64_t offset;
    std::uint64_t size;
};

// Everything the build step computes for one package.
struct PackedPackage {
    std::vector<PackedEntry> entries;  // manifest, stored order
    std::vector<std::byte> payload;    // decoded payload
    std::string payload_digest;
    std::vector<std::byte> stream;  // the one XZ stream
    std::string stream_digest;
    std::string package_id;
    std::vector<std::string> warnings;  // one line each, for the person running the build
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
