/*
 * Tells what a file is from a few bounded reads. look_at_file reads a prefix, tries it as a JSON
 * record, then as PE headers, and hands whatever does not parse to non_pe_kind for a description.
 * For a parsed image it fills three answers independently: program_fault explains why it is no
 * 64-bit program, the certificate size shows a signature, and the section table, with one more
 * read of .rdata, gives the release kind. The headers have to be parsed before .rdata can be
 * found.
 */
#include "pack/image/file_look.hpp"

#include "base/hex.hpp"
#include "base/utf.hpp"
#include "pack/common/image_format.hpp"
#include "pack/common/pe_headers.hpp"
#include "pack/common/posix_file.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

namespace vellumary::pack {
namespace {

// JSON whose first member is "tool": "vellumary-pack", the way every record
// (and inspect --json) starts.
bool starts_like_record(std::string_view text) noexcept
{
    // Both lambdas consume the front of the by-value view, so chained calls of take read
    // successive tokens.
    const auto skip_space = [&] {
        while (!text.empty() && std::string_view(" \t\r\n").find(text.front()) != std::string_view::npos)
            text.remove_prefix(1);
    };
    const auto take = [&](std::string_view word) {
        skip_space();
        if (!text.starts_with(word))
            return false;
        text.remove_prefix(word.size());
        return true;
    };
    // `{ "tool" : "vellumary-pack"` passes with any spacing, while `{"version": 1, "tool": ...`
    // stops at the second take because "tool" is not first.
    return take("{") && take("\"tool\"") && take(":") && take("\"vellumary-pack\"");
}

// Text: no NUL byte, and UTF-8 throughout (a character cut by the end of the
// bytes looked at aside).
bool looks_like_text(std::string_view text, bool whole_file) noexcept
{
    // NUL is a legal UTF-8 character, so the encoding test alone would not turn down zero-filled
    // binary data.
    if (text.find('\0') != std::string_view::npos)
        return false;
    if (is_valid_utf8(text))
        return true;
    // A UTF-8 character has at most 4 bytes, so a prefix that ends inside one leaves 1 to 3 stray
    // bytes: with two bytes of a three-byte character at the end, cut == 2 succeeds. In a whole
    // file a broken last character is the file's own, and the loop does not run.
    for (std::size_t cut = 1; !whole_file && cut <= 3 && cut < text.size(); ++cut) {
        if (is_valid_utf8(text.substr(0, text.size() - cut)))
            return true;
    }
    return false;
}

constexpr std::string_view is_text = "is a text file";
constexpr std::string_view no_pe_header =
    "has an MZ header that leads to no PE header (an MS-DOS program, or a damaged file)";

// The result is appended straight after the machine number, hence the leading space and the empty
// text for a machine not listed.
std::string_view machine_name(std::uint16_t machine) noexcept
{
    switch (machine) {
    case pe::machine_i386: return " (32-bit x86)";
    case pe::machine_arm64: return " (ARM64)";
    case 0x01C4: return " (32-bit ARM)";
    default: return "";
    }
}

// What a PE image is when it is not a 64-bit program for the GUI or console.
std::optional<std::string> program_fault(const pe::Headers& headers)
{
    // The first fault that applies is the one reported, so the order sets the wording: a 32-bit
    // DLL is called a DLL, and an ordinary x86 program is called PE32 before its machine number is
    // looked at.
    if (headers.characteristics & pe::dll)
        return "is a DLL, not a program";
    if (headers.optional_magic == pe::magic_pe32)
        return "is a 32-bit Windows program (PE32)";
    if (headers.machine != pe::machine_amd64)
        return "is a Windows program for another processor: machine 0x" + to_hex(headers.machine, 4) +
               std::string(machine_name(headers.machine));
    if (headers.optional_magic != pe::magic_pe32_plus)
        return std::string(no_pe_header);
    if (!(headers.characteristics & pe::executable_image))
        return "is not marked as an executable image (IMAGE_FILE_EXECUTABLE_IMAGE is clear)";
    if (headers.subsystem != pe::subsystem_gui && headers.subsystem != pe::subsystem_console)
        return "is a Windows image for neither the GUI nor the console subsystem: subsystem " +
               std::to_string(headers.subsystem);
    return std::nullopt;
}

// What a file that is not a PE image is, named by its first bytes.
std::string non_pe_kind(pe::HeaderFault fault, std::span<const std::byte> prefix, bool whole_file)
{
    // Only no_mz leaves the switch to be judged by content. The other faults mean the file did
    // start with MZ, and beyond_bytes arrives here when even the larger read did not reach the
    // headers.
    switch (fault) {
    case pe::HeaderFault::cut_short: return "is cut short: the file ends inside its PE headers";
    case pe::HeaderFault::no_pe_header:
    case pe::HeaderFault::beyond_bytes: return std::string(no_pe_header);
    case pe::HeaderFault::no_mz: break;
    }
    const std::string_view text = as_text(prefix);
    // The literal is split because a hex escape takes in every hex digit after it, and the E of
    // ELF is one.
    if (text.starts_with("\x7F"
                         "ELF"))
        return "is a Linux or Unix program (ELF), not a Windows one";
    if (looks_like_text(text, whole_file))
        return std::string(is_text);
    return "is not a Windows program (it does not start with \"MZ\")";
}

// A debug file keeps the section table of its image and drops the bytes of
// every section but the debug ones: code sections with nothing in the file.
bool is_debug_only(const pe::Headers& headers) noexcept
{
    const auto is_code = [](const pe::Section& s) { return (s.characteristics & pe::section_code) != 0; };
    // any_of is needed because all_of alone would also hold for an image without code sections. A
    // .text section with raw_size 0 qualifies; one with 512 bytes in the file does not.
    return std::ranges::any_of(headers.sections, is_code) &&
           std::ranges::all_of(headers.sections, [&](const pe::Section& s) { return !is_code(s) || s.raw_size == 0; });
}

// The generated assembly aligns the header to 16 bytes within .rdata.
Result<bool> carries_package_header(const std::filesystem::path& location, const pe::Headers& headers)
{
    constexpr std::size_t header_alignment = 16;
    const auto rdata = std::ranges::find(headers.sections, ".rdata", &pe::Section::name);
    if (rdata == headers.sections.end() || rdata->raw_size == 0)
        return false;
    const std::size_t count = std::min<std::size_t>(rdata->raw_size, look_package_header_window);
    const std::vector<std::byte> window =
        VELLUMARY_TRY(read_file_part(location, rdata->raw_offset, count, location.native()));
    const std::string_view text = as_text(window);
    // Offsets count from the start of the section, because the window is read from raw_offset. A
    // hit at 3584 (224 * 16) is a header; one at 3590 is passed over, and the search resumes one
    // byte later so that no later hit is missed.
    for (std::size_t at = text.find(image_format::magic); at != std::string_view::npos;
         at = text.find(image_format::magic, at + 1)) {
        if (at % header_alignment == 0)
            return true;
    }
    return false;
}

}  // namespace

Result<FileLook> look_at_file(const std::filesystem::path& location)
{
    const Item item = VELLUMARY_TRY(look_at(location));
    if (item.kind != ItemKind::regular)
        return refusal(location.native(), "is not a regular file");
    FileLook look;
    std::vector<std::byte> prefix = VELLUMARY_TRY(read_file_part(location, 0, look_prefix_size, location.native()));
    // Tells non_pe_kind whether a character broken at the end was cut by the read or is broken in
    // the file.
    const bool whole_file = prefix.size() == item.size;
    if (starts_like_record(as_text(prefix))) {
        look.release = FileLook::Release::record;
        look.not_a_program = std::string(is_text);
        return look;
    }

    auto headers = pe::read_headers(prefix, item.size);
    // Only headers that go on past the prefix earn the larger read. It starts again at offset 0
    // and the headers are parsed afresh, so nothing from the first parse is kept.
    if (!headers && headers.error() == pe::HeaderFault::beyond_bytes) {
        prefix = VELLUMARY_TRY(read_file_part(location, 0, look_headers_limit, location.native()));
        headers = pe::read_headers(prefix, item.size);
    }
    if (!headers) {
        look.not_a_program = non_pe_kind(headers.error(), prefix, whole_file);
        return look;
    }
    look.not_a_program = program_fault(*headers);
    look.is_signed = headers->certificate_size != 0;
    // The debug test needs only the section table, so it goes first and spares a debug file the
    // read of .rdata.
    if (is_debug_only(*headers))
        look.release = FileLook::Release::debug_file;
    else if (VELLUMARY_TRY(carries_package_header(location, *headers)))
        look.release = FileLook::Release::bootstrapper;
    return look;
}

}  // namespace vellumary::pack
