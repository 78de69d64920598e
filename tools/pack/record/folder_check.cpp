#include "pack/record/folder_check.hpp"

#include "pack/common/counted.hpp"
#include "pack/common/posix_file.hpp"
#include "pack/common/quoted_name.hpp"
#include "pack/record/package_record.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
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

// The last name of the folder's path, also for "." or "dir/..": the name
// the folder goes by where it lies.
std::string folder_name(const fs::path& top)
{
    std::error_code failed;
    fs::path whole = fs::absolute(top, failed);
    if (failed)
        return {};
    whole = whole.lexically_normal();
    while (whole.has_relative_path() && !whole.has_filename())
        whole = whole.parent_path();
    return whole.filename().native();
}

// What the folder looks like when it is not this package's cache, from the
// names a user's cache lies among: LOCALAPPDATA/Vellumary/Installer/<id>/.
// Only a hint: a folder that cannot be looked at gives none.
std::string hint_for(const PackageRecord& record, const fs::path& given, const fs::path& top, const FolderCheck& check)
{
    const std::string& id = record.package_id;
    if (const auto below = look_at(top / id); below && below->kind == ItemKind::folder) {
        return "the package's cache is one level down: the folder holds a folder named after the package's id; "
               "give " +
               quoted_name((given / id).native());
    }
    if (const std::string name = folder_name(top); is_digest(name) && name != id)
        return "the folder is named after the package id " + name + ", not this package's id " + id +
               ": it looks like another package's cache";
    // Every file of the package missing and folders named after package ids
    // beside them: the folder that holds the caches, none of them this one.
    const auto missing = std::ranges::count(check.differences, FolderDifference::missing, &DifferingPath::difference);
    if (static_cast<std::size_t>(missing) != check.file_count)
        return {};
    std::set<std::string_view> others;
    for (const DifferingPath& item : check.differences) {
        const std::string_view first = std::string_view(item.path).substr(0, item.path.find('/'));
        if (item.difference != FolderDifference::missing && is_digest(first))
            others.insert(first);
    }
    if (others.empty())
        return {};
    std::string named;
    for (const std::string_view other : others)
        named += (named.empty() ? "" : ", ") + std::string(other);
    return std::string(others.size() == 1 ? "the folder holds the cache of the package "
                                          : "the folder holds the caches of the packages ") +
           named + ", not of this package " + id +
           ": it looks like the folder of the caches, where this package's would be " +
           quoted_name((given / id).native());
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
        FolderCheck check;
        check.file_count = comparison.file_count();
        check.differences.push_back(DifferingPath{folder.native(), FolderDifference::link});
        return check;
    }
    if (item.kind != ItemKind::folder)
        return refusal(folder.native(), "is not a folder");
    // An item that cannot be examined or read leaves nothing known either way.
    VELLUMARY_CHECK(walk_tree(
        top, TreeVisitor{[&](const WalkedItem& walked) { return comparison.item(walked); },
                         [](const std::string&, const Failure& why) -> Result<> { return std::unexpected(why); }}));
    FolderCheck check = std::move(comparison).finish();
    if (!check.same())
        check.hint = hint_for(record, folder, top, check);
    return check;
}

std::string folder_check_text(const FolderCheck& check)
{
    std::string text;
    for (const DifferingPath& item : check.differences)
        text += std::string(label(item.difference)) + quoted_name(item.path) + "\n";
    if (check.same())
        text += "the folder holds the package: " + counted(check.file_count, "file", "files") + "\n";
    else
        text += "the folder differs from the package: " + counted(check.differences.size(), "path", "paths") + "\n";
    if (!check.hint.empty())
        text += check.hint + "\n";
    return text;
}

}  // namespace vellumary::pack
