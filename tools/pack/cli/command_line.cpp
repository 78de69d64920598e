/*
 * Turns the arguments of vellumary-pack into one Command, or into a refusal that names what is
 * wrong. parse_arguments answers requests for help and version first, then looks the first word up
 * in command_words; when no word matches, all the arguments go to parse_pack. Each parser reads
 * its arguments through options_given, for named options listed in a slot table, or through
 * operands, for files given by position, and then checks the combinations those two cannot
 * express. GivenOptions and Operands hold views into the caller's arguments, which must outlive
 * the parsing.
 */
#include "pack/cli/command_line.hpp"

#include "pack/packing/generated_files.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

using Arguments = std::span<const std::string_view>;

// An option of a command: "--name value" or "--name=value", or a switch,
// which takes no value.
struct OptionSlot {
    // With its dashes, exactly as typed; options_given compares it whole, so abbreviations are
    // unknown options.
    std::string_view name;
    // Checked once all arguments are read, so the order on the command line does not matter.
    bool required = false;
    bool is_switch = false;
};

// Each row gives name, required and is_switch in that order, with false for those left out.
constexpr std::array<OptionSlot, 8> pack_slots{{
    {"--input", true},
    {"--order"},
    {"--function"},
    {"--out-source", true},
    {"--out-asm", true},
    {"--out-stream", true},
    {"--out-record"},
    {"--no-warnings", false, true},
}};

constexpr std::array<OptionSlot, 3> list_input_slots{{
    {"--input", true},
    {"--order"},
    {"--out", true},
}};

// Which are required depends on the mode: parse_place_release checks.
constexpr std::array<OptionSlot, 14> place_release_slots{{
    {"--image"},
    {"--record"},
    {"--debug"},
    {"--output", true},
    {"--check-only", false, true},
    {"--finish", false, true},
    {"--replace-signed", false, true},
    {"--pkcs11-module"},
    {"--key"},
    {"--certificate"},
    {"--pkcs12"},
    {"--pin-file"},
    {"--timestamp-url"},
    {"--ca-file"},
}};

// The same two input options as list-input takes, without an output.
constexpr std::array<OptionSlot, 2> check_slots{{
    {"--input", true},
    {"--order"},
}};

// The options given to a command, by name, in the order given.
struct GivenOptions {
    using Option = std::pair<std::string_view, std::string_view>;  // name, value ("" for a switch)
    // Holds each name at most once, because options_given refuses repeats; a lookup by name
    // therefore has one possible match.
    std::vector<Option> in_order;

    // A switch that was given yields "", not nullopt, which is what lets has serve switches and
    // valued options alike.
    [[nodiscard]] std::optional<std::string_view> value(std::string_view name) const
    {
        const auto found = std::ranges::find(in_order, name, &Option::first);
        return found == in_order.end() ? std::nullopt : std::optional(found->second);
    }
    [[nodiscard]] bool has(std::string_view name) const { return value(name).has_value(); }
    // Stays nullopt when the option is absent. The parsers dereference it unchecked only for names
    // their slot table requires or whose presence they have already tested.
    [[nodiscard]] std::optional<fs::path> path(std::string_view name) const { return value(name); }

    // The first given of names, in the order of the command line.
    [[nodiscard]] std::optional<std::string_view> first_of(std::span<const std::string_view> names) const
    {
        // Walks the command line, not names: for "--finish --check-only" it returns --finish,
        // wherever that stands in names.
        const auto found = std::ranges::find_if(
            in_order, [&](const Option& o) { return std::ranges::find(names, o.first) != names.end(); });
        return found == in_order.end() ? std::nullopt : std::optional(found->first);
    }
};

