/*
 * Joins a number's text to its noun; the count alone picks the noun, so 1000 given as "1,000"
 * still takes the plural.
 */
#include "pack/common/counted.hpp"

namespace vellumary::pack {

std::string counted(std::uint64_t count, std::string_view one, std::string_view more)
{
    return counted(count, std::to_string(count), one, more);
}

std::string counted(std::uint64_t count, std::string_view number, std::string_view one, std::string_view more)
{
    return std::string(number) + " " + std::string(count == 1 ? one : more);
}

}  // namespace vellumary::pack
