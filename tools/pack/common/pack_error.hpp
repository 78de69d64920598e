#pragma once

#include "base/result.hpp"

#include <string>
#include <string_view>

namespace vellumary::pack {

// A refusal naming what is at fault: the subject in quotes (escaped so that
// any name prints as one line), a colon, then the problem. The build step's
// failures are the Failure both programs share: one text for the person
// running the build, made where the failure happens and passed up unchanged.
[[nodiscard]] std::unexpected<Failure> refusal(std::string_view subject, std::string_view problem);

// The text of that refusal, for a report that lists several.
[[nodiscard]] std::string refusal_text(std::string_view subject, std::string_view problem);

}  // namespace vellumary::pack
