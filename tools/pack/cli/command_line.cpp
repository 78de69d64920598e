#include "pack/cli/command_line.hpp"

#include "pack/common/messages.hpp"
#include "pack/packing/generated_files.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view usage = R"(usage: vellumary-pack --input DIR [--order LISTFILE] [--function NAME]
                      --out-source OUT.cpp --out-asm OUT.S --out-stream OUT.xz
                      [--out-record OUT.json]
       vellumary-pack inspect IMAGE.exe [--json]
       vellumary-pack verify IMAGE.exe
       vellumary-pack list-input --input DIR [--order LISTFILE] --out LISTING
       vellumary-pack --help | --version

Turns a package folder into the package the bootstrapper embeds, and reads
the package of a built bootstrapper back.

  --input DIR           the package folder, laid out as the cache directory:
                        Vellumary-Installer.exe at its top, every other file
                        at its relative path
  --order LISTFILE      the stored (manifest) order: UTF-8, one relative path
                        per line ("/"-separated), blank lines ignored; it must
                        name every file of the folder exactly once. Keep it
                        outside the folder, or it is packed too.
                        Without it: Vellumary-Installer.exe first, then every
                        other path in bytewise order of its UTF-8 text
  --function NAME       the function the source defines in namespace vellumary
                        (a C identifier, not a C++ keyword; default
                        embedded_package); the stream's symbol is
                        vellumary_stream_NAME
  --out-source OUT.cpp  the manifest and the package constants
  --out-asm OUT.S       the package's header for inspect and verify, then
                        OUT.xz, in read-only data (names OUT.xz's absolute path)
  --out-stream OUT.xz   the payload as one XZ stream (CRC64, x86 BCJ + LZMA2)
  --out-record OUT.json what was packed, as inspect --json prints it
  --help                this text
  --version             the tool's version

  inspect IMAGE.exe     prints the package id, the stream's and the payload's
                        size and SHA-256, and every entry (offset, size,
                        SHA-256, path) in stored order; --json: the same as one
                        JSON document
  verify IMAGE.exe      proves the package as the bootstrapper's
                        --verify-package does, without running it
  list-input            writes LISTING, a listing of everything packing reads,
                        only when it differs from LISTING's content: a build
                        that repacks when LISTING is newer repacks after every
                        change and only then

Both inspect and verify read a signed image too, and need no symbols.

Contents that occur more than once are stored once, in order of their first
appearance in the stored order. The same input always gives the same outputs.

Refused, naming the file: a symbolic link or special file anywhere in the
folder, a name that is not UTF-8, an empty file, a file over 32 MiB, a path the
bootstrapper would not accept, a Windows device name (CON, NUL.txt, AUX/...)
anywhere in a path, two paths equal but for letter case, a missing
Vellumary-Installer.exe, an empty folder, a list file that does not match.
Warned of, and packed: folders that hold no file (left out), paths whose cache
path would pass 259 characters.

Exit status: 0 done (verify: the package is intact); 1 refused, failed, or
verify found a fault (one line on standard error); 2 the command line is wrong.
)";

struct OptionSlot {
    std::string_view name;
    bool required;
};

constexpr std::array<OptionSlot, 7> pack_slots{{
    {"--input", true},
    {"--order", false},
    {"--function", false},
    {"--out-source", true},
    {"--out-asm", true},
    {"--out-stream", true},
    {"--out-record", false},
}};

constexpr std::array<OptionSlot, 3> list_input_slots{{
    {"--input", true},
    {"--order", false},
    {"--out", true},
}};

template <std::size_t count>
using OptionValues = std::array<std::optional<std::string_view>, count>;

std::optional<fs::path> optional_path(const std::optional<std::string_view>& value)
{
    return value ? std::optional<fs::path>(fs::path(*value)) : std::nullopt;
}

PackOptions options_from_values(const OptionValues<pack_slots.size()>& values)
{
    PackOptions options;
    options.input = fs::path(*values[0]);
    options.order_list = optional_path(values[1]);
    if (values[2])
        options.function = std::string(*values[2]);
    options.out_source = fs::path(*values[3]);
    options.out_assembly = fs::path(*values[4]);
    options.out_stream = fs::path(*values[5]);
    options.out_record = optional_path(values[6]);
    return options;
}

