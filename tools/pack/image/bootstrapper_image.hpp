#pragma once

#include "pack/common/pack_error.hpp"
#include "package/package.hpp"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary::pack {

// A built bootstrapper read from disk, with its package exactly as the
// program sees it: the header beside the stream (image_format.hpp) leads to
// the package record and the manifest the program reads, and every view of
// package() points into the file's bytes. Nothing needs symbols, and bytes
// after the sections (an Authenticode certificate table) are not looked at.
// Move-only; moving keeps the views valid (they point into heap buffers that
// move along).
class BootstrapperImage {
public:
    // Reads the image at location. Refuses, naming the file, one that is not
    // a 64-bit Windows executable, one without a package header (not made by
    // vellumary-pack), a header of an unknown format, and a description whose
    // addresses or sizes do not lead to bytes inside the image's sections.
    [[nodiscard]] static Result<BootstrapperImage> read(const std::filesystem::path& location);

    // The same reading of an image's bytes already in memory; subject names
    // them in a refusal. Every view of package() points into file.
    [[nodiscard]] static Result<BootstrapperImage> from_bytes(std::vector<std::byte> file, std::string_view subject);

    BootstrapperImage(const BootstrapperImage&) = delete;
    BootstrapperImage& operator=(const BootstrapperImage&) = delete;
    BootstrapperImage(BootstrapperImage&&) noexcept = default;
    BootstrapperImage& operator=(BootstrapperImage&&) noexcept = default;

    [[nodiscard]] const EmbeddedPackage& package() const noexcept { return package_; }
    // The image's bytes, into which every view of package() points.
    [[nodiscard]] std::span<const std::byte> bytes() const noexcept { return file_; }
    // The version of vellumary-pack that made the package, as the header says.
    [[nodiscard]] const std::string& tool_version() const noexcept { return tool_version_; }

private:
    BootstrapperImage() = default;

    std::vector<std::byte> file_;
    std::vector<ManifestEntry> entries_;
    EmbeddedPackage package_{};
    std::string tool_version_;
};

}  // namespace vellumary::pack
