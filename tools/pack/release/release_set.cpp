#include "pack/release/release_set.hpp"

#include "pack/common/messages.hpp"
#include "pack/common/posix_file.hpp"
#include "pack/image/debug_link.hpp"
#include "pack/record/package_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

fs::path with_suffix(const fs::path& location, std::string_view suffix)
{
    fs::path result = location;
    result += suffix;
    return result;
}

ItemKind kind_of(mode_t mode) noexcept
{
    if (S_ISREG(mode))
        return ItemKind::regular;
    if (S_ISDIR(mode))
        return ItemKind::folder;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return ItemKind::device;
    if (S_ISFIFO(mode))
        return ItemKind::fifo;
    if (S_ISSOCK(mode))
        return ItemKind::socket;
    return ItemKind::other;
}

std::string hex32(std::uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

std::string_view as_text(std::span<const std::byte> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::vector<std::pair<fs::path, fs::path>> ReleaseNames::renames() const
{
    return {{staged_record, record}, {staged_debug, debug}, {staged_image, image}};
}

ReleaseNames release_names(const fs::path& image)
{
    ReleaseNames names;
    names.image = image;
    names.record = with_suffix(image, RECORD_SUFFIX);
    names.debug = with_suffix(image, DEBUG_SUFFIX);
    names.staged_image = with_suffix(names.image, STAGED_SUFFIX);
    names.staged_record = with_suffix(names.record, STAGED_SUFFIX);
    names.staged_debug = with_suffix(names.debug, STAGED_SUFFIX);
    names.marker = with_suffix(image, MARKER_SUFFIX);
    return names;
}

Result<Item> examine_item(const fs::path& location)
{
    struct stat status {};
    if (::lstat(location.c_str(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return Item{};
        return refusal(location.native(), std::string(messages::item_cannot_examine) + os_error_text(error));
    }
    if (!S_ISLNK(status.st_mode))
        return Item{kind_of(status.st_mode), false};
    if (::stat(location.c_str(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return Item{ItemKind::absent, true};
        return refusal(location.native(), std::string(messages::item_cannot_examine) + os_error_text(error));
    }
    return Item{kind_of(status.st_mode), true};
}

std::string_view kind_text(ItemKind kind) noexcept
{
    switch (kind) {
    case ItemKind::absent:
    case ItemKind::regular: return {};
    case ItemKind::folder: return messages::kind_folder;
    case ItemKind::device: return messages::kind_device;
    case ItemKind::fifo: return messages::kind_fifo;
    case ItemKind::socket: return messages::kind_socket;
    case ItemKind::other: break;
    }
    return messages::kind_unknown;
}

Result<std::vector<std::byte>> read_regular_file(const fs::path& location)
{
    // O_NONBLOCK: a FIFO put here since it was looked at must not hang the
    // build; the fstat below then turns it away.
    UniqueFd fd(::open(location.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        return refusal(location.native(), std::string(messages::file_cannot_open) + ": " + os_error_text(error));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return refusal(location.native(), messages::built_file_not_regular);
    std::vector<std::byte> bytes(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            return refusal(location.native(), std::string(messages::file_cannot_read) + ": " + os_error_text(error));
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    if (done != bytes.size())
        return refusal(location.native(), messages::file_changed_while_read);
    return bytes;
}

Result<> check_release_ties(const BootstrapperImage& image, std::optional<std::span<const std::byte>> record,
                            const fs::path& record_subject, std::optional<std::span<const std::byte>> debug,
                            const fs::path& debug_subject)
{
    if (record) {
        const PackageRecord held = record_of(image.package(), image.tool_version());
        if (as_text(*record) != record_json(held)) {
            const auto read = parse_record_json(as_text(*record), record_subject.native());
            if (read && read->package_id != held.package_id)
                return refusal(record_subject.native(), std::string(messages::record_not_images) + read->package_id +
                                                            std::string(messages::in_the_record) + held.package_id +
                                                            std::string(messages::in_the_image));
            return refusal(record_subject.native(), messages::record_differs);
        }
    }
    if (debug) {
        const auto link = debug_link(image.bytes());
        if (!link)
            return refusal(debug_subject.native(), messages::debug_without_link);
        if (const std::uint32_t crc = debug_link_crc(*debug); crc != link->crc)
            return refusal(debug_subject.native(), std::string(messages::debug_not_images) + hex32(crc) +
                                                       std::string(messages::debug_link_names) + hex32(link->crc));
    }
    return {};
}

Result<> check_placed_release(const fs::path& location, const BootstrapperImage& image)
{
    const ReleaseNames names = release_names(location);
    if (VELLUMARY_TRY(examine_item(names.marker)).kind != ItemKind::absent)
        return refusal(location.native(), messages::release_incomplete);
    std::optional<std::vector<std::byte>> record;
    if (VELLUMARY_TRY(examine_item(names.record)).kind != ItemKind::absent)
        record = VELLUMARY_TRY(read_regular_file(names.record));
    std::optional<std::vector<std::byte>> debug;
    if (VELLUMARY_TRY(examine_item(names.debug)).kind != ItemKind::absent)
        debug = VELLUMARY_TRY(read_regular_file(names.debug));
    return check_release_ties(image, record ? std::optional<std::span<const std::byte>>(*record) : std::nullopt,
                              names.record, debug ? std::optional<std::span<const std::byte>>(*debug) : std::nullopt,
                              names.debug);
}

}  // namespace vellumary::pack
