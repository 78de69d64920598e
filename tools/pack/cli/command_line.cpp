#include "pack/cli/command_line.hpp"

#include "pack/packing/generated_files.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

using Arguments = std::span<const std::string_view>;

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

// Required or not by the mode: parse_place_release checks.
constexpr std::array<OptionSlot, 11> place_release_slots{{
    {"--image", false},
    {"--record", false},
    {"--debug", false},
    {"--output", true},
    // The signing's, from here on.
    {"--pkcs11-module", false},
    {"--key", false},
    {"--certificate", false},
    {"--pkcs12", false},
    {"--pin-file", false},
    {"--timestamp-url", false},
    {"--ca-file", false},
}};
constexpr std::size_t first_signing_slot = 4;

constexpr std::array<OptionSlot, 2> check_slots{{
    {"--input", true},
    {"--order", false},
}};

template <std::size_t count>
using OptionValues = std::array<std::optional<std::string_view>, count>;

std::optional<fs::path> optional_path(const std::optional<std::string_view>& value)
{
    return value ? std::optional<fs::path>(fs::path(*value)) : std::nullopt;
}

// The values of "--name value" and "--name=value" options among arguments,
// each at most once; every required one present.
template <std::size_t count>
Result<OptionValues<count>> option_values(Arguments arguments, const std::array<OptionSlot, count>& slots)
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
            return refusal(argument, "unknown option");
        auto& value = values[static_cast<std::size_t>(slot - slots.begin())];
        if (value)
            return refusal(argument, "is given more than once");
        if (inline_value) {
            value = inline_value;
        } else {
            if (i + 1 == arguments.size())
                return refusal(argument, "needs a value");
            value = arguments[++i];
        }
        if (value->empty())
            return refusal(argument, "needs a value");
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].required && !values[i])
            return refusal(slots[i].name, "is required");
    }
    return values;
}

// What a command that takes files by position was given.
struct Operands {
    std::vector<std::string_view> files;
    std::vector<std::string_view> switches;  // in the order given
};

constexpr std::size_t any_number = std::numeric_limits<std::size_t>::max();

// The files and switches among arguments. Refuses a switch given twice, any
// other argument that starts with "-" ("-" alone is a file name), and, in
// the order the arguments come, a file past most_files (too_many says why).
Result<Operands> operands(Arguments arguments, std::span<const std::string_view> switches,
                          std::size_t most_files = any_number, std::string_view too_many = {})
{
    Operands given;
    for (const std::string_view argument : arguments) {
        if (std::ranges::find(switches, argument) != switches.end()) {
            if (std::ranges::find(given.switches, argument) != given.switches.end())
                return refusal(argument, "is given more than once");
            given.switches.push_back(argument);
        } else if (argument.starts_with("-") && argument.size() > 1) {
            return refusal(argument, "unknown option");
        } else if (given.files.size() == most_files) {
            return refusal(argument, too_many);
        } else {
            given.files.push_back(argument);
        }
    }
    return given;
}

bool has_switch(const Operands& given, std::string_view name)
{
    return std::ranges::find(given.switches, name) != given.switches.end();
}

// The one image of inspect and verify.
Result<fs::path> image_operand(std::string_view command, const Operands& given)
{
    if (given.files.empty() || given.files.front().empty())
        return refusal(command, "needs the bootstrapper image to read");
    return fs::path(given.files.front());
}

// The keywords and alternative tokens of C++23, each between spaces: none
// can name the function.
constexpr std::string_view cpp_keywords =
    " alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t "
    "char32_t class compl concept const consteval constexpr constinit const_cast continue co_await "
    "co_return co_yield decltype default delete do double dynamic_cast else enum explicit export "
    "extern false float for friend goto if inline int long mutable namespace new noexcept not not_eq "
    "nullptr operator or or_eq private protected public register reinterpret_cast requires return "
    "short signed sizeof static static_assert static_cast struct switch template this thread_local "
    "throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t while "
    "xor xor_eq _Pragma __asm__ __attribute__ __extension__ __restrict ";

bool is_cpp_keyword(std::string_view name)
{
    std::string spaced = " ";
    spaced.append(name).append(" ");
    return cpp_keywords.find(spaced) != std::string_view::npos;
}

