#pragma once

#include "pack/record/package_record.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary::pack {

// One file as a release sees it; its place in the payload is left out, since
// one added file moves every later one without changing it.
struct DiffedFile {
    std::string path;
    std::uint64_t size = 0;
    std::string digest;
};

struct ChangedFile {
    DiffedFile before;
    DiffedFile after;
};

// What differs between two packages, by path.
struct PackageDiff {
    std::string old_id;
    std::string new_id;
    std::vector<DiffedFile> added;     // bytewise order of path
    std::vector<DiffedFile> removed;   // bytewise order of path
    std::vector<ChangedFile> changed;  // bytewise order of path
    bool order_changed = false;        // the same files, stored in another order
    bool installer_changed = false;    // the installer's name

    // The id covers every entry and the payload, so equal ids mean equal
    // packages; a damaged image can hold an id that no longer fits its
    // manifest, so what was found differing counts too.
    [[nodiscard]] bool same() const noexcept
    {
        return old_id == new_id && added.empty() && removed.empty() && changed.empty() && !order_changed &&
               !installer_changed;
    }
};

[[nodiscard]] PackageDiff diff_packages(const PackageRecord& before, const PackageRecord& after);

// For a person: the two ids, then one line per added, removed and changed
// file, then a count. old_name and new_name are the files compared.
[[nodiscard]] std::string diff_text(const PackageDiff& diff, std::string_view old_name, std::string_view new_name);

// The same as one JSON document (keys in a fixed order, ending in a newline).
[[nodiscard]] std::string diff_json(const PackageDiff& diff, std::string_view old_name, std::string_view new_name);

}  // namespace vellumary::pack
