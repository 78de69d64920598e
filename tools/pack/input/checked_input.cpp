#include "pack/input/checked_input.hpp"

#include "pack/common/messages.hpp"
#include "pack/common/posix_file.hpp"
#include "pack/image/file_look.hpp"
#include "pack/input/input_rules.hpp"
#include "pack/input/shipped_content.hpp"
#include "pack/input/stored_order.hpp"
#include "package/package.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

void append(InputProblems& to, InputProblems from)
{
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

InputProblem warning(std::string_view subject, std::string_view problem)
{
    return InputProblem{InputProblem::Kind::warning,
                        std::string(messages::warning_prefix) + refusal_text(subject, problem)};
}

// What a release build made, by what look_at_file saw.
std::string_view release_problem(FileLook::Release release) noexcept
{
    switch (release) {
    case FileLook::Release::bootstrapper: return messages::bootstrapper_in_folder;
    case FileLook::Release::record: return messages::record_in_folder;
    case FileLook::Release::debug_file: return messages::debug_file_in_folder;
    case FileLook::Release::none: break;
    }
    return {};
}

// What the first bytes of file make it: a release's file, or an installer
// that no Windows can start.
void add_look_problems(const InputFile& file, InputProblems& problems)
{
    if (file.size == 0)
        return;  // refused for that already; there is nothing to look at
    const auto look = look_at_file(file.location);
    if (!look) {
        problems.push_back(InputProblem{InputProblem::Kind::refusal, look.error().text()});
        return;
    }
    if (file.path == INSTALLER_NAME && look->not_a_program)
        problems.push_back(refused(file.path, *look->not_a_program + std::string(messages::installer_requirement)));
    if (look->release != FileLook::Release::none)
        problems.push_back(refused(file.path, release_problem(look->release)));
}

// The refusals of what may be shipped, for each file in bytewise order.
// list: what the list file says, when there is one and it was read;
// list_unread: there is one, and it could not be read, so it has not said
// whether it names a file.
InputProblems shipped_content_problems(const std::vector<InputFile>& files, const ListReading* list, bool list_unread)
{
    InputProblems problems;
    for (const InputFile& file : files) {
        add_look_problems(file, problems);
        const bool named = list != nullptr && list->named.contains(file.path);
        if (is_secret_name(file.path) && !named && !list_unread)
            problems.push_back(refused(file.path, messages::secret_file));
    }
    return problems;
}

InputProblems warnings_of(const std::vector<std::string>& empty_folders, const std::vector<InputFile>& files)
{
    InputProblems warnings;
    for (const std::string& folder : empty_folders)
        warnings.push_back(warning(folder, messages::empty_folder_dropped));
    for (const InputFile& file : files) {
        if (const std::size_t length = typical_cache_path_length(file.path); length > classic_path_limit)
            warnings.push_back(warning(file.path, std::string(messages::long_cache_path_start) +
                                                      std::to_string(length) + std::string(messages::long_cache_path)));
    }
    return warnings;
}

}  // namespace

bool InputReport::refused() const noexcept
{
    return std::ranges::any_of(problems,
                               [](const InputProblem& problem) { return problem.kind == InputProblem::Kind::refusal; });
}

Result<> InputReport::first_refusal() const
{
    return vellumary::pack::first_refusal(problems);
}

std::vector<std::string> InputReport::warnings() const
{
    std::vector<std::string> texts;
    for (const InputProblem& problem : problems) {
        if (problem.kind == InputProblem::Kind::warning)
            texts.push_back(problem.text);
    }
    return texts;
}

std::vector<std::string> InputReport::lines() const
{
    const auto first = std::ranges::find(problems, InputProblem::Kind::refusal, &InputProblem::kind);
    std::vector<std::string> texts;
    for (auto it = problems.begin(); it != problems.end(); ++it) {
        if (it != first)
            texts.push_back(it->located.value_or(it->text));
        else if (it->located)
            texts.push_back(*it->located);
    }
    if (first != problems.end())
        texts.push_back(first->text);
    return texts;
}

InputReport examine_input(const fs::path& folder, const std::optional<fs::path>& order_list)
{
    InputReport report;
    FolderScan scan = scan_folder_tree(folder);
    append(report.problems, std::move(scan.problems));
    report.empty_folders = scan.empty_folders;
    InputProblems version_control;
    for (const std::string& path : scan.version_control)
        version_control.push_back(refused(path, messages::version_control_data));
    // Nothing to pack: the folder is missing, empty or all refused.
    if (scan.files.empty()) {
        append(report.problems, std::move(version_control));
        return report;
    }

    append(report.problems, input_file_problems(scan.files));
    // An installer refused by the walk (a link, say) is refused once, there.
    if (std::ranges::find(scan.withheld, INSTALLER_NAME) == scan.withheld.end()) {
        if (auto problem = installer_problem(scan.files))
            report.problems.push_back(std::move(*problem));
    }

    std::optional<ListReading> list;
    bool list_unread = false;
    if (order_list) {
        if (const auto text = read_text_file(*order_list); text) {
            list = read_list(scan.files, *text, order_list->native(), scan.withheld);
            append(report.problems, std::move(list->problems));
        } else {
            list_unread = true;
            report.problems.push_back(InputProblem{InputProblem::Kind::refusal, text.error().text()});
        }
    }

    // The refusals added since the build first refused: after all of those,
    // so that a folder refused before stops at the same refusal as before.
    append(report.problems, std::move(version_control));
    append(report.problems, shipped_content_problems(scan.files, list ? &*list : nullptr, list_unread));

    if (!order_list)
        report.files = default_order(std::move(scan.files));
    else if (list && !list->ordered.empty())
        report.files = std::move(list->ordered);
    append(report.problems, warnings_of(report.empty_folders, report.files.empty() ? scan.files : report.files));
    return report;
}

Result<std::vector<InputFile>> checked_input(const fs::path& folder, const std::optional<fs::path>& order_list,
                                             std::vector<std::string>* empty_folders)
{
    InputReport report = examine_input(folder, order_list);
    VELLUMARY_CHECK(report.first_refusal());
    if (empty_folders)
        *empty_folders = std::move(report.empty_folders);
    return std::move(report.files);
}

}  // namespace vellumary::pack