Result<Command> parse_pack(Arguments arguments)
{
    // The one switch first: what is left are options with values.
    std::vector<std::string_view> options_given;
    bool no_warnings = false;
    for (const std::string_view argument : arguments) {
        if (argument != "--no-warnings")
            options_given.push_back(argument);
        else if (std::exchange(no_warnings, true))
            return refusal(argument, "is given more than once");
    }
    const auto values = VELLUMARY_TRY(option_values(Arguments(options_given), pack_slots));
    PackOptions options;
    options.warnings = !no_warnings;
    options.input = fs::path(*values[0]);
    options.order_list = optional_path(values[1]);
    if (values[2])
        options.function = std::string(*values[2]);
    options.out_source = fs::path(*values[3]);
    options.out_assembly = fs::path(*values[4]);
    options.out_stream = fs::path(*values[5]);
    options.out_record = optional_path(values[6]);
    if (!is_c_identifier(options.function))
        return refusal(options.function,
                       "the function name must be a C identifier (a letter or '_', then letters, digits or '_')");
    if (is_cpp_keyword(options.function))
        return refusal(options.function,
                       "the function name is a C++ keyword, which the generated source cannot define");
    return PackCommand{std::move(options)};
}

Result<Command> parse_inspect(Arguments arguments)
{
    constexpr std::array<std::string_view, 2> switches{"--json", "--summary"};
    const Operands given = VELLUMARY_TRY(operands(arguments, switches, 1, "is a second image; give one"));
    if (given.switches.size() == 2)
        return refusal(given.switches[1], "cannot be given with " + std::string(given.switches[0]));
    InspectCommand command{.image = VELLUMARY_TRY(image_operand("inspect", given)), .form = InspectForm::text};
    if (has_switch(given, "--json"))
        command.form = InspectForm::json;
    else if (has_switch(given, "--summary"))
        command.form = InspectForm::summary;
    return command;
}

Result<Command> parse_verify(Arguments arguments)
{
    const Operands given = VELLUMARY_TRY(operands(arguments, {}, 1, "is a second image; give one"));
    return VerifyCommand{.image = VELLUMARY_TRY(image_operand("verify", given))};
}

Result<Command> parse_list_input(Arguments arguments)
{
    const auto values = VELLUMARY_TRY(option_values(arguments, list_input_slots));
    return ListInputCommand{
        .input = fs::path(*values[0]),
        .order_list = optional_path(values[1]),
        .out_listing = fs::path(*values[2]),
    };
}

Result<Command> parse_diff(Arguments arguments)
{
    constexpr std::array<std::string_view, 1> switches{"--json"};
    const Operands given = VELLUMARY_TRY(operands(arguments, switches));
    if (given.files.size() != 2)
        return refusal("diff", "needs two packages: OLD NEW");
    return DiffCommand{
        .old_package = std::string(given.files[0]),
        .new_package = std::string(given.files[1]),
        .json = has_switch(given, "--json"),
    };
}

Result<Command> parse_check(Arguments arguments)
{
    const auto values = VELLUMARY_TRY(option_values(arguments, check_slots));
    return CheckCommand{.input = fs::path(*values[0]), .order_list = optional_path(values[1])};
}

Result<Command> parse_verify_folder(Arguments arguments)
{
    const Operands given = VELLUMARY_TRY(operands(arguments, {}));
    if (given.files.size() != 2)
        return refusal("verify-folder", "needs a package and a folder: PACKAGE DIR");
    return VerifyFolderCommand{.package = fs::path(given.files[0]), .folder = fs::path(given.files[1])};
}

