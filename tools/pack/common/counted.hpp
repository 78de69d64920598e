#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vellumary::pack {

// A count with its noun, singular for exactly one: "1 file", "0 files",
// "3 files". The plural is given, not made, since English makes some
// ("entry", "entries") its own way.
[[nodiscard]] std::string counted(std::uint64_t count, std::string_view one, std::string_view more);

// As counted, with the number as given (a reader's own formatting of it).
[[nodiscard]] std::string counted(std::uint64_t count, std::string_view number, std::string_view one,
                                  std::string_view more);

}  // namespace vellumary::pack
