#pragma once

// One release as it lies in its folder: the bootstrapper at the name the
// maintainer gave, its record and its debug file beside it, the names a
// placing uses on the way, and what ties the three files together.

#include "pack/common/pack_error.hpp"
#include "pack/image/bootstrapper_image.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumary::pack {

inline constexpr std::string_view RECORD_SUFFIX = ".package.json";
inline constexpr std::string_view DEBUG_SUFFIX = ".debug";
// A placing stages each file under its final name and this, then renames it.
inline constexpr std::string_view STAGED_SUFFIX = ".vellumary-new";
// Present from before the first rename of a placing until after its last:
// while it is there, the set is not one release.
inline constexpr std::string_view MARKER_SUFFIX = ".vellumary-incomplete";

// Every name one release at image occupies, all in image's folder.
struct ReleaseNames {
    std::filesystem::path image;
    std::filesystem::path record;  // image + RECORD_SUFFIX
    std::filesystem::path debug;   // image + DEBUG_SUFFIX
    std::filesystem::path staged_image;
    std::filesystem::path staged_record;
    std::filesystem::path staged_debug;
    std::filesystem::path marker;

    // The final names with their staged names, in the order a placing
    // renames them: the image last, so a reader that ignores the marker
    // finds the previous image until the very end.
    [[nodiscard]] std::vector<std::pair<std::filesystem::path, std::filesystem::path>> renames() const;
};

[[nodiscard]] ReleaseNames release_names(const std::filesystem::path& image);

// Whether the files belong together: the record's bytes are exactly what
// image holds (record_json of its record), and the debug file's CRC-32 is
// the one image's debug link records. A file not given is not checked.
// Refuses naming the file that does not belong.
[[nodiscard]] Result<> check_release_ties(const BootstrapperImage& image,
                                          std::optional<std::span<const std::byte>> record,
                                          const std::filesystem::path& record_subject,
                                          std::optional<std::span<const std::byte>> debug,
                                          const std::filesystem::path& debug_subject);

// The release placed at location, whose image is image, as verify checks
// it: refuses when a placing's marker says the set is incomplete, and when
// the record or the debug file beside it (each when present) is not this
// image's. Reads only.
[[nodiscard]] Result<> check_placed_release(const std::filesystem::path& location, const BootstrapperImage& image);

}  // namespace vellumary::pack
