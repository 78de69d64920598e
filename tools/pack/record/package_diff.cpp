/*
 * Matches the entries of two package records by path and turns the outcome into text or JSON.
 * diff_packages fills a PackageDiff with its own copies of paths and digests, so the result stays
 * valid after both records are gone. diff_text and diff_json then only read that result, and the
 * names they are given serve as labels alone. The lists keep the order diff_packages found them
 * in, so equal input gives equal output.
 */
#include "pack/record/package_diff.hpp"

#include "pack/common/counted.hpp"
#include "pack/common/quoted_name.hpp"

#include <map>

namespace vellumary::pack {
namespace {

// Drops the entry's offset, so a file that merely moved within the payload cannot show up as
// changed.
DiffedFile diffed(const PackedEntry& entry)
{
    return DiffedFile{entry.path, entry.size, entry.digest};
}

std::string file_text(const DiffedFile& file)
{
    return counted(file.size, "byte", "bytes") + ", " + file.digest;
}

// Also passed as the formatter to json_list for the added and removed lists.
std::string file_json(const DiffedFile& file)
{
    return "{\"path\": " + json_string(file.path) + ", \"size\": " + std::to_string(file.size) +
           ", \"sha256\": " + json_string(file.digest) + "}";
}

// Indented for a list that is the value of a top-level key: two items give "[", each item on its
// own line after four spaces, then "]" after two. An empty list stays on one line as "[]".
template <typename Item, typename Format>
std::string json_list(const std::vector<Item>& items, Format format)
{
    if (items.empty())
        return "[]";
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "\n    " : ",\n    ") + format(items[i]);
    return text + "\n  ]";
}

}  // namespace

PackageDiff diff_packages(const PackageRecord& before, const PackageRecord& after)
{
    PackageDiff diff;
    diff.old_id = before.package_id;
    diff.new_id = after.package_id;
    // Keys are views into the records' paths and values point at their entries, so neither record
    // may change while the maps live. string_view orders bytes as unsigned values, which gives the
    // lists the bytewise order the header promises. If a path occurs twice in one record, emplace
    // keeps the first entry.
    std::map<std::string_view, const PackedEntry*> old_files;
    std::map<std::string_view, const PackedEntry*> new_files;
    for (const PackedEntry& entry : before.entries)
        old_files.emplace(entry.path, &entry);
    for (const PackedEntry& entry : after.entries)
        new_files.emplace(entry.path, &entry);
    // One pass over the new files finds both additions and changes; removals need the second pass,
    // since a removed path is in the old map only.
    for (const auto& [path, entry] : new_files) {
        const auto found = old_files.find(path);
        if (found == old_files.end())
            diff.added.push_back(diffed(*entry));
        else if (found->second->size != entry->size || found->second->digest != entry->digest)
            diff.changed.push_back(ChangedFile{diffed(*found->second), diffed(*entry)});
    }
    for (const auto& [path, entry] : old_files) {
        if (!new_files.contains(path))
            diff.removed.push_back(diffed(*entry));
    }
    const auto paths = [](const PackageRecord& record) {
        std::vector<std::string_view> order;
        for (const PackedEntry& entry : record.entries)
            order.push_back(entry.path);
        return order;
    };
    // Paths are compared in stored order, not map order: a, b against b, a sets this, even if a
    // file's content changed too. With a file added or removed the sequences would differ anyway,
    // so the flag then stays false.
    diff.order_changed = diff.added.empty() && diff.removed.empty() && paths(before) != paths(after);
    diff.installer_changed = before.installer_name != after.installer_name;
    return diff;
}

std::string diff_text(const PackageDiff& diff, std::string_view old_name, std::string_view new_name)
{
    std::string text;
    text += "old  " + diff.old_id + "  " + quoted_name(old_name) + "\n";
    text += "new  " + diff.new_id + "  " + quoted_name(new_name) + "\n";
    for (const DiffedFile& file : diff.added)
        text += "added    " + quoted_name(file.path) + "  " + file_text(file) + "\n";
    for (const DiffedFile& file : diff.removed)
        text += "removed  " + quoted_name(file.path) + "  " + file_text(file) + "\n";
    for (const ChangedFile& file : diff.changed)
        text += "changed  " + quoted_name(file.after.path) + "  " + file_text(file.before) + " -> " +
                file_text(file.after) + "\n";
    if (diff.order_changed)
        text += "the stored order differs\n";
    if (diff.installer_changed)
        text += "the installer's name differs\n";
    // same() compares the ids as well, so two packages whose ids alone differ end in "0 added, 0
    // removed, 0 changed" instead.
    if (diff.same())
        text += "the packages are the same\n";
    else
        text += std::to_string(diff.added.size()) + " added, " + std::to_string(diff.removed.size()) + " removed, " +
                std::to_string(diff.changed.size()) + " changed\n";
    return text;
}

std::string diff_json(const PackageDiff& diff, std::string_view old_name, std::string_view new_name)
{
    std::string text = "{\n";
    text += "  \"old\": {\"file\": " + json_string(old_name) + ", \"package_id\": " + json_string(diff.old_id) + "},\n";
    text += "  \"new\": {\"file\": " + json_string(new_name) + ", \"package_id\": " + json_string(diff.new_id) + "},\n";
    // The std::string is needed: a literal and the const char* the conditional yields cannot be
    // added.
    text += std::string("  \"same\": ") + (diff.same() ? "true" : "false") + ",\n";
    text += "  \"added\": " + json_list(diff.added, file_json) + ",\n";
    text += "  \"removed\": " + json_list(diff.removed, file_json) + ",\n";
    text += "  \"changed\": " +
            json_list(diff.changed,
                      [](const ChangedFile& file) {
                          // Both sides were matched by path, so the path is written once.
                          return "{\"path\": " + json_string(file.after.path) +
                                 ", \"old\": {\"size\": " + std::to_string(file.before.size) +
                                 ", \"sha256\": " + json_string(file.before.digest) +
                                 "}, \"new\": {\"size\": " + std::to_string(file.after.size) +
                                 ", \"sha256\": " + json_string(file.after.digest) + "}}";
                      }) +
            ",\n";
    text += std::string("  \"order_changed\": ") + (diff.order_changed ? "true" : "false") + "\n";
    text += "}\n";
    return text;
}

}  // namespace vellumary::pack
