/*
 * Joins a quoted subject and a problem into the text that pack_failure wraps as an unexpected
 * PackError.
 */
#include "pack/pack_error.hpp"

#include "pack/utf8.hpp"

namespace vellumary::pack {

std::unexpected<PackError> refusal(std::string_view subject, std::string_view problem)
{
    std::string text = quoted_name(subject);
    text += ": ";
    text += problem;
    return pack_failure(std::move(text));
}

}  // namespace vellumary::pack
