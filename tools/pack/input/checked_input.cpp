/*
 * Gathers every problem of a package folder and its optional list file into one report instead of
 * stopping at the first. examine_input walks the folder, runs the checks on names, the installer,
 * the list file and the contents, and appends what each finds to one vector, whose order is the
 * order of the report. Refusals and warnings share that vector and are told apart by kind alone.
 * The InputReport methods only read it, to decide whether packing may go on and what to print.
 */
#include "pack/input/checked_input.hpp"

#include "pack/common/posix_file.hpp"
#include "pack/image/file_look.hpp"
#include "pack/input/accent_form.hpp"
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

// The prefix is part of the text, so callers print a warning as it stands; code that has to tell
// it from a refusal looks at the kind.
InputProblem warning(std::string_view subject, std::string_view problem)
{
    return InputProblem{InputProblem::Kind::warning, "warning: " + refusal_text(subject, problem)};
}

// What the first bytes of file make it: a release's file, or an installer
// that no Windows can start.
void add_look_problems(const InputFile& file, InputProblems& problems)
{
    if (file.size == 0)
        return;  // refused for that already; there is nothing to look at
    // A file that cannot be looked at gets this one refusal, since the checks below all need what
    // the look found.
    const auto look = look_at_file(file.location);
    if (!look) {
        problems.push_back(as_refusal(look.error()));
        return;
    }
    if (file.path == INSTALLER_NAME && look->not_a_program)
        problems.push_back(refused(file.path, *look->not_a_program +
                                                  "; the installer must be a 64-bit Windows program (an x86-64 PE32+ "
                                                  "executable for the GUI or console subsystem)"));
    // Not an alternative to the installer check above: an installer that is also one of a
    // release's files is refused for both reasons.
    switch (look->release) {
    case FileLook::Release::none: break;
    case FileLook::Release::bootstrapper:
        problems.push_back(refused(file.path, "is a bootstrapper made by vellumary-pack (it carries a package); a "
                                              "release inside the package folder would ship inside the next "
                                              "release: keep releases outside it"));
        break;
    case FileLook::Release::record:
        problems.push_back(refused(file.path, "is a package record made by vellumary-pack (a release's "
                                              ".package.json); keep a release's files outside the package folder"));
        break;
    case FileLook::Release::debug_file:
        problems.push_back(refused(file.path, "is a debug file (a Windows image whose code is not in the file, like "
                                              "the .debug file a bootstrapper build writes beside its output): no "
                                              "program can run it; keep it outside the package folder"));
        break;
    }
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
        // A null list means either that none was given or that it could not be read; list_unread
        // tells the two apart.
        const bool named = list != nullptr && list->named.contains(file.path);
        // With an unread list the refusal is held back, because the list might name the file. The
        // run is refused anyway, as examine_input has already reported the unread list. The
        // leftover warning below is not held back.
        if (is_secret_name(file.path) && !named && !list_unread)
            problems.push_back(refused(file.path, "is a kind of file that commonly holds secrets (.env, a private key "
                                                  "or certificate, credentials, a package registry's login); it is "
                                                  "packed only when a list file (--order) names it"));
        // Packed all the same: a folder copied from a Mac or an editor's
        // session gets these by accident, but a desktop.ini may be meant.
        if (is_leftover_name(file.path) && !named)
            problems.push_back(warning(file.path, "is a file a system or an editor leaves behind (.DS_Store, ._ "
                                                  "files, Thumbs.db, desktop.ini, a backup ending in ~, a .swp "
                                                  "file); it ships to every user: remove it, or name it in a list "
                                                  "file (--order) to say it is meant to ship"));
    }
    return problems;
}

