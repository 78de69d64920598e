#pragma once

#include "pack/common/pack_error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary::pack {

// One thing found wrong with a package folder or its list file. A refusal
// stops the package from being made; a warning does not.
struct InputProblem {
    enum class Kind { refusal, warning };
    Kind kind = Kind::refusal;
    // What the refusal or warning says, without the tool's name: for a
    // refusal, the whole of its text when it is the one a run stops with.
    std::string text;
    // The same problem said where in the list file it is, for a report of
    // every problem; empty when text says where already.
    std::optional<std::string> located = std::nullopt;
};

using InputProblems = std::vector<InputProblem>;

// A refusal of subject for problem, worded as refusal() words it.
[[nodiscard]] inline InputProblem refused(std::string_view subject, std::string_view problem)
{
    return InputProblem{InputProblem::Kind::refusal, refusal_text(subject, problem)};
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
