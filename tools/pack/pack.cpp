/*
 * Carries a package folder through to the three output files. parse_arguments turns the command
 * line into PackOptions; run_pack checks where the outputs would land, has pack_folder scan,
 * check, order, lay out, compress and hash the files, and generates the source and assembly texts
 * from the result before writing. PACK_TRY and PACK_CHECK hand the first refusal up to the caller,
 * which ends the run.
 */
#include "pack/pack.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "pack/generated_files.hpp"
#include "pack/input_folder.hpp"
#include "pack/input_rules.hpp"
#include "pack/messages.hpp"
#include "pack/posix_file.hpp"
#include "pack/sha256.hpp"
#include "pack/stored_order.hpp"
#include "pack/xz_stream.hpp"

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

// The default function name appears here as plain text, while the value used comes from
// default_function_name; the two have to be kept the same.
constexpr std::string_view usage = R"(usage: vellumary-pack --input DIR [--order LISTFILE] [--function NAME]
                      --out-source OUT.cpp --out-asm OUT.S --out-stream OUT.xz

Turns a package folder into the package the bootstrapper embeds.

  --input DIR           the package folder, laid out as the cache directory:
                        Vellumary-Installer.exe at its top, every other file
                        at its relative path
  --order LISTFILE      the stored (manifest) order: UTF-8, one relative path
                        per line ("/"-separated), blank lines ignored; it must
                        name every file of the folder exactly once.
                        Without it: Vellumary-Installer.exe first, then every
                        other path in bytewise order of its UTF-8 text
  --function NAME       the function the source defines in namespace vellumary
                        (a C identifier; default embedded_package); the
                        stream's symbol is vellumary_stream_NAME
  --out-source OUT.cpp  the manifest and the package constants
  --out-asm OUT.S       places OUT.xz in read-only data (names its absolute path)
  --out-stream OUT.xz   the payload as one XZ stream (CRC64, x86 BCJ + LZMA2)
  --help                this text

Contents that occur more than once are stored once, in order of their first
appearance in the stored order. The same input always gives the same outputs.

Refused, naming the file: a symbolic link or special file anywhere in the
folder, a name that is not UTF-8, an empty file, a file over 32 MiB, a path the
bootstrapper would not accept, two paths equal but for letter case, a missing
Vellumary-Installer.exe, an empty folder, a list file that does not match.

Exit status: 0 done; 1 refused or failed (one line on standard error);
2 the command line is wrong.
)";

// An option that takes a value. --help is matched before the table is searched and so has no slot.
struct OptionSlot {
    std::string_view name;
    bool required;
};

// The position of an option here is its index in the values array, and options_from_values reads
// that array by fixed numbers. Inserting or moving a slot means renumbering there.
constexpr std::array<OptionSlot, 6> option_slots{{
    {"--input", true},
    {"--order", false},
    {"--function", false},
    {"--out-source", true},
    {"--out-asm", true},
    {"--out-stream", true},
}};

// Slots 0, 3, 4 and 5 must hold a value, as they are dereferenced unchecked; parse_arguments makes
// sure of it by testing the required slots first.
PackOptions options_from_values(const std::array<std::optional<std::string_view>, option_slots.size()>& values)
{
    PackOptions options;
    options.input = fs::path(*values[0]);
    if (values[1])
        options.order_list = fs::path(*values[1]);
    // Without --function the member keeps its initial value, default_function_name.
    if (values[2])
        options.function = std::string(*values[2]);
    options.out_source = fs::path(*values[3]);
    options.out_assembly = fs::path(*values[4]);
    options.out_stream = fs::path(*values[5]);
    return options;
}

// Refuses outputs that clash with each other or would land inside the input
// folder, where the next build would pack them.
PackResult<> check_output_places(const PackOptions& options)
{
    std::error_code error;
    // weakly_canonical resolves links and ".." in the part of a path that exists and accepts a
    // tail that does not, which the outputs need on a first build.
    const fs::path input = fs::weakly_canonical(options.input, error);
    if (error)
        return refusal(options.input.native(), "cannot resolve: " + error.message());

    const std::array<std::pair<std::string_view, const fs::path*>, 3> outputs{{
        {"--out-source", &options.out_source},
        {"--out-asm", &options.out_assembly},
        {"--out-stream", &options.out_stream},
    }};
    std::array<fs::path, 3> resolved;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        resolved[i] = fs::weakly_canonical(*outputs[i].second, error);
        if (error)
            return refusal(outputs[i].second->native(), "cannot resolve: " + error.message());
        // The paths are compared piece by piece, not character by character: with input "/a/in",
        // the output "/a/in/x.cpp" uses up all of input and is refused, while "/a/in2/x.cpp"
        // differs at the last piece and passes.
        const auto [input_end, unused] = std::ranges::mismatch(input, resolved[i]);
        if (input_end == input.end())
            return refusal(outputs[i].second->native(), "is inside the input folder, where the next build would pack it");
        // Looking only at earlier outputs covers each pair once; the refusal quotes the later path
        // and names the earlier option.
        for (std::size_t j = 0; j < i; ++j) {
            if (resolved[j] == resolved[i])
                return refusal(outputs[i].second->native(), std::string("is also given as ") + std::string(outputs[j].first));
        }
    }
    return {};
}

}  // namespace