// Folders come first, then the files in the order given; one file can get both warnings, accent
// before length.
InputProblems warnings_of(const std::vector<std::string>& empty_folders, const std::vector<InputFile>& files)
{
    InputProblems warnings;
    for (const std::string& folder : empty_folders)
        warnings.push_back(
            warning(folder, "is an empty folder; the package carries files only, so it will not exist in the cache"));
    for (const InputFile& file : files) {
        if (has_combining_accent(file.path))
            warnings.push_back(warning(file.path, "is written decomposed (NFD: a letter, then a combining accent, "
                                                  "as macOS writes names); Windows takes it and the composed "
                                                  "spelling that looks the same for two names, so an installer "
                                                  "that asks for the composed one will not find it: rename it "
                                                  "composed (NFC)"));
        // A path exactly at the limit passes; only a longer one is warned about.
        if (const std::size_t length = typical_cache_path_length(file.path); length > classic_path_limit)
            warnings.push_back(warning(
                file.path, "its cache path would be " + std::to_string(length) +
                               " UTF-16 characters, more than 259, in the cache below a typical LOCALAPPDATA "
                               "(C:\\Users\\<20-character user name>\\AppData\\Local\\Vellumary\\Installer\\<package "
                               "id>\\); an installer that opens it with classic-length (MAX_PATH) calls will fail "
                               "there"));
    }
    return warnings;
}

}  // namespace

// Warnings alone, or no problems at all, give false.
bool InputReport::refused() const noexcept
{
    return std::ranges::any_of(problems,
                               [](const InputProblem& problem) { return problem.kind == InputProblem::Kind::refusal; });
}

Result<> InputReport::first_refusal() const
{
    // The full qualification is needed: inside the class the plain name would find this member
    // instead of the free function.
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

std::vector<std::string> InputReport::lines(bool with_warnings) const
{
    // Stays at the end when there are only warnings; the loop then skips nothing for it and no
    // closing line is added.
    const auto first = std::ranges::find(problems, InputProblem::Kind::refusal, &InputProblem::kind);
    std::vector<std::string> texts;
    for (auto it = problems.begin(); it != problems.end(); ++it) {
        // Problems W1, R1, R2, W2 come out as W1, R2, W2, R1, or as R2, R1 without warnings.
        if (it != first && (with_warnings || it->kind != InputProblem::Kind::warning))
            texts.push_back(it->text);
    }
    if (first != problems.end())
        texts.push_back(first->text);
    return texts;
}

// The order of the steps matters twice: it fixes the order of the report, and scan.files must stay
// whole until the last check that reads it, because the index views its paths and the stored order
// is moved out of it near the end.
InputReport examine_input(const fs::path& folder, const std::optional<fs::path>& order_list)
{
    InputReport report;
    FolderScan scan = scan_folder_tree(folder);
    append(report.problems, std::move(scan.problems));
    report.empty_folders = scan.empty_folders;
    // Nothing to pack: the folder is missing, empty or all refused.
    if (scan.files.empty())
        return report;

    append(report.problems, input_file_problems(scan.files));
    // Holds views into scan.files, which must not be changed or moved before read_list is done
    // with the index. If it cannot be made, that is one more refusal, and the remaining checks go
    // on without it.
    const auto index = FolderIndex::create(scan.files);
    append(report.problems, index ? name_clashes(*index) : InputProblems{as_refusal(index.error())});
    // An installer refused by the walk (a link, say) is refused once, there.
    if (std::ranges::find(scan.withheld, INSTALLER_NAME) == scan.withheld.end()) {
        if (auto problem = installer_problem(scan.files))
            report.problems.push_back(std::move(*problem));
    }

    std::optional<ListReading> list;
    bool list_unread = false;
    if (order_list) {
        if (const auto text = read_text_file(*order_list); text) {
            // Only the problems are moved out of the reading; its named and ordered members are
            // still needed below.
            list = read_list(scan.files, *text, order_list->native(), index ? &*index : nullptr, scan.withheld);
            append(report.problems, std::move(list->problems));
        } else {
            list_unread = true;
            report.problems.push_back(as_refusal(text.error()));
        }
    }

    // Has to run before default_order takes scan.files, or there would be no files left to check.
    append(report.problems, shipped_content_problems(scan.files, list ? &*list : nullptr, list_unread));

    // A list that was unread or gave no order leaves report.files empty, even though the folder
    // holds files.
    if (!order_list)
        report.files = default_order(std::move(scan.files));
    else if (list && !list->ordered.empty())
        report.files = std::move(list->ordered);
    // Falls back to the scanned files when no order was made, so the warnings still appear beside
    // the refusals. With a default order scan.files has been moved from, and report.files is used
    // instead.
    append(report.problems, warnings_of(report.empty_folders, report.files.empty() ? scan.files : report.files));
    return report;
}

}  // namespace vellumary::pack