// The options among arguments, each at most once, every required one
// present, a value to each that takes one and none to a switch.
template <std::size_t count>
Result<GivenOptions> options_given(Arguments arguments, const std::array<OptionSlot, count>& slots)
{
    GivenOptions given;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        std::optional<std::string_view> inline_value;
        // Splits at the first '=' only, so "--key=pkcs11:token=a" gives --key the value
        // "pkcs11:token=a". An argument without leading dashes is left whole and then refused as
        // unknown.
        if (const std::size_t equals = argument.find('=');
            argument.starts_with("--") && equals != std::string_view::npos) {
            inline_value = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        const auto slot = std::ranges::find(slots, argument, &OptionSlot::name);
        if (slot == slots.end())
            return refusal(argument, "unknown option");
        if (given.has(slot->name))
            return refusal(argument, "is given more than once");
        if (slot->is_switch && inline_value)
            return refusal(argument, "takes no value");
        if (slot->is_switch) {
            given.in_order.emplace_back(slot->name, "");
            continue;
        }
        // The last argument has nothing after it to serve as its value.
        if (!inline_value && i + 1 == arguments.size())
            return refusal(argument, "needs a value");
        // The next argument is the value whatever it looks like: in "--input --order x", --input
        // gets "--order", and x is then refused as an unknown option. The increment keeps the loop
        // from reading the value as an option.
        const std::string_view value = inline_value ? *inline_value : arguments[++i];
        // Refuses both "--input=" and an empty next argument, which leaves "" in in_order to mean
        // a switch.
        if (value.empty())
            return refusal(argument, "needs a value");
        given.in_order.emplace_back(slot->name, value);
    }
    // Only the first missing option is reported, in the order of the table.
    for (const OptionSlot& slot : slots) {
        if (slot.required && !given.has(slot.name))
            return refusal(slot.name, "is required");
    }
    return given;
}

// What a command that takes files by position was given.
struct Operands {
    std::vector<std::string_view> files;
    std::vector<std::string_view> switches;  // in the order given
};

// A limit the file count never reaches, for commands that judge the number themselves once all
// arguments are read.
constexpr std::size_t any_number = std::numeric_limits<std::size_t>::max();

