#include "test_support.hpp"

#include "pack/common/image_format.hpp"

#include <fcntl.h>
#include <lzma.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

// POSIX leaves this declaration to the program. run_command passes it on, so the child gets this
// process's environment.
extern char** environ;

namespace vellumary::testing {

TempFolder::TempFolder(std::string_view name)
{
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and path_
    // may be set only afterwards, when pattern holds the real name.
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("vellumary-pack-" + std::string(name) + "-XXXXXX")).native();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    path_ = pattern;
}

}  // namespace vellumary::testing

namespace vellumary::pack::testing {

namespace fs = std::filesystem;

// Replaces a file that is already there. A folder that cannot be created throws filesystem_error.
void write_file(const fs::path& location, std::string_view content)
{
    fs::create_directories(location.parent_path());
    std::ofstream out(location, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const fs::path& location)
{
    std::ifstream in(location, std::ios::binary);
    // Stream buffer iterators copy whitespace too. On a file that did not open, the first iterator
    // already equals the end, which gives the empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The span borrows the characters, so what text points to must outlive it.
std::span<const std::byte> as_byte_span(std::string_view text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

std::string independent_sha256(std::span<const std::byte> bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // Two digits per byte, high half first: 0x0A gives "0a". SHA-256 sets length to 32, so the
    // text has 64 characters and the rest of the larger array is ignored.
    for (unsigned int i = 0; i < length; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0F];
    }
    return text;
}

std::string independent_sha256(std::string_view bytes)
{
    return independent_sha256(as_byte_span(bytes));
}

namespace {

// The put helpers write little-endian over bytes that already exist and never grow the string, so
// the caller must have sized it first.
void put16(std::string& out, std::size_t at, std::uint16_t value)
{
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>(value >> 8);
}

void put32(std::string& out, std::size_t at, std::uint32_t value)
{
    put16(out, at, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(out, at + 2, static_cast<std::uint16_t>(value >> 16));
}

void put64(std::string& out, std::size_t at, std::uint64_t value)
{
    put32(out, at, static_cast<std::uint32_t>(value & 0xFFFFFFFF));
    put32(out, at + 4, static_cast<std::uint32_t>(value >> 32));
}

// Gives the next multiple of alignment: 3 at 0x200 becomes 0x200, while 0 and exact multiples stay
// as they are. The result must fit in 32 bits.
constexpr std::uint32_t round_up(std::uint64_t value, std::uint32_t alignment)
{
    return static_cast<std::uint32_t>((value + alignment - 1) / alignment * alignment);
}

}  // namespace

std::string pe_file(const PeShape& shape)
{
    constexpr std::uint32_t file_alignment = 0x200;
    constexpr std::uint32_t section_alignment = 0x1000;
    // The headers follow one another from here, so signature_offset must be at least 0x40 or they
    // would overlap the pointer at 0x3C. With the default shape and one section, the section table
    // starts at 0x148 and ends at 0x170, and the headers round up to 0x200.
    const std::size_t signature = shape.signature_offset;
    const std::size_t coff = signature + 4;
    const std::size_t optional = coff + 20;
    const bool pe32 = shape.magic == 0x10B;
    const std::size_t optional_size = pe32 ? 224 : 240;
    const std::size_t table = optional + optional_size;
    const std::uint32_t headers_size = round_up(table + 40 * shape.sections.size(), file_alignment);

    std::string out(headers_size, '\0');
    out[0] = 'M';
    out[1] = 'Z';
    put32(out, 0x3C, signature);
    // The explicit length keeps the two zero bytes, which a plain C string would lose.
    out.replace(signature, 4, std::string("PE\0\0", 4));
    put16(out, coff, shape.machine);
    put16(out, coff + 2, static_cast<std::uint16_t>(shape.sections.size()));
    put16(out, coff + 16, static_cast<std::uint16_t>(optional_size));
    put16(out, coff + 18, shape.characteristics);

    std::string strings(4, '\0');  // the string table: its size, then the long names
    std::uint32_t virtual_address = section_alignment;
    std::uint32_t entry_point = 0;
    std::uint32_t code_size = 0;
    for (std::size_t i = 0; i < shape.sections.size(); ++i) {
        const PeSection& section = shape.sections[i];
        const std::size_t at = table + 40 * i;
        std::string name = section.name;
        // Eight characters still fit, without a closing zero. A longer name becomes a slash and
        // its offset in the string table, where offsets count the 4-byte size field: the first is
        // "/4", and if that name has 14 characters the next is "/19".
        if (name.size() > 8) {
            name = '/';
            name += std::to_string(strings.size());
            strings.append(section.name).push_back('\0');
        }
        out.replace(at, name.size(), name);
        put32(out, at + 8, static_cast<std::uint32_t>(section.bytes.size()));
        put32(out, at + 12, virtual_address);
        // A section kept out of the file still has its virtual size and address, but its raw size
        // and file pointer stay zero.
        if (section.in_file && !section.bytes.empty()) {
            const std::uint32_t raw_size = round_up(section.bytes.size(), file_alignment);
            put32(out, at + 16, raw_size);
            // The section's file pointer is the current end of out, so it must be taken before the
            // bytes are appended. The end is a multiple of 0x200 here, since headers and raw data
            // are both padded to that.
            put32(out, at + 20, static_cast<std::uint32_t>(out.size()));
            std::string raw = section.bytes;
            raw.resize(raw_size, '\0');
            out += raw;
        }
        put32(out, at + 36, section.characteristics);
        // Zero can mean "none found yet" because section addresses start at 0x1000. Later code
        // sections change neither the entry point nor the code size.
        if ((section.characteristics & 0x20) != 0 && entry_point == 0) {
            entry_point = virtual_address;
            code_size = round_up(section.bytes.size(), file_alignment);
        }
        // Counting an empty section as one byte still gives it a page, so the next section never
        // shares its address. Three bytes at 0x1000 put the next one at 0x2000.
        virtual_address += round_up(std::max<std::size_t>(section.bytes.size(), 1), section_alignment);
    }

    put16(out, optional, shape.magic);
    out[optional + 2] = 2;  // linker version 2.40, as binutils would say
    out[optional + 3] = 40;
    put32(out, optional + 4, code_size);
    put32(out, optional + 16, entry_point);
    put32(out, optional + 20, entry_point);
    // PE32 has a 4-byte image base at 28, PE32+ an 8-byte one at 24. The fields from 32 to 71 sit
    // at the same offsets in both.
    if (pe32)
        put32(out, optional + 28, 0x400000);
    else
        put64(out, optional + 24, 0x140000000);
    put32(out, optional + 32, section_alignment);
    put32(out, optional + 36, file_alignment);
    put16(out, optional + 40, 6);  // Windows Vista and later
    put16(out, optional + 48, 6);
    // After the loop this is the page-aligned end of the last section, which is the size of the
    // loaded image.
    put32(out, optional + 56, virtual_address);
    put32(out, optional + 60, headers_size);
    put16(out, optional + 68, shape.subsystem);
    put16(out, optional + 70, 0x8100);  // NX compatible, terminal-server aware
    // The four stack and heap sizes are 4 bytes wide in PE32 and 8 in PE32+, which moves the
    // directory count from 92 to 108. Sixteen directories of 8 bytes then end the header at 224 or
    // 240.
    const std::size_t sizes = optional + 72;
    if (pe32) {
        put32(out, sizes, 0x100000);
        put32(out, sizes + 4, 0x1000);
        put32(out, sizes + 8, 0x100000);
        put32(out, sizes + 12, 0x1000);
        put32(out, optional + 92, 16);
    } else {
        put64(out, sizes, 0x100000);
        put64(out, sizes + 8, 0x1000);
        put64(out, sizes + 16, 0x100000);
        put64(out, sizes + 24, 0x1000);
        put32(out, optional + 108, 16);
    }
    // The string table follows the symbol table. The symbol count stays zero, so the symbol
    // pointer leads straight to the strings, whose size field counts itself.
    if (strings.size() > 4) {
        put32(strings, 0, static_cast<std::uint32_t>(strings.size()));
        put32(out, coff + 8, static_cast<std::uint32_t>(out.size()));
        out += strings;
    }
    if (!shape.certificate.empty()) {
        out.resize(round_up(out.size(), 8), '\0');
        std::string table(8, '\0');
        put32(table, 0, static_cast<std::uint32_t>(8 + shape.certificate.size()));
        put16(table, 4, 0x0200);  // WIN_CERT_REVISION_2_0
        put16(table, 6, 0x0002);  // WIN_CERT_TYPE_PKCS_SIGNED_DATA
        // Entry 4 of the data directories is the certificate table. Unlike the others it holds a
        // file offset, not a virtual address, so it is set after the padding to 8 bytes and before
        // the table is appended.
        const std::size_t directory = optional + (pe32 ? 96 : 112) + 4 * 8;
        put32(out, directory, static_cast<std::uint32_t>(out.size()));
        put32(out, directory + 4, static_cast<std::uint32_t>(table.size() + shape.certificate.size()));
        out += table + shape.certificate;
    }
    return out;
}

std::string installer_stand_in(std::string_view note)
{
    PeShape shape;
    // The note lands after the return instruction and never runs. Up to 509 bytes of it fit in the
    // section's padding, so the file stays 0x400 bytes long.
    shape.sections.front().bytes += note;
    return pe_file(shape);
}

std::optional<DecodedStream> decode_single_stream(std::span<const std::byte> stream)
{
    lzma_stream decoder = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&decoder, 49'152u * 1024u, 0) != LZMA_OK)
        return std::nullopt;
    decoder.next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
    decoder.avail_in = stream.size();
    std::string payload;
    std::array<char, 1 << 16> chunk;
    lzma_ret code = LZMA_OK;
    // Each round empties one 64 KiB chunk. Cut-off input ends the loop with LZMA_BUF_ERROR once no
    // progress is possible, so it gives nullopt and the partial payload is dropped.
    do {
        decoder.next_out = reinterpret_cast<std::uint8_t*>(chunk.data());
        decoder.avail_out = chunk.size();
        // LZMA_RUN, then LZMA_FINISH once the input is all given: with the
        // stream decoder's defaults it stops at the first footer either way.
        code = lzma_code(&decoder, decoder.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
        payload.append(chunk.data(), chunk.size() - decoder.avail_out);
    } while (code == LZMA_OK);
    const std::size_t left = decoder.avail_in;
    lzma_end(&decoder);
    if (code != LZMA_STREAM_END)
        return std::nullopt;
    return DecodedStream{std::move(payload), left};
}

CommandResult run_command(const std::string& program, const std::vector<std::string>& arguments)
{
    // Files rather than pipes: the child cannot block on a full pipe while the parent sits in
    // waitpid.
    char out_name[] = "/tmp/vellumary-pack-out-XXXXXX";
    char err_name[] = "/tmp/vellumary-pack-err-XXXXXX";
    const int out_fd = ::mkstemp(out_name);
    const int err_fd = ::mkstemp(err_name);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);

    // The pointers borrow from program and arguments, which outlive the spawn. The list must end
    // with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The status stays -1 when the spawn fails or a signal ends the child.
    CommandResult result{-1, {}, {}};
    pid_t child = 0;
    if (posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status))
            result.exit_status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_fd);
    ::close(err_fd);
    // Read by name, so this must come after the wait and before the unlinks.
    result.standard_output = read_file(out_name);
    result.standard_error = read_file(err_name);
    ::unlink(out_name);
    ::unlink(err_name);
    return result;
}

CommandResult run_pack_tool(const std::vector<std::string>& arguments)
{
    return run_command(VELLUMARY_PACK_TOOL, arguments);
}

std::optional<fs::path> find_program(std::string_view name)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return std::nullopt;
    std::string_view folders(path);
    while (!folders.empty()) {
        const std::size_t colon = folders.find(':');
        // An empty PATH entry leaves just the name, which is looked up in the current folder. The
        // first match in PATH order wins.
        const fs::path candidate = fs::path(folders.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        // The last entry has no colon, and npos + 1 would wrap to 0, remove nothing and loop
        // forever.
        folders.remove_prefix(colon == std::string_view::npos ? folders.size() : colon + 1);
    }
    return std::nullopt;
}

void make_valid_package(const std::filesystem::path& folder)
{
    write_file(folder / "Vellumary-Installer.exe", installer_stand_in());
    write_file(folder / "payload/readme.txt", "readme");
}

std::string line(std::string_view subject, std::string_view problem)
{
    std::string text = "\"";
    text += subject;
    text += "\": ";
    text += problem;
    return text;
}

std::vector<std::string> named(const std::vector<std::string>& lines)
{
    std::vector<std::string> subjects;
    for (const std::string& each : lines) {
        // The cut keeps the closing quote and whatever precedes the subject: "a.txt": missing
        // gives "a.txt" with its quotes. A line without the separator still yields an item, so
        // results match lines one to one.
        const std::size_t end = each.find("\": ");
        subjects.push_back(end == std::string::npos ? "(names nothing) " + each : each.substr(0, end + 1));
    }
    return subjects;
}

std::string bootstrapper_stand_in()
{
    PeShape shape;
    shape.subsystem = 2;
    // The header starts 0xDB0 (3504) bytes into .rdata, a multiple of 16. The section's bytes
    // begin at 0x400 in the file, which puts the header at 0x11B0, or at virtual address 0x2DB0
    // from the image base.
    std::string rdata(0xDB0, '\x01');
    rdata += image_format::magic;
    rdata += std::string(image_format::header_size - image_format::magic.size(), '\0');
    rdata += "stream";
    shape.sections.push_back({".rdata", rdata, 0x40000040});
    return pe_file(shape);
}

std::string debug_file_stand_in()
{
    PeShape shape;
    // The first two sections take addresses 0x1000 and 0x3000 but no file space, so the third, at
    // 0x4000, has its bytes right after the headers at 0x200. Its name is short enough to be
    // written as it stands.
    shape.sections = {
        {".text", std::string(0x2000, '\xC3'), 0x600000E0, false},
        {".rdata", std::string(0x800, 'r'), 0x400000C0, false},
        {"/4", "debug information", 0x42000040},
    };
    return pe_file(shape);
}

}  // namespace vellumary::pack::testing