// The values of "--name value" and "--name=value" options among arguments,
// each at most once; every required one present.
template <std::size_t count>
Result<OptionValues<count>> option_values(std::span<const std::string_view> arguments,
                                          const std::array<OptionSlot, count>& slots)
{
    OptionValues<count> values;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        std::optional<std::string_view> inline_value;
        if (const std::size_t equals = argument.find('=');
            argument.starts_with("--") && equals != std::string_view::npos) {
            inline_value = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        const auto slot = std::ranges::find(slots, argument, &OptionSlot::name);
        if (slot == slots.end())
            return refusal(argument, messages::option_unknown);
        auto& value = values[static_cast<std::size_t>(slot - slots.begin())];
        if (value)
            return refusal(argument, messages::option_repeated);
        if (inline_value) {
            value = inline_value;
        } else {
            if (i + 1 == arguments.size())
                return refusal(argument, messages::option_needs_value);
            value = arguments[++i];
        }
        if (value->empty())
            return refusal(argument, messages::option_needs_value);
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].required && !values[i])
            return refusal(slots[i].name, messages::option_missing);
    }
    return values;
}

// inspect and verify: one image, and for inspect the --json switch.
Result<PackCommand> image_command(PackAction action, std::span<const std::string_view> arguments)
{
    PackCommand command;
    command.action = action;
    std::optional<std::string_view> image;
    for (const std::string_view argument : arguments) {
        if (action == PackAction::inspect && argument == "--json" && !command.json) {
            command.json = true;
        } else if (argument == "--json" && command.json) {
            return refusal(argument, messages::option_repeated);
        } else if (argument.starts_with("-") && argument.size() > 1) {
            return refusal(argument, messages::option_unknown);
        } else if (image) {
            return refusal(argument, messages::image_given_twice);
        } else {
            image = argument;
        }
    }
    if (!image || image->empty())
        return refusal(action == PackAction::inspect ? "inspect" : "verify", messages::image_missing);
    command.image = fs::path(*image);
    return command;
}

// The keywords and alternative tokens of C++23: none can name the function.
constexpr std::array<std::string_view, 97> cpp_keywords{
    "alignas",
    "alignof",
    "and",
    "and_eq",
    "asm",
    "auto",
    "bitand",
    "bitor",
    "bool",
    "break",
    "case",
    "catch",
    "char",
    "char8_t",
    "char16_t",
    "char32_t",
    "class",
    "compl",
    "concept",
    "const",
    "consteval",
    "constexpr",
    "constinit",
    "const_cast",
    "continue",
    "co_await",
    "co_return",
    "co_yield",
    "decltype",
    "default",
    "delete",
    "do",
    "double",
    "dynamic_cast",
    "else",
    "enum",
    "explicit",
    "export",
    "extern",
    "false",
    "float",
    "for",
    "friend",
    "goto",
    "if",
    "inline",
    "int",
    "long",
    "mutable",
    "namespace",
    "new",
    "noexcept",
    "not",
    "not_eq",
    "nullptr",
    "operator",
    "or",
    "or_eq",
    "private",
    "protected",
    "public",
    "register",
    "reinterpret_cast",
    "requires",
    "return",
    "short",
    "signed",
    "sizeof",
    "static",
    "static_assert",
    "static_cast",
    "struct",
    "switch",
    "template",
    "this",
    "thread_local",
    "throw",
    "true",
    "try",
    "typedef",
    "typeid",
    "typename",
    "union",
    "unsigned",
    "using",
    "virtual",
    "void",
    "volatile",
    "wchar_t",
    "while",
    "xor",
    "xor_eq",
    "_Pragma",
    "__asm__",
    "__attribute__",
    "__extension__",
    "__restrict",
};

}  // namespace

Result<PackCommand> parse_arguments(std::span<const std::string_view> arguments)
{
    PackCommand command;
    for (const std::string_view argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            command.action = PackAction::show_usage;
            return command;
        }
        if (argument == "--version") {
            command.action = PackAction::show_version;
            return command;
        }
    }
    if (!arguments.empty() && arguments.front() == "inspect")
        return image_command(PackAction::inspect, arguments.subspan(1));
    if (!arguments.empty() && arguments.front() == "verify")
        return image_command(PackAction::verify, arguments.subspan(1));
    if (!arguments.empty() && arguments.front() == "list-input") {
        const auto values = VELLUMARY_TRY(option_values(arguments.subspan(1), list_input_slots));
        command.action = PackAction::list_input;
        command.options.input = fs::path(*values[0]);
        command.options.order_list = optional_path(values[1]);
        command.out_listing = fs::path(*values[2]);
        return command;
    }

    const auto values = VELLUMARY_TRY(option_values(arguments, pack_slots));
    command.options = options_from_values(values);
    if (!is_c_identifier(command.options.function))
        return refusal(command.options.function, messages::function_not_identifier);
    if (std::ranges::find(cpp_keywords, command.options.function) != cpp_keywords.end())
        return refusal(command.options.function, messages::function_is_keyword);
    return command;
}

std::string_view usage_text() noexcept
{
    return usage;
}

std::string version_text()
{
    return "vellumary-pack " + std::string(tool_version) + "\n";
}

}  // namespace vellumary::pack
