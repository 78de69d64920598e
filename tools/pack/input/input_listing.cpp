#include "pack/input/input_listing.hpp"

#include "pack/common/posix_file.hpp"
#include "pack/common/quoted_name.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

std::string_view kind_word(ItemKind kind) noexcept
{
    switch (kind) {
    case ItemKind::regular: return "file";
    case ItemKind::folder: return "folder";
    case ItemKind::link: return "link";
    default: return "special";
    }
}

// Every item becomes a line, a link too: it is listed as itself, never
// followed, as packing refuses it.
class Lister {
public:
    explicit Lister(KnownDigests& known) : known_(known) {}

    std::string item_line(const fs::path& location, std::string_view path)
    {
        const auto item = look_at(location);
        return item ? item_line(*item, location, path) : "unexaminable " + quoted_name(path) + "\n";
    }

    // One line for an item, named path; a file's with its size and SHA-256.
    std::string item_line(const Item& item, const fs::path& location, std::string_view path)
    {
        if (item.kind != ItemKind::regular)
            return std::string(kind_word(item.kind)) + " " + quoted_name(path) + "\n";
        // The device and inode with the times tell that a file may hold other
        // bytes than when it was last read, in whichever folder of whichever
        // file system a build tree's builds are given.
        const std::string key = item.state + " " + quoted_name(path);
        std::optional<std::string> digest;
        if (const auto found = known_.find(key); found != known_.end())
            digest = found->second;
        else if (auto computed = hash_file(location))
            digest = std::move(*computed);
        if (!digest)
            return "unreadable " + quoted_name(path) + "\n";
        current_.emplace(key, *digest);
        return "file " + std::to_string(item.size) + " " + *digest + " " + quoted_name(path) + "\n";
    }

    void list_folder(const fs::path& folder, std::string& text)
    {
        const TreeVisitor visitor{
            [&](const WalkedItem& walked) -> Result<bool> {
                text += item_line(walked.item, walked.location, walked.path);
                return true;
            },
            [&](const std::string& path, const Failure&) -> Result<> {
                text += "unexaminable " + quoted_name(path) + "\n";
                return {};
            },
        };
        static_cast<void>(walk_tree(folder, visitor));
    }

    // Only digests of files as they are now: the cache never outgrows the folder.
    void keep_current() { known_ = std::move(current_); }

private:
    KnownDigests& known_;
    KnownDigests current_;
};

// "<digest> <state key>" per line.
std::string digests_text(const KnownDigests& known)
{
    std::string text;
    for (const auto& [key, digest] : known)
        text += digest + " " + key + "\n";
    return text;
}

KnownDigests digests_from_text(std::string_view text)
{
    KnownDigests known;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (const std::size_t space = line.find(' '); space == 64)
            known.emplace(std::string(line.substr(space + 1)), std::string(line.substr(0, space)));
    }
    return known;
}

Result<> write_if_different(const fs::path& target, const std::string& text)
{
    if (const auto current = read_text_file(target); current && *current == text)
        return {};
    StagedFile staged = VELLUMARY_TRY(StagedFile::write(target, std::as_bytes(std::span(text))));
    return staged.commit();
}

}  // namespace

std::string input_listing(const fs::path& folder, const std::optional<fs::path>& order_list, KnownDigests& known)
{
    Lister lister(known);
    std::string text = "vellumary-pack input listing 3\n";
    text += lister.item_line(folder, ".");
    lister.list_folder(folder, text);
    // Named by a fixed word: where the order file lies is not content, and
    // a folder that moves keeps its listing, so nothing is packed again.
    text += order_list ? "order " + lister.item_line(*order_list, "(order file)") : std::string("order none\n");
    lister.keep_current();
    return text;
}

Result<> update_input_listing(const fs::path& folder, const std::optional<fs::path>& order_list, const fs::path& target)
{
    fs::path digests_file = target;
    digests_file += ".digests";
    const auto cached = read_text_file(digests_file);
    KnownDigests known = cached ? digests_from_text(*cached) : KnownDigests{};
    const std::string listing = input_listing(folder, order_list, known);
    VELLUMARY_CHECK(write_if_different(digests_file, digests_text(known)));
    return write_if_different(target, listing);
}

}  // namespace vellumary::pack
