#include "pack/input/input_folder.hpp"

#include "base/utf.hpp"
#include "pack/common/messages.hpp"
#include "pack/common/posix_file.hpp"
#include "pack/input/shipped_content.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

class FolderWalk {
public:
    explicit FolderWalk(FolderScan& scan) : scan_(scan) {}

    // Adds what is below folder, whose path relative to the input folder is
    // prefix ("" at the top, otherwise ending in "/"). False when the folder
    // cannot be listed (refused under its own name).
    bool walk(const fs::path& folder, const std::string& prefix)
    {
        const auto names = sorted_folder_names(folder);
        if (!names) {
            const std::string subject = prefix.empty() ? folder.native() : prefix.substr(0, prefix.size() - 1);
            refuse(subject, std::string(messages::folder_cannot_list) + names.error().message());
            return false;
        }
        for (const std::string& name : *names)
            visit(folder / name, prefix + name, name);
        return true;
    }

private:
    void refuse(const std::string& path, std::string_view problem)
    {
        scan_.problems.push_back(refused(path, problem));
        scan_.withheld.push_back(path);
    }

    // How many files and refused items the walk has found so far: a folder
    // whose walk adds none holds nothing (at most folders that hold nothing).
    std::size_t found() const noexcept { return scan_.files.size() + scan_.withheld.size(); }

    void visit(const fs::path& location, const std::string& path, const std::string& name)
    {
        if (!is_valid_utf8(name))
            return refuse(path, messages::name_not_utf8);

        // lstat: the item itself, never what a link points at.
        struct stat status {};
        if (::lstat(location.c_str(), &status) != 0) {
            const int error = errno;
            return refuse(path, std::string(messages::item_cannot_examine) + std::strerror(error));
        }
        if (S_ISLNK(status.st_mode))
            return refuse(path, messages::item_is_link);
        if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode))
            return refuse(path, messages::item_not_regular);
        if (is_version_control_name(name)) {
            scan_.version_control.push_back(path);
            scan_.withheld.push_back(path);
            return;
        }
        if (S_ISREG(status.st_mode)) {
            scan_.files.push_back(InputFile{path, location, static_cast<std::uint64_t>(status.st_size)});
            return;
        }
        const std::size_t before = found();
        const std::size_t empty_before = scan_.empty_folders.size();
        if (walk(location, path + "/") && found() == before) {
            scan_.empty_folders.resize(empty_before);
            scan_.empty_folders.push_back(path);
        }
    }

    FolderScan& scan_;
};

// The folder's refusal when it is not a folder that can be walked.
std::optional<InputProblem> top_problem(const fs::path& folder, const fs::path& top)
{
    struct stat status {};
    if (::lstat(top.c_str(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return refused(folder.native(), messages::folder_missing);
        return refused(folder.native(), std::string(messages::item_cannot_examine) + std::strerror(error));
    }
    if (S_ISLNK(status.st_mode))
        return refused(folder.native(), messages::folder_is_link);
    if (!S_ISDIR(status.st_mode))
        return refused(folder.native(), messages::folder_not_directory);
    return std::nullopt;
}

}  // namespace

FolderScan scan_folder_tree(const fs::path& folder)
{
    // "dir/" would make lstat look through a link named dir; drop the
    // trailing separators so the folder itself is examined.
    fs::path top = folder;
    while (top.has_relative_path() && !top.has_filename())
        top = top.parent_path();

    FolderScan scan;
    if (auto problem = top_problem(folder, top)) {
        scan.problems.push_back(std::move(*problem));
        return scan;
    }
    FolderWalk walk(scan);
    if (!walk.walk(top, "")) {
        scan.withheld.clear();
        return scan;
    }
    if (scan.files.empty() && scan.problems.empty()) {
        scan.empty_folders.clear();
        scan.problems.push_back(refused(folder.native(), messages::folder_empty));
        return scan;
    }
    std::ranges::sort(scan.empty_folders);
    // Depth-first in name order is not quite bytewise order of whole paths
    // ("a/b" sorts after "a.txt" bytewise, yet its folder "a" comes first).
    std::ranges::sort(scan.files, {}, &InputFile::path);
    return scan;
}

}  // namespace vellumary::pack
