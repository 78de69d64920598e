#pragma once

#include "pack/common/pack_error.hpp"
#include "pack/input/input_folder.hpp"
#include "pack/input/input_problem.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellumary::pack {

// Everything found wrong with a package folder and its list file in one
// look, so a maintainer can fix it all at once.
struct InputReport {
    // The files in stored order (the list file's when one is given,
    // otherwise default_order); complete only when nothing is refused.
    std::vector<InputFile> files;
    // In the order the checks make them: the walk's refusals (links,
    // special items, version-control data), each file's first broken rule,
    // clashes of letter case, 8.3 short-name aliases, a missing installer, the list file's faults
    // line by line and the files it leaves out, an installer that is no
    // 64-bit Windows program, a release's files and files that hold secrets
    // (and a warning for each file a system or an editor leaves behind),
    // then the warnings.
    InputProblems problems;
    // Folders that hold nothing, which the package leaves out (bytewise).
    std::vector<std::string> empty_folders;

    // Whether any problem is a refusal.
    [[nodiscard]] bool refused() const noexcept;

    // The first refusal: what a run that stops at one fault stops with.
    [[nodiscard]] Result<> first_refusal() const;

    // The warnings' texts, in order.
    [[nodiscard]] std::vector<std::string> warnings() const;

    // The report as printed, one problem a line (a list file's fault with its
    // line number), the first refusal last: the cause a run stops at closes
    // it. with_warnings false leaves the warnings out.
    [[nodiscard]] std::vector<std::string> lines(bool with_warnings = true) const;
};

// Examines folder and the list file order_list as packing reads them: the
// walk of the folder (scan_folder_tree), the rules of every file and path
// (input_file_problems, name_clashes over one FolderIndex of the files,
// installer_problem), the list file (read_list, with that index), and
// what may be shipped (shipped_content.hpp): version-control data; files
// that commonly hold secrets unless the list file names them (without a list
// file, always); a file that is a bootstrapper, a record or a debug file made
// by a release build; an installer that is not a 64-bit Windows program for
// the GUI or the console. Warns of folders that hold nothing (the package
// cannot carry them) and of paths too long for classic-length calls once in
// the cache (see typical_cache_path_length). Reads the names and sizes, the
// list file, and at most a few small pieces of each file (look_at_file);
// writes nothing.
[[nodiscard]] InputReport examine_input(const std::filesystem::path& folder,
                                        const std::optional<std::filesystem::path>& order_list);

}  // namespace vellumary::pack
