#pragma once

// What a file is, from its first bytes, as far as shipping it and placing a
// release over it go: a release's file (a bootstrapper, its record, its
// debug file), and whether it is a program Windows can start as an installer.

#include "pack/common/pack_error.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vellumary::pack {

struct FileLook {
    // A file of a release, which no package should carry.
    enum class Release {
        none,
        bootstrapper,  // an x86-64 PE image with a package header in its .rdata section
        record,        // JSON whose first member is "tool": "vellumary-pack"
        debug_file,    // a PE image with code sections but no code in the file (objcopy --only-keep-debug)
    };
    Release release = Release::none;
    // When the file is not a 64-bit Windows program for the GUI or the
    // console subsystem: what it is instead ("is a text file", "is a DLL, not
    // a program", ...).
    std::optional<std::string> not_a_program;
    // A PE image with a certificate table: someone signed it.
    bool is_signed = false;
};

// How much of a file look_at_file reads at most: its first 4 KiB; the PE
// headers if they go on past those, up to 64 KiB; and for a PE image, the
// first 64 KiB of its .rdata section, where the linker places the package
// header of a bootstrapper (3.5 KiB into it in the build as it is linked
// today). A package header further in is not looked for.
inline constexpr std::size_t look_prefix_size = 4096;
inline constexpr std::size_t look_headers_limit = 64 * 1024;
inline constexpr std::size_t look_package_header_window = 64 * 1024;

// Looks at the regular file at location, never following a link. Refuses,
// naming location, anything else and a file that cannot be read.
[[nodiscard]] Result<FileLook> look_at_file(const std::filesystem::path& location);

}  // namespace vellumary::pack
