#pragma once

#include "pack/record/package_record.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vellumary::pack {

// A release's summary for the person who built it, four lines:
//   IMAGE, <image size>
//     package       <id>
//     installs      <N> files, <installed size> (stored once each: <payload size>)
//     compressed    <stream size>, <ratio>:1 (<percent> % of the installed size)
// image_name as given, image_size the image file's length in bytes. The
// installed size counts every entry, the payload each stored content once.
// The ratio (installed to compressed, two decimals) and the share (compressed
// of installed, one decimal) are left out when either size is 0, which only
// a damaged image can give.
[[nodiscard]] std::string release_summary(const PackageRecord& record, std::string_view image_name,
                                          std::uint64_t image_size);

// A size for a person: "1,234,567 bytes", and from 1 MiB on also the MiB to
// one decimal, " (1.2 MiB)". Rounded as the release scripts' Python does: the
// nearest decimal to the exact binary value, ties to even.
[[nodiscard]] std::string summary_size(std::uint64_t bytes);

}  // namespace vellumary::pack
