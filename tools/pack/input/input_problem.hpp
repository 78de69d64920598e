#pragma once

#include "pack/common/pack_error.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vellumary::pack {

// One thing found wrong with a package folder or its list file. A refusal
// stops the package from being made; a warning does not.
struct InputProblem {
    enum class Kind { refusal, warning };
    Kind kind = Kind::refusal;
    // What the refusal or warning says, without the tool's name.
    std::string text;
};

using InputProblems = std::vector<InputProblem>;

// A refusal of subject for problem, worded as refusal() words it.
[[nodiscard]] inline InputProblem refused(std::string_view subject, std::string_view problem)
{
    return InputProblem{InputProblem::Kind::refusal, refusal_text(subject, problem)};
}

// A failure met on the way, as a refusal.
[[nodiscard]] inline InputProblem as_refusal(const Failure& failure)
{
    return InputProblem{InputProblem::Kind::refusal, failure.text()};
}

// The first refusal among problems, as a failure; nothing when there is none.
[[nodiscard]] inline Result<> first_refusal(const InputProblems& problems)
{
    for (const InputProblem& problem : problems) {
        if (problem.kind == InputProblem::Kind::refusal)
            return fail(problem.text);
    }
    return {};
}

}  // namespace vellumary::pack
