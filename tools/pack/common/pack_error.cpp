#include "pack/common/pack_error.hpp"

#include "pack/common/quoted_name.hpp"

namespace vellumary::pack {

std::unexpected<Failure> refusal(std::string_view subject, std::string_view problem)
{
    std::string text = quoted_name(subject);
    text += ": ";
    text += problem;
    return fail(std::move(text));
}

}  // namespace vellumary::pack
