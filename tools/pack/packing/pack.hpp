#pragma once

// Packing: a package folder in, the checked, ordered, compressed package and
// the files that embed it out.

#include "pack/common/pack_error.hpp"
#include "pack/common/packed_package.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary::pack {

// The function the generated source defines when none is named.
inline constexpr std::string_view default_function_name = "embedded_package";

// The package made from the files below folder: checked (see
// examine_input), put in stored order (the list file's order when
// order_list is given, otherwise default_order), laid out without repeated
// contents, compressed and hashed. Reads the folder and the list file only;
// refuses with examine_input's first refusal. Carries its warnings (folders
// that hold nothing, paths too long for classic-length calls once in the
// cache).
// progress, when given, hears now and then how much of the payload has been
// compressed (done of total bytes).
using PackProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
[[nodiscard]] Result<PackedPackage> pack_folder(const std::filesystem::path& folder,
                                                const std::optional<std::filesystem::path>& order_list,
                                                const PackProgress& progress = {});

// What a build of one package reads and writes: the options of the packing
// command line.
struct PackOptions {
    std::filesystem::path input;
    std::optional<std::filesystem::path> order_list;
    std::string function{default_function_name};
    std::filesystem::path out_source;
    std::filesystem::path out_assembly;
    std::filesystem::path out_stream;
    std::optional<std::filesystem::path> out_record;  // the JSON record of what was packed
    // false: the folder's warnings are left out (a check before the build has shown them)
    bool warnings = true;
};

// Packs options.input and writes the three outputs (four with the record).
// Each output is written in full under a temporary name and renamed into
// place only once all are written, so a failure leaves no partial output (an
// earlier build's outputs stay as they were); the source is renamed last.
// Returns the warnings to show (none when options.warnings is false).
// progress_line, when given, receives the lines to show on the way: one
// every progress_interval while the payload is compressed, once that takes
// longer than one interval; and when the folder is refused, every line of
// examine_input's report but the last, which is the failure returned (the
// first refusal), its warnings left out when options.warnings is false.
[[nodiscard]] Result<std::vector<std::string>>
run_pack(const PackOptions& options, const std::function<void(std::string_view)>& progress_line = {});

inline constexpr std::chrono::milliseconds progress_interval{3000};

}  // namespace vellumary::pack