// The signing options of place-release, when any is given: a key on a
// token (module and URI, a certificate file or the token's) or a PKCS#12
// file, and always a PIN file.
Result<std::optional<SigningOptions>> signing_options(const OptionValues<place_release_slots.size()>& values,
                                                      PlaceMode mode, std::span<const std::string_view> switches)
{
    const auto given = [&](std::size_t slot) { return values[slot].has_value(); };
    std::optional<std::string_view> first;
    for (std::size_t i = first_signing_slot; i < values.size() && !first; ++i) {
        if (given(i))
            first = place_release_slots[i].name;
    }
    if (!first)
        return std::optional<SigningOptions>{};
    // --check-only takes them, so a build can have their shape judged
    // before it starts; it checks the output alone.
    if (mode == PlaceMode::finish)
        return refusal(*first, "cannot be given with " + std::string(switches.front()));
    const auto& [module, key, certificate, pkcs12, pin_file, timestamp_url, ca_file] =
        std::tuple{values[4], values[5], values[6], values[7], values[8], values[9], values[10]};
    if (pkcs12 && (module || key || certificate))
        return refusal("--pkcs12", std::string("cannot be given with ") +
                                       (module ? "--pkcs11-module"
                                        : key  ? "--key"
                                               : "--certificate") +
                                       ": sign with a key on a token or with a PKCS#12 file");
    if (key && !module)
        return refusal("--pkcs11-module", "is required with --key (the token's PKCS#11 module)");
    if (!pkcs12 && !module)
        return refusal(*first, "needs a key to sign with: --pkcs11-module and --key, or --pkcs12");
    if (module && !key)
        return refusal("--key", "is required with --pkcs11-module (the key's pkcs11: URI)");
    if (!pin_file)
        return refusal("--pin-file", "is required to sign (the PIN or password, never on the command line; "
                                     "- reads standard input)");
    SigningOptions signing;
    signing.pkcs11_module = optional_path(module);
    signing.key_uri = key ? std::string(*key) : std::string();
    signing.certificate = optional_path(certificate);
    signing.pkcs12 = optional_path(pkcs12);
    signing.pin_file = fs::path(*pin_file);
    signing.timestamp_url = timestamp_url ? std::string(*timestamp_url) : std::string();
    signing.ca_file = optional_path(ca_file);
    return std::optional<SigningOptions>(std::move(signing));
}

Result<Command> parse_place_release(Arguments arguments)
{
    // The switches first: what is left are options with values.
    constexpr std::array<std::string_view, 2> switches{"--check-only", "--finish"};
    std::vector<std::string_view> given_switches;
    std::vector<std::string_view> options;
    bool replace_signed = false;
    for (const std::string_view argument : arguments) {
        if (argument == "--replace-signed") {
            if (replace_signed)
                return refusal(argument, "is given more than once");
            replace_signed = true;
        } else if (std::ranges::find(switches, argument) == switches.end()) {
            options.push_back(argument);
        } else if (std::ranges::find(given_switches, argument) != given_switches.end()) {
            return refusal(argument, "is given more than once");
        } else if (!given_switches.empty()) {
            return refusal(argument, "cannot be given with " + std::string(given_switches.front()));
        } else {
            given_switches.push_back(argument);
        }
    }
    const auto values = VELLUMARY_TRY(option_values(Arguments(options), place_release_slots));
    PlaceReleaseCommand command;
    command.output = fs::path(*values[3]);
    if (!given_switches.empty())
        command.mode = given_switches.front() == "--finish" ? PlaceMode::finish : PlaceMode::check_only;
    // Finishing replaces nothing of its own choosing: the set it finishes
    // was checked when its placing began.
    if (replace_signed && command.mode == PlaceMode::finish)
        return refusal("--replace-signed", "cannot be given with --finish");
    command.replace_signed = replace_signed;
    for (std::size_t i = 0; i < 3; ++i) {
        if (command.mode == PlaceMode::place && !values[i])
            return refusal(place_release_slots[i].name, "is required");
        if (command.mode != PlaceMode::place && values[i])
            return refusal(place_release_slots[i].name, "cannot be given with " + std::string(given_switches.front()));
    }
    if (command.mode == PlaceMode::place)
        command.built = BuiltRelease{fs::path(*values[0]), fs::path(*values[1]), fs::path(*values[2])};
    command.signing = VELLUMARY_TRY(signing_options(values, command.mode, given_switches));
    return command;
}

struct CommandWord {
    std::string_view word;
    Result<Command> (*parse)(Arguments rest);
};

constexpr std::array<CommandWord, 7> command_words{{
    {"inspect", parse_inspect},
    {"verify", parse_verify},
    {"list-input", parse_list_input},
    {"diff", parse_diff},
    {"check", parse_check},
    {"verify-folder", parse_verify_folder},
    {"place-release", parse_place_release},
}};

}  // namespace

Result<Command> parse_arguments(Arguments arguments)
{
    // Nothing asked: what can be asked, rather than the first missing option.
    if (arguments.empty())
        return HelpCommand{.asked = false};
    for (const std::string_view argument : arguments) {
        if (argument == "--help" || argument == "-h")
            return HelpCommand{.place_release = arguments.front() == "place-release"};
        if (argument == "--version")
            return VersionCommand{};
    }
    const auto command = std::ranges::find(command_words, arguments.front(), &CommandWord::word);
    if (command == command_words.end())
        return parse_pack(arguments);
    return command->parse(arguments.subspan(1));
}

std::string version_text()
{
    return "vellumary-pack " + std::string(tool_version) + "\n";
}

}  // namespace vellumary::pack
