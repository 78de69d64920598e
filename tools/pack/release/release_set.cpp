/*
 * Derives the names of one release's files from the image path and checks that the files found
 * there belong together. The image is the reference: the record is compared with one generated
 * anew from it, and the debug file with the checksum in its debug link. check_placed_release gets
 * the names from release_names, stops at a marker, reads the side files that exist and passes
 * their bytes to check_release_ties.
 */
#include "pack/release/release_set.hpp"

#include "base/hex.hpp"
#include "pack/common/posix_file.hpp"
#include "pack/image/debug_link.hpp"
#include "pack/record/package_record.hpp"

#include <string>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

fs::path with_suffix(const fs::path& location, std::string_view suffix)
{
    fs::path result = location;
    // Appends to the file name itself, where the / operator would name an entry inside it:
    // "out/app.exe" and ".debug" give "out/app.exe.debug".
    result += suffix;
    return result;
}

}  // namespace

std::vector<std::pair<fs::path, fs::path>> ReleaseNames::renames() const
{
    // Each pair is the present name first and the name it is to get second.
    return {{staged_record, record}, {staged_debug, debug}, {staged_image, image}};
}

ReleaseNames release_names(const fs::path& image)
{
    ReleaseNames names;
    names.image = image;
    names.record = with_suffix(image, RECORD_SUFFIX);
    names.debug = with_suffix(image, DEBUG_SUFFIX);
    // The staged names are built from the final ones, so record and debug must be set before this
    // point. An image "app.exe" has its record staged as "app.exe.package.json.vellumary-new".
    names.staged_image = with_suffix(names.image, STAGED_SUFFIX);
    names.staged_record = with_suffix(names.record, STAGED_SUFFIX);
    names.staged_debug = with_suffix(names.debug, STAGED_SUFFIX);
    names.marker = with_suffix(image, MARKER_SUFFIX);
    return names;
}

Result<> check_release_ties(const BootstrapperImage& image, std::optional<std::span<const std::byte>> record,
                            const fs::path& record_subject, std::optional<std::span<const std::byte>> debug,
                            const fs::path& debug_subject)
{
    if (record) {
        const PackageRecord held = record_of(image.package(), image.tool_version());
        // The text is compared whole, so a record with the same values in another layout is
        // refused too. Parsing it afterwards only picks the message: both package ids when they
        // differ, the general wording when they agree or the text cannot be parsed.
        if (as_text(*record) != record_json(held)) {
            const auto read = parse_record_json(as_text(*record), record_subject.native());
            if (read && read->package_id != held.package_id)
                return refusal(record_subject.native(), "is not the record of the release's image: package " +
                                                            read->package_id + " in the record, " + held.package_id +
                                                            " in the image");
            return refusal(record_subject.native(),
                           "is not the record of the release's image: it differs from what the image holds");
        }
    }
    if (debug) {
        const auto link = debug_link(image.bytes());
        if (!link)
            return refusal(debug_subject.native(),
                           "is not the debug file of the release's image: the image has no debug link");
        if (const std::uint32_t crc = debug_link_crc(*debug); crc != link->crc)
            return refusal(debug_subject.native(), "is not the debug file of the release's image: CRC-32 " +
                                                       to_hex(crc, 8) + ", the image's debug link names " +
                                                       to_hex(link->crc, 8));
    }
    return {};
}

Result<> check_placed_release(const fs::path& location, const BootstrapperImage& image)
{
    const ReleaseNames names = release_names(location);
    // Looked for before the side files are read: while a placing is unfinished they may belong to
    // another release than the image, and a mismatch would hide the real cause.
    if (VELLUMARY_TRY(look_at(names.marker, Links::followed)).kind != ItemKind::absent)
        return refusal(location.native(),
                       "the release is incomplete: placing it was interrupted; the next placing there (the next "
                       "build) finishes it, or run vellumary-pack place-release --finish with this path");
    // The optional keeps an absent file apart from an empty one: the first is skipped, the second
    // is still compared.
    std::optional<std::vector<std::byte>> record;
    if (VELLUMARY_TRY(look_at(names.record, Links::followed)).kind != ItemKind::absent)
        record = VELLUMARY_TRY(read_file(names.record));
    std::optional<std::vector<std::byte>> debug;
    if (VELLUMARY_TRY(look_at(names.debug, Links::followed)).kind != ItemKind::absent)
        debug = VELLUMARY_TRY(read_file(names.debug));
    // The spans only view the vectors above, which therefore have to live until this call returns.
    return check_release_ties(image, record ? std::optional<std::span<const std::byte>>(*record) : std::nullopt,
                              names.record, debug ? std::optional<std::span<const std::byte>>(*debug) : std::nullopt,
                              names.debug);
}

}  // namespace vellumary::pack
