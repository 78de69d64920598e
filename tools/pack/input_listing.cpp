/*
 * Renders the state of a package folder as text and rewrites a target file only when that text
 * differs. input_listing writes the header lines and has list_folder walk the tree, where
 * item_line turns each item into one line; update_input_listing compares the finished text with
 * what the target holds. The packed files are not opened: their lstat data stands for their
 * contents.
 */
#include "pack/input_listing.hpp"

#include "pack/posix_file.hpp"
#include "pack/quoted_name.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <system_error>
#include <vector>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

// Seconds are widened to long long before the multiplication, so 2 s and 5 ns give "2000000005",
// exact to the nanosecond.
std::string nanoseconds(const struct timespec& time)
{
    return std::to_string(static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_nsec);
}

std::string_view kind_of(mode_t mode) noexcept
{
    if (S_ISREG(mode))
        return "file";
    if (S_ISDIR(mode))
        return "folder";
    if (S_ISLNK(mode))
        return "link";
    return "special";
}

// One line for the item at location, named path; lstat, so a link is listed
// as itself.
std::string item_line(const fs::path& location, std::string_view path)
{
    struct stat status {};
    if (::lstat(location.c_str(), &status) != 0)
        return "unexaminable errno " + std::to_string(errno) + " " + quoted_name(path) + "\n";
    return std::string(kind_of(status.st_mode)) + " " + std::to_string(status.st_size) + " " +
           nanoseconds(status.st_mtim) + " " + nanoseconds(status.st_ctim) + " " + std::to_string(status.st_ino) + " " +
           quoted_name(path) + "\n";
}

// prefix is empty or ends in '/', so inside "data/" the name "a.bin" is listed as "data/a.bin". A
// folder's own line comes before the lines of its contents.
void list_folder(const fs::path& folder, const std::string& prefix, std::vector<std::string>& lines)
{
    const auto names = sorted_folder_names(folder);
    // A folder that cannot be read leaves a line of its own and the walk goes on with its
    // siblings.
    if (!names) {
        lines.push_back("unlistable " + quoted_name(prefix) + "\n");
        return;
    }
    for (const std::string& name : *names) {
        const fs::path location = folder / name;
        const std::string path = prefix + name;
        lines.push_back(item_line(location, path));
        struct stat status {};
        // lstat rather than stat keeps the walk out of linked folders, so a link to a parent
        // folder cannot make the recursion endless.
        if (::lstat(location.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            list_folder(location, path + "/", lines);
    }
}

}  // namespace

std::string input_listing(const fs::path& folder, const std::optional<fs::path>& order_list)
{
    std::error_code error;
    std::string text = "vellumary-pack input listing 1\n";
    text += "folder " + quoted_name(fs::absolute(folder, error).native()) + "\n";
    text +=
        "order " + (order_list ? quoted_name(fs::absolute(*order_list, error).native()) : std::string("none")) + "\n";
    text += item_line(folder, ".");
    std::vector<std::string> lines;
    list_folder(folder, "", lines);
    for (const std::string& line : lines)
        text += line;
    if (order_list)
        text += "list file " + item_line(*order_list, order_list->native());
    return text;
}

Result<> update_input_listing(const fs::path& folder, const std::optional<fs::path>& order_list, const fs::path& target)
{
    const std::string listing = input_listing(folder, order_list);
    // A target that cannot be read counts as different and is written anew.
    if (const auto current = read_text_file(target); current && *current == listing)
        return {};
    StagedFile staged = VELLUMARY_TRY(StagedFile::write(target, std::as_bytes(std::span(listing))));
    return staged.commit();
}

}  // namespace vellumary::pack
