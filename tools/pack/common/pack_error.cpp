/*
 * Puts a refusal's wording together in one place, so the failure passed up and the line in a
 * report read alike.
 */
#include "pack/common/pack_error.hpp"

#include "pack/common/quoted_name.hpp"

namespace vellumary::pack {

std::unexpected<Failure> refusal(std::string_view subject, std::string_view problem)
{
    return fail(refusal_text(subject, problem));
}

std::string refusal_text(std::string_view subject, std::string_view problem)
{
    std::string text = quoted_name(subject);
    text += ": ";
    text += problem;
    return text;
}

}  // namespace vellumary::pack