PackResult<PackedPackage> pack_folder(const fs::path& folder, const std::optional<fs::path>& order_list)
{
    std::vector<InputFile> files = PACK_TRY(scan_input_folder(folder));
    // Checked before any reordering, so which file is refused first does not depend on the list
    // file.
    PACK_CHECK(check_input_files(files));
    if (order_list) {
        const std::string list_text = PACK_TRY(read_text_file(*order_list));
        files = PACK_TRY(listed_order(std::move(files), list_text, order_list->native()));
    } else {
        files = default_order(std::move(files));
    }

    // Files are added in stored order, because that order decides where each content first appears
    // in the payload.
    PayloadLayout layout;
    for (const InputFile& file : files) {
        const std::vector<std::byte> content = PACK_TRY(read_package_file(file.location, file.size, file.path));
        PACK_CHECK(layout.add(file.path, content));
    }

    // The entries and the payload are taken only after the last add. The steps then build on each
    // other: package_id needs the entries, the payload's size and its digest, while stream_digest
    // covers the compressed bytes.
    PackedPackage package;
    package.entries = layout.take_entries();
    package.payload = layout.take_payload();
    package.payload_digest = PACK_TRY(sha256_hex(package.payload));
    package.stream = PACK_TRY(compress_payload(package.payload));
    package.stream_digest = PACK_TRY(sha256_hex(package.stream));
    package.package_id = PACK_TRY(package_id(package.entries, package.payload.size(), package.payload_digest));
    return package;
}

// Accepts "--input DIR" and "--input=DIR" alike and collects the values by slot; missing options
// can only be told once all arguments are read.
PackResult<PackCommand> parse_arguments(std::span<const std::string_view> arguments)
{
    PackCommand command;
    std::array<std::optional<std::string_view>, option_slots.size()> values;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        // Returns at once, so help works without the required options, though a fault in an
        // earlier argument is still refused first. After an option awaiting its value, as in
        // "--input --help", the text is taken as that value.
        if (argument == "--help" || argument == "-h") {
            command.show_usage = true;
            return command;
        }
        std::optional<std::string_view> inline_value;
        // Only the first '=' splits, so "--input=a=b" gives the value "a=b". argument is cut down
        // to the bare name, which both the lookup and the refusals below use.
        if (const std::size_t equals = argument.find('='); argument.starts_with("--") && equals != std::string_view::npos) {
            inline_value = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        const auto slot = std::ranges::find(option_slots, argument, &OptionSlot::name);
        if (slot == option_slots.end())
            return refusal(argument, messages::option_unknown);
        auto& value = values[static_cast<std::size_t>(slot - option_slots.begin())];
        if (value)
            return refusal(argument, messages::option_repeated);
        if (inline_value) {
            value = inline_value;
        } else {
            if (i + 1 == arguments.size())
                return refusal(argument, messages::option_needs_value);
            // Advancing i here keeps the loop from reading the value as an option.
            value = arguments[++i];
        }
        // Catches "--input=" as well as an empty separate argument.
        if (value->empty())
            return refusal(argument, messages::option_needs_value);
    }
    for (std::size_t i = 0; i < option_slots.size(); ++i) {
        if (option_slots[i].required && !values[i])
            return refusal(option_slots[i].name, messages::option_missing);
    }
    command.options = options_from_values(values);
    // The name goes into the generated source and the assembly, so it has to be an identifier
    // there.
    if (!is_c_identifier(command.options.function))
        return refusal(command.options.function, messages::function_not_identifier);
    return command;
}

std::string_view usage_text() noexcept
{
    return usage;
}

PackResult<> run_pack(const PackOptions& options)
{
    // Done before packing, so a misplaced output is refused without the work of compression and
    // before anything is written.
    PACK_CHECK(check_output_places(options));
    const PackedPackage package = PACK_TRY(pack_folder(options.input, options.order_list));

    std::error_code error;
    // The assembly names the stream by absolute path, so it does not depend on the directory the
    // assembler is run from.
    const fs::path stream_location = fs::absolute(options.out_stream, error);
    if (error)
        return refusal(options.out_stream.native(), "cannot make the path absolute: " + error.message());
    const std::string source = generated_source(package, options.function);
    const std::string assembly = generated_assembly(options.function, stream_location);

    // All three are written before any is renamed into place: a failure on
    // the way leaves the previous outputs, if any, untouched.
    StagedFile staged_stream = PACK_TRY(StagedFile::write(options.out_stream, package.stream));
    StagedFile staged_assembly = PACK_TRY(StagedFile::write(options.out_assembly, std::as_bytes(std::span(assembly))));
    StagedFile staged_source = PACK_TRY(StagedFile::write(options.out_source, std::as_bytes(std::span(source))));
    // The stream is put in place before the assembly that refers to it; if its commit fails, the
    // other two are not attempted.
    PACK_CHECK(staged_stream.commit());
    PACK_CHECK(staged_assembly.commit());
    PACK_CHECK(staged_source.commit());
    return {};
}

}  // namespace vellumary::pack
