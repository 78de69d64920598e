/*
 * Runs the diff and check commands on raw arguments and turns their outcome into an exit status.
 * The entry point picks a command by the first argument alone and hands over the rest; each
 * command parses its own options, calls the code that does the work and prints what that returns.
 * The diff goes to standard output, while refusals, warnings and usage errors go to standard
 * error, so redirected output holds nothing but the diff.
 */
#include "pack/cli/maintainer_commands.hpp"

#include "pack/cli/command_line.hpp"
#include "pack/common/messages.hpp"
#include "pack/input/checked_input.hpp"
#include "pack/record/package_diff.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

constexpr int exit_differ_or_refused = 1;
constexpr int exit_usage = 2;

constexpr std::string_view usage = R"(
For release maintainers:
       vellumary-pack diff OLD NEW [--json]
       vellumary-pack check --input DIR [--order LISTFILE]

  diff OLD NEW          what changed between two packages, each a built
                        bootstrapper or its record (FILE.package.json): both
                        package ids, then the files added, removed and changed
                        by path, with sizes and SHA-256 (offsets are left out:
                        one added file moves every later one); --json: the
                        same as one JSON document. Exit status 0 the packages
                        are the same, 1 they differ, 2 the command line is
                        wrong or a file is neither
  check                 the refusals that need only the folder's names and
                        sizes and the list file, in a moment, writing nothing
)";

void print_line(std::string_view text)
{
    // The view need not end in a NUL, so its length goes along as the precision, which printf
    // takes as an int.
    std::fprintf(stderr, "vellumary-pack: %.*s\n", static_cast<int>(text.size()), text.data());
}

int usage_error(std::string_view subject, std::string_view problem)
{
    print_line(std::string(subject) + ": " + std::string(problem));
    std::fprintf(stderr, "%s\n", std::string(messages::usage_hint).c_str());
    return exit_usage;
}

int run_diff(std::span<const std::string_view> arguments)
{
    bool json = false;
    std::vector<std::string_view> files;
    for (const std::string_view argument : arguments) {
        // A second --json fails this test because json is already set, and so reaches the
        // repeated-option refusal below.
        if (argument == "--json" && !json)
            json = true;
        else if (argument == "--json")
            return usage_error(argument, messages::option_repeated);
        else if (argument.starts_with("-") && argument.size() > 1)
            return usage_error(argument, messages::option_unknown);
        else
            files.push_back(argument);
    }
    // Checked after the loop, so --json may stand before, between or after the two names.
    if (files.size() != 2)
        return usage_error("diff", "needs two packages: OLD NEW");
    // Filled in the order given, so index 0 is OLD and index 1 is NEW.
    std::vector<PackageRecord> records;
    for (const std::string_view file : files) {
        auto record = read_package_record(fs::path(file));
        if (!record) {
            // Not "they differ": a script must tell the two apart.
            print_line(record.error().text());
            return exit_usage;
        }
        records.push_back(std::move(*record));
    }
    const PackageDiff diff = diff_packages(records[0], records[1]);
    const std::string text = json ? diff_json(diff, files[0], files[1]) : diff_text(diff, files[0], files[1]);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return diff.same() ? 0 : exit_differ_or_refused;
}

int run_check(std::span<const std::string_view> arguments)
{
    std::optional<std::string_view> input;
    std::optional<std::string_view> order;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view name = arguments[i];
        // Points at the variable the option fills, so both options share the checks below; null
        // means an unknown name.
        std::optional<std::string_view>* slot = name == "--input" ? &input : name == "--order" ? &order : nullptr;
        if (slot == nullptr)
            return usage_error(name, messages::option_unknown);
        if (*slot)
            return usage_error(name, messages::option_repeated);
        // With --input src --order, the first pass takes src and steps over it; at i = 2, i + 1
        // equals the size 3, so --order is refused. An empty value is refused too.
        if (i + 1 == arguments.size() || arguments[i + 1].empty())
            return usage_error(name, messages::option_needs_value);
        *slot = arguments[++i];
    }
    if (!input)
        return usage_error("--input", messages::option_missing);
    const InputReport report =
        examine_input(fs::path(*input), order ? std::optional<fs::path>(fs::path(*order)) : std::nullopt);
    // Printed whether or not the input is refused, so warnings show even when the exit status is
    // 0.
    for (const std::string& line : report.lines())
        print_line(line);
    return report.refused() ? exit_differ_or_refused : 0;
}

}  // namespace

std::optional<int> run_maintainer_command(std::span<const std::string_view> arguments)
{
    // Nothing asked: what can be asked, rather than the first missing option.
    if (arguments.empty()) {
        // The copies give %s the terminating NUL that a string view does not promise.
        std::fprintf(stderr, "%s%s", std::string(usage_text()).c_str(), std::string(usage).c_str());
        return exit_usage;
    }
    if (arguments.front() == "diff")
        return run_diff(arguments.subspan(1));
    if (arguments.front() == "check")
        return run_check(arguments.subspan(1));
    // No status means the arguments are not for these commands, and nothing has been printed.
    return std::nullopt;
}

std::string_view maintainer_usage() noexcept
{
    return usage;
}

}  // namespace vellumary::pack
