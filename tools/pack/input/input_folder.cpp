#include "pack/input/input_folder.hpp"

#include "base/utf.hpp"
#include "pack/common/messages.hpp"
#include "pack/common/posix_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

// Adds the files below folder, whose path relative to the input folder is
// prefix ("" at the top, otherwise ending in "/"), and the folders below it
// that hold no file, outermost only.
Result<> scan_folder(const fs::path& folder, const std::string& prefix, std::vector<InputFile>& files,
                     std::vector<std::string>& empty_folders)
{
    const std::string subject = prefix.empty() ? folder.native() : prefix.substr(0, prefix.size() - 1);
    const auto names = sorted_folder_names(folder);
    if (!names)
        return refusal(subject, std::string(messages::folder_cannot_list) + names.error().message());
    for (const std::string& name : *names) {
        const std::string path = prefix + name;
        const fs::path location = folder / name;
        if (!is_valid_utf8(name))
            return refusal(path, messages::name_not_utf8);

        // lstat: the item itself, never what a link points at.
        struct stat status {};
        if (::lstat(location.c_str(), &status) != 0) {
            const int error = errno;
            return refusal(path, std::string(messages::item_cannot_examine) + std::strerror(error));
        }
        if (S_ISLNK(status.st_mode))
            return refusal(path, messages::item_is_link);
        if (S_ISDIR(status.st_mode)) {
            const std::size_t files_before = files.size();
            const std::size_t empty_before = empty_folders.size();
            VELLUMARY_CHECK(scan_folder(location, path + "/", files, empty_folders));
            if (files.size() == files_before) {
                empty_folders.resize(empty_before);
                empty_folders.push_back(path);
            }
        } else if (S_ISREG(status.st_mode)) {
            files.push_back(InputFile{path, location, static_cast<std::uint64_t>(status.st_size)});
        } else {
            return refusal(path, messages::item_not_regular);
        }
    }
    return {};
}

}  // namespace

Result<std::vector<InputFile>> scan_input_folder(const fs::path& folder, std::vector<std::string>* empty_folders)
{
    // "dir/" would make lstat look through a link named dir; drop the
    // trailing separators so the folder itself is examined.
    fs::path top = folder;
    while (top.has_relative_path() && !top.has_filename())
        top = top.parent_path();

    struct stat status {};
    if (::lstat(top.c_str(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return refusal(folder.native(), messages::folder_missing);
        return refusal(folder.native(), std::string(messages::item_cannot_examine) + std::strerror(error));
    }
    if (S_ISLNK(status.st_mode))
        return refusal(folder.native(), messages::folder_is_link);
    if (!S_ISDIR(status.st_mode))
        return refusal(folder.native(), messages::folder_not_directory);

    std::vector<InputFile> files;
    std::vector<std::string> empty;
    VELLUMARY_CHECK(scan_folder(top, "", files, empty));
    if (files.empty())
        return refusal(folder.native(), messages::folder_empty);
    if (empty_folders) {
        std::ranges::sort(empty);
        *empty_folders = std::move(empty);
    }
    // Depth-first in name order is not quite bytewise order of whole paths
    // ("a/b" sorts after "a.txt" bytewise, yet its folder "a" comes first).
    std::ranges::sort(files, {}, &InputFile::path);
    return files;
}

}  // namespace vellumary::pack