// The files and switches among arguments. Refuses a switch given twice, any
// other argument that starts with "-" ("-" alone is a file name), and, in
// the order the arguments come, a file past most_files (too_many says why).
Result<Operands> operands(Arguments arguments, std::span<const std::string_view> switches,
                          std::size_t most_files = any_number, std::string_view too_many = {})
{
    Operands given;
    for (const std::string_view argument : arguments) {
        // Only an exact match counts, so "--json=x" falls through to the unknown options.
        if (std::ranges::find(switches, argument) != switches.end()) {
            if (std::ranges::find(given.switches, argument) != given.switches.end())
                return refusal(argument, "is given more than once");
            given.switches.push_back(argument);
        } else if (argument.starts_with("-") && argument.size() > 1) {
            return refusal(argument, "unknown option");
        } else if (given.files.size() == most_files) {
            // Equality is enough, since files grows by one at a time and the loop ends here.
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
    // An empty argument counts as no image. A second file needs no check, as both callers allow
    // operands only one.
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

// The added spaces make the match a whole word: "int" is found as " int ", while "in" is not found
// inside it. The name must hold no spaces itself, or two neighbouring keywords would match as one.
bool is_cpp_keyword(std::string_view name)
{
    std::string spaced = " ";
    spaced.append(name).append(" ");
    return cpp_keywords.find(spaced) != std::string_view::npos;
}

Result<Command> parse_pack(Arguments arguments)
{
    const GivenOptions given = VELLUMARY_TRY(options_given(arguments, pack_slots));
    PackOptions options;
    options.warnings = !given.has("--no-warnings");
    options.input = *given.path("--input");
    options.order_list = given.path("--order");
    // The default passes through the same two checks below as a name given by the user.
    options.function = given.value("--function").value_or(default_function_name);
    options.out_source = *given.path("--out-source");
    options.out_assembly = *given.path("--out-asm");
    options.out_stream = *given.path("--out-stream");
    options.out_record = given.path("--out-record");
    // Comes before the keyword check, which relies on a name without spaces.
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
    // operands refuses repeats, so two switches mean both were given. The later one is blamed:
    // "--summary --json" refuses --json.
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
    // No switches are passed, so anything with a leading dash, except "-" alone, is refused.
    const Operands given = VELLUMARY_TRY(operands(arguments, {}, 1, "is a second image; give one"));
    return VerifyCommand{.image = VELLUMARY_TRY(image_operand("verify", given))};
}

Result<Command> parse_list_input(Arguments arguments)
{
    const GivenOptions given = VELLUMARY_TRY(options_given(arguments, list_input_slots));
    return ListInputCommand{
        .input = *given.path("--input"),
        .order_list = given.path("--order"),
        .out_listing = *given.path("--out"),
    };
}

Result<Command> parse_diff(Arguments arguments)
{
    constexpr std::array<std::string_view, 1> switches{"--json"};
    const Operands given = VELLUMARY_TRY(operands(arguments, switches));
    // Counted here rather than limited in operands, so one package and three get the same message.
    if (given.files.size() != 2)
        return refusal("diff", "needs two packages: OLD NEW");
    // Kept as strings because run passes the names on, as typed, to the printed comparison.
    return DiffCommand{
        .old_package = std::string(given.files[0]),
        .new_package = std::string(given.files[1]),
        .json = has_switch(given, "--json"),
    };
}

Result<Command> parse_check(Arguments arguments)
{
    const GivenOptions given = VELLUMARY_TRY(options_given(arguments, check_slots));
    return CheckCommand{.input = *given.path("--input"), .order_list = given.path("--order")};
}

Result<Command> parse_verify_folder(Arguments arguments)
{
    // As with diff, the number is judged afterwards, so the refusal can name both operands in
    // their order.
    const Operands given = VELLUMARY_TRY(operands(arguments, {}));
    if (given.files.size() != 2)
        return refusal("verify-folder", "needs a package and a folder: PACKAGE DIR");
    return VerifyFolderCommand{.package = fs::path(given.files[0]), .folder = fs::path(given.files[1])};
}

// The signing options of place-release, when any is given: a key on a
// token (module and URI, a certificate file or the token's) or a PKCS#12
// file, and always a PIN file.
Result<std::optional<SigningOptions>> signing_options(const GivenOptions& given, std::string_view mode_switch)
{
    constexpr std::array<std::string_view, 7> signing_names{
        "--pkcs11-module", "--key", "--certificate", "--pkcs12", "--pin-file", "--timestamp-url", "--ca-file"};
    // Decides whether signing was asked for at all, and gives the refusals below an option the
    // user really typed.
    const auto first = given.first_of(signing_names);
    if (!first)
        return std::optional<SigningOptions>{};
    // --check-only takes them, so a build can have their shape judged
    // before it starts; it checks the output alone.
    if (mode_switch == "--finish")
        return refusal(*first, "cannot be given with --finish");
    const bool module = given.has("--pkcs11-module");
    const bool key = given.has("--key");
    const bool pkcs12 = given.has("--pkcs12");
    // A PKCS#12 file stands alone as the source of the key. If several token options are given
    // with it, the message names the first in the order module, key, certificate.
    if (pkcs12 && (module || key || given.has("--certificate")))
        return refusal("--pkcs12", std::string("cannot be given with ") +
                                       (module ? "--pkcs11-module"
                                        : key  ? "--key"
                                               : "--certificate") +
                                       ": sign with a key on a token or with a PKCS#12 file");
    if (key && !module)
        return refusal("--pkcs11-module", "is required with --key (the token's PKCS#11 module)");
    // Reached with neither key source: "--timestamp-url" alone, for example, is refused under its
    // own name.
    if (!pkcs12 && !module)
        return refusal(*first, "needs a key to sign with: --pkcs11-module and --key, or --pkcs12");
    if (module && !key)
        return refusal("--key", "is required with --pkcs11-module (the key's pkcs11: URI)");
    // By now there is either a PKCS#12 file alone or a module together with a key, and both need
    // the PIN file.
    if (!given.has("--pin-file"))
        return refusal("--pin-file", "is required to sign (the PIN or password, never on the command line; "
                                     "- reads standard input)");
    // Absent files stay nullopt, while an absent key URI or timestamp URL becomes an empty string.
    SigningOptions signing;
    signing.pkcs11_module = given.path("--pkcs11-module");
    signing.key_uri = given.value("--key").value_or("");
    signing.certificate = given.path("--certificate");
    signing.pkcs12 = given.path("--pkcs12");
    signing.pin_file = *given.path("--pin-file");
    signing.timestamp_url = given.value("--timestamp-url").value_or("");
    signing.ca_file = given.path("--ca-file");
    return std::optional<SigningOptions>(std::move(signing));
}

Result<Command> parse_place_release(Arguments arguments)
{
    const GivenOptions given = VELLUMARY_TRY(options_given(arguments, place_release_slots));
    constexpr std::array<std::string_view, 2> mode_switches{"--check-only", "--finish"};
    // Empty when neither switch was given, which means placing. With both it holds the first,
    // until the check below refuses the pair.
    const std::string_view mode_switch = given.first_of(mode_switches).value_or("");
    PlaceReleaseCommand command;
    command.output = *given.path("--output");
    command.mode = mode_switch == "--finish"       ? PlaceMode::finish
                   : mode_switch == "--check-only" ? PlaceMode::check_only
                                                   : PlaceMode::place;
    // Blames the switch that came second, so "--finish --check-only" refuses --check-only.
    if (given.has("--check-only") && given.has("--finish"))
        return refusal(mode_switch == "--finish" ? "--check-only" : "--finish",
                       "cannot be given with " + std::string(mode_switch));
    // Finishing replaces nothing of its own choosing: the set it finishes
    // was checked when its placing began.
    command.replace_signed = given.has("--replace-signed");
    if (command.replace_signed && command.mode == PlaceMode::finish)
        return refusal("--replace-signed", "cannot be given with --finish");
    // Placing needs all three files and the other modes accept none, so a single loop checks both
    // rules. The first offender in this order is reported.
    for (const std::string_view built : {"--image", "--record", "--debug"}) {
        if (command.mode == PlaceMode::place && !given.has(built))
            return refusal(built, "is required");
        if (command.mode != PlaceMode::place && given.has(built))
            return refusal(built, "cannot be given with " + std::string(mode_switch));
    }
    // The loop above has established that all three are present, so the dereferences hold.
    if (command.mode == PlaceMode::place)
        command.built = BuiltRelease{*given.path("--image"), *given.path("--record"), *given.path("--debug")};
    // Left until the mode is settled, because signing_options refuses its options with --finish.
    command.signing = VELLUMARY_TRY(signing_options(given, mode_switch));
    return command;
}

struct CommandWord {
    std::string_view word;
    // Receives only what follows the word.
    Result<Command> (*parse)(Arguments rest);
};

// Keep the count equal to the rows: a spare row would have an empty word and a null parse, and an
// empty first argument would select it.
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
    // Looks at every argument before any parsing, so a request for help works beside mistakes, and
    // even "--input --help" shows the usage. Whichever of help and version comes first wins.
    for (const std::string_view argument : arguments) {
        // Only place-release has a usage of its own, and it must be the first word to get it.
        if (argument == "--help" || argument == "-h")
            return HelpCommand{.place_release = arguments.front() == "place-release"};
        if (argument == "--version")
            return VersionCommand{};
    }
    // Only the first argument can be a command word; a later "verify" is left to the chosen
    // parser.
    const auto command = std::ranges::find(command_words, arguments.front(), &CommandWord::word);
    // Packing has no word, so the first argument is passed on too. A mistyped command such as
    // "inspct" is therefore refused as an unknown option.
    if (command == command_words.end())
        return parse_pack(arguments);
    return command->parse(arguments.subspan(1));
}

std::string version_text()
{
    return "vellumary-pack " + std::string(tool_version) + "\n";
}

}  // namespace vellumary::pack
