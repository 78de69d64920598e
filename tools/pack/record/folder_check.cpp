#include "pack/record/folder_check.hpp"

#include "pack/common/posix_file.hpp"
#include "pack/common/quoted_name.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

// Compares what the walk meets with the package's entries. A link is a
// difference, never followed: the folder must hold the files themselves.
class FolderComparison {
public:
    explicit FolderComparison(const PackageRecord& record)
    {
        for (const PackedEntry& entry : record.entries)
            expected_.emplace(entry.path, &entry);
    }

    Result<bool> item(const WalkedItem& walked)
    {
        const std::string& path = walked.path;
        const auto entry = expected_.find(path);
        if (entry != expected_.end())
            found_.insert(entry->first);
        switch (walked.item.kind) {
        case ItemKind::absent: break;  // gone since the folder was listed: as if never there
        case ItemKind::link: differ(path, FolderDifference::link); break;
        case ItemKind::folder:
            if (entry != expected_.end())
                differ(path, FolderDifference::not_regular);
            return true;
        case ItemKind::regular:
            if (entry == expected_.end())
                differ(path, FolderDifference::extra);
            else if (walked.item.size != entry->second->size ||
                     VELLUMARY_TRY(hash_file(walked.location)) != entry->second->digest)
                differ(path, FolderDifference::differs);
            break;
        default: differ(path, FolderDifference::not_regular); break;
        }
        return false;
    }

    [[nodiscard]] std::size_t file_count() const noexcept { return expected_.size(); }

    // The check once the walk is done: what was never found is missing.
    FolderCheck finish() &&
    {
        for (const auto& [path, entry] : expected_) {
            if (!found_.contains(path))
                differ(std::string(path), FolderDifference::missing);
        }
        std::ranges::sort(check_.differences, {}, &DifferingPath::path);
        check_.file_count = file_count();
        return std::move(check_);
    }

private:
    void differ(std::string path, FolderDifference difference)
    {
        check_.differences.push_back(DifferingPath{std::move(path), difference});
    }

    std::map<std::string_view, const PackedEntry*> expected_;
    std::set<std::string_view> found_;
    FolderCheck check_;
};

std::string_view label(FolderDifference difference)
{
    switch (difference) {
    case FolderDifference::missing: return "missing: ";
    case FolderDifference::differs: return "differs: ";
    case FolderDifference::extra: return "extra: ";
    case FolderDifference::link: return "link: ";
    case FolderDifference::not_regular: return "not a regular file: ";
    }
    return "";
}

}  // namespace

Result<FolderCheck> check_folder(const PackageRecord& record, const fs::path& folder)
{
    // "dir/" would make lstat look through a link named dir; drop the
    // trailing separators so the folder itself is examined.
    fs::path top = folder;
    while (top.has_relative_path() && !top.has_filename())
        top = top.parent_path();

    const Item item = VELLUMARY_TRY(look_at(top));
    FolderComparison comparison(record);
    if (item.kind == ItemKind::absent)
        return refusal(folder.native(), "the folder does not exist");
    if (item.kind == ItemKind::link) {
        // What it points to is not the folder asked about: nothing below it counts.
        return FolderCheck{.file_count = comparison.file_count(),
                           .differences = {DifferingPath{folder.native(), FolderDifference::link}}};
    }
    if (item.kind != ItemKind::folder)
        return refusal(folder.native(), "is not a folder");
    // An item that cannot be examined or read leaves nothing known either way.
    VELLUMARY_CHECK(walk_tree(
        top, TreeVisitor{[&](const WalkedItem& walked) { return comparison.item(walked); },
                         [](const std::string&, const Failure& why) -> Result<> { return std::unexpected(why); }}));
    return std::move(comparison).finish();
}

std::string folder_check_text(const FolderCheck& check)
{
    std::string text;
    for (const DifferingPath& item : check.differences)
        text += std::string(label(item.difference)) + quoted_name(item.path) + "\n";
    if (check.same())
        text += "the folder holds the package: " + std::to_string(check.file_count) + " files\n";
    else
        text += "the folder differs from the package: " + std::to_string(check.differences.size()) + " paths\n";
    return text;
}

}  // namespace vellumary::pack
