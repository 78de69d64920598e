#pragma once

#include "pack/common/packed_package.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace vellumary::pack {

// True when name is a C identifier: a letter or "_", then letters, digits or
// "_", ASCII only.
[[nodiscard]] bool is_c_identifier(std::string_view name) noexcept;

// The assembler symbol that holds the stream of the package whose function
// is function_name.
[[nodiscard]] std::string stream_symbol(std::string_view function_name);

// The C-linkage symbol of the package record (vellumary::EmbeddedPackage)
// that vellumary::<function_name>() returns and the image header points at.
[[nodiscard]] std::string package_record_symbol(std::string_view function_name);

// bytes as a C++ narrow string literal of printable ASCII that denotes exactly
// those bytes.
[[nodiscard]] std::string cpp_string_literal(std::string_view bytes);

// bytes as a GNU assembler string literal that denotes exactly those bytes.
[[nodiscard]] std::string assembler_string_literal(std::string_view bytes);

// The C++ source that defines vellumary::<function_name>() returning the
// package's constants, with the stream taken from stream_symbol(function_name).
// The package record and the manifest have C linkage, so the assembler
// header can point at them, and the source stops the build when their layout
// is not the one image_format.hpp describes.
// Holds nothing of the build machine (no time, no folder), so the same
// package always gives the same text.
[[nodiscard]] std::string generated_source(const PackedPackage& package, std::string_view function_name);

// The assembler source that places, in read-only data, the package's header
// (see image_format.hpp) and right after it the stream file's bytes under
// stream_symbol(function_name). stream_location should be absolute: the
// assembler resolves a relative one against its own working folder. Holds
// nothing of the build machine but that location, which is not in the image.
[[nodiscard]] std::string generated_assembly(const PackedPackage& package, std::string_view function_name,
                                             const std::filesystem::path& stream_location);

}  // namespace vellumary::pack
