/*
 * Turns the arguments of the place-release command into one of three operations on an output path,
 * and the outcome into an exit status. The command line is parsed and cross-checked completely
 * first, so a mistake in it ends with status 2 and a hint before a file operation starts. Then the
 * two flags choose between check_release_output, finish_release and place_release, and a refusal
 * from them becomes one line on standard error and status 1.
 */
#include "pack/release/place_release_command.hpp"

#include "pack/common/messages.hpp"
#include "pack/common/pack_error.hpp"
#include "pack/common/quoted_name.hpp"
#include "pack/release/place_release.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

constexpr int exit_refused = 1;
constexpr int exit_usage = 2;

constexpr std::string_view usage = R"(
Placing a release (what make-bootstrapper.sh runs):
       vellumary-pack place-release --image FILE --record FILE --debug FILE --output FILE
       vellumary-pack place-release --check-only --output FILE
       vellumary-pack place-release --finish --output FILE

  place-release         copies a built bootstrapper, its record and its debug
                        file to FILE, FILE.package.json and FILE.debug as one
                        set: an interruption at any moment leaves the previous
                        set, the new one, or FILE.vellumary-incomplete beside
                        them, and the next placing finishes the job. Refuses,
                        before touching anything, an output that is a device,
                        FIFO, socket or folder (or a link to one), another
                        release's record or debug file, side files that would
                        replace a file that is not one, names too long for the
                        file system, and an output folder that is read-only or
                        full; says so when it replaces a signed release or one
                        of another package
  --check-only          only those refusals, before the build (the sizes are
                        not known yet, so only a nearly full folder is refused)
  --finish              only finish an interrupted placing at FILE
)";

void print_line(std::string_view text)
{
    // A string_view need not end in a null byte, so the length is passed along as the precision,
    // which printf takes as an int.
    std::fprintf(stderr, "vellumary-pack: %.*s\n", static_cast<int>(text.size()), text.data());
}

int usage_error(std::string_view subject, std::string_view problem)
{
    print_line(quoted_name(subject) + ": " + std::string(problem));
    std::fprintf(stderr, "%s\n", std::string(messages::usage_hint).c_str());
    return exit_usage;
}

}  // namespace

std::optional<int> run_place_release_command(std::span<const std::string_view> arguments)
{
    if (arguments.empty() || arguments.front() != "place-release")
        return std::nullopt;
    // A name's position here is also its position in values: indexes 0 to 2 are the built files
    // and 3 is the output, and the checks below use those numbers. Reordering the names means
    // changing them too.
    constexpr std::array<std::string_view, 4> names{"--image", "--record", "--debug", "--output"};
    std::array<std::optional<std::string_view>, 4> values;
    bool check_only = false;
    bool finish = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view name = arguments[i];
        if (name == "--check-only" || name == "--finish") {
            bool& flag = name == "--finish" ? finish : check_only;
            if (flag)
                return usage_error(name, messages::option_repeated);
            flag = true;
            continue;
        }
        const auto slot = std::ranges::find(names, name);
        if (slot == names.end())
            return usage_error(name, messages::option_unknown);
        auto& value = values[static_cast<std::size_t>(slot - names.begin())];
        // Tested before the value is looked for, so "--image a --image" is reported as a repeated
        // option, not as one without a value.
        if (value)
            return usage_error(name, messages::option_repeated);
        // An empty argument counts as a missing value. Anything else is taken as it stands, even
        // another option's name: "--output --finish" makes "--finish" the path.
        if (i + 1 == arguments.size() || arguments[i + 1].empty())
            return usage_error(name, messages::option_needs_value);
        value = arguments[++i];
    }
    if (!values[3])
        return usage_error("--output", messages::option_missing);
    if (check_only && finish)
        return usage_error("--finish", "cannot be given with --check-only");
    const bool placing = !check_only && !finish;
    // The same three options are required when placing and refused in the other two modes, so one
    // that would have no effect is reported instead of being dropped silently.
    for (std::size_t i = 0; i < 3; ++i) {
        if (placing && !values[i])
            return usage_error(names[i], messages::option_missing);
        if (!placing && values[i])
            return usage_error(names[i], check_only ? "is not read with --check-only" : "is not read with --finish");
    }

    const fs::path output(*values[3]);
    PlaceOptions options;
    options.say = [](std::string_view line) {
        print_line(line);
        std::fflush(stderr);
    };
    Result<> done;
    // The last branch may dereference values[0] to values[2] because the loop above has already
    // returned if one of them was absent while placing.
    if (check_only)
        done = check_release_output(output, smallest_release_bytes);
    else if (finish)
        done = finish_release(output, options);
    else
        done = place_release(BuiltRelease{fs::path(*values[0]), fs::path(*values[1]), fs::path(*values[2])}, output,
                             options);
    if (!done) {
        print_line(done.error().text());
        return exit_refused;
    }
    return 0;
}

std::string_view place_release_usage() noexcept
{
    return usage;
}

}  // namespace vellumary::pack
