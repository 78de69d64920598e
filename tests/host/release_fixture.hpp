#pragma once

// Small releases for the placing tests: a 64-bit Windows image that carries
// a package the way a built bootstrapper does and names its debug file in a
// .gnu_debuglink section (long section names through the string table, as
// the GNU tools write them), the debug file with a DWARF section, and the
// record of what the image holds.

#include "pack/common/packed_package.hpp"
#include "pack/release/place_release.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vellumary::pack::testing {

struct ReleaseFiles {
    std::string image;
    std::string record;
    std::string debug;
    std::string package_id;
};

struct ReleaseShape {
    std::string_view seed = "first";  // the package id and the debug file's bytes follow from it
    bool signed_image = false;        // a certificate table after the sections
    std::size_t stream_size = 64;     // bytes of (stand-in) stream, to make a large image
};

[[nodiscard]] ReleaseFiles make_release(const ReleaseShape& shape);

// A 64-bit Windows image that carries package as a built bootstrapper does,
// its stream and manifest too, so verify proves it (make_release's image
// carries a stand-in stream).
[[nodiscard]] std::string image_of(const PackedPackage& package);

// A debug file of its own: a PE file with one DWARF section holding text.
[[nodiscard]] std::string make_debug_file(std::string_view text);

// Writes the three files as a build leaves them, in folder/<name>.exe,
// .json and .exe.debug, and returns where they are.
BuiltRelease write_built(const ReleaseFiles& files, const std::filesystem::path& folder, std::string_view name);

}  // namespace vellumary::pack::testing
