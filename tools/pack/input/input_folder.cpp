#include "pack/input/input_folder.hpp"

#include "base/utf.hpp"
#include "pack/common/posix_file.hpp"
#include "pack/input/shipped_content.hpp"

#include <algorithm>
#include <set>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

// What the walk meets, as the input folder's rules see it. A link anywhere
// below the folder is refused and never followed: a package is what lies in
// the folder, not what its links reach.
class InputVisitor {
public:
    explicit InputVisitor(FolderScan& scan) : scan_(scan) {}

    Result<bool> item(const WalkedItem& walked)
    {
        const std::string& path = walked.path;
        if (!is_valid_utf8(walked.location.filename().native()))
            return withhold(path, "the name is not valid UTF-8");
        switch (walked.item.kind) {
        case ItemKind::link:
            return withhold(path, "is a symbolic link; links are refused anywhere inside the package folder");
        case ItemKind::regular:
        case ItemKind::folder: break;
        case ItemKind::absent: return false;  // gone since the folder was listed
        default: return withhold(path, "is neither a regular file nor a folder");
        }
        if (is_version_control_name(walked.location.filename().native()))
            return withhold(path, "is version-control data (.git, .svn or .hg, in any letter case), which no "
                                  "installation needs and which may hold the whole history and its credentials; "
                                  "pack a copy of the folder without it");
        if (walked.item.kind == ItemKind::regular) {
            scan_.files.push_back(InputFile{path, walked.location, walked.item.size});
            return false;
        }
        folders_.push_back(path);
        return true;
    }

    Result<> unreadable(const std::string& path, const Failure& why)
    {
        scan_.problems.push_back(as_refusal(why));
        if (!path.empty())
            scan_.withheld.push_back(path);
        return {};
    }

    // The folders that hold nothing, neither a file nor an item refused or
    // left out, outermost only.
    std::vector<std::string> empty_folders() const
    {
        std::set<std::string_view> holding;
        // The item and every folder above it; where one is held already,
        // so is everything above it.
        const auto hold = [&](std::string_view path) {
            while (holding.insert(path).second && path.find('/') != std::string_view::npos)
                path = path.substr(0, path.rfind('/'));
        };
        for (const InputFile& file : scan_.files)
            hold(file.path);
        for (const std::string& path : scan_.withheld)
            hold(path);
        std::vector<std::string> empty;
        for (const std::string& folder : folders_) {
            const std::size_t slash = folder.rfind('/');
            const bool parent_empty = slash != std::string::npos && !holding.contains(folder.substr(0, slash));
            if (!holding.contains(folder) && !parent_empty)
                empty.push_back(folder);
        }
        return empty;
    }

private:
    Result<bool> withhold(const std::string& path, std::string_view why)
    {
        scan_.problems.push_back(refused(path, why));
        scan_.withheld.push_back(path);
        return false;
    }

    FolderScan& scan_;
    std::vector<std::string> folders_;  // every folder walked into, in walk order
};

}  // namespace

FolderScan scan_folder_tree(const fs::path& folder)
{
    // "dir/" would make lstat look through a link named dir; drop the
    // trailing separators so the folder itself is examined.
    fs::path top = folder;
    while (top.has_relative_path() && !top.has_filename())
        top = top.parent_path();

    FolderScan scan;
    const auto item = look_at(top);
    if (!item) {
        scan.problems.push_back(as_refusal(item.error()));
        return scan;
    }
    switch (item->kind) {
    case ItemKind::folder: break;
    case ItemKind::absent:
        scan.problems.push_back(refused(folder.native(), "the input folder does not exist"));
        return scan;
    case ItemKind::link:
        scan.problems.push_back(
            refused(folder.native(), "the input folder is a symbolic link; give the folder it points to"));
        return scan;
    default: scan.problems.push_back(refused(folder.native(), "the input is not a folder")); return scan;
    }

    InputVisitor visitor(scan);
    static_cast<void>(walk_tree(
        top, TreeVisitor{[&](const WalkedItem& walked) { return visitor.item(walked); },
                         [&](const std::string& path, const Failure& why) { return visitor.unreadable(path, why); }}));
    if (scan.files.empty() && scan.problems.empty()) {
        scan.problems.push_back(refused(folder.native(), "the input folder holds no files"));
        return scan;
    }
    scan.empty_folders = visitor.empty_folders();
    std::ranges::sort(scan.empty_folders);
    // Depth-first in name order is not quite bytewise order of whole paths
    // ("a/b" sorts after "a.txt" bytewise, yet its folder "a" comes first).
    std::ranges::sort(scan.files, {}, &InputFile::path);
    return scan;
}

}  // namespace vellumary::pack
