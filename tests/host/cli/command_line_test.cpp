// The one command line of vellumary-pack: what each command's valid forms
// read to, every usage error naming the argument at fault (on the parser and
// through the real executable), and --help and --version for every command.

#include "pack/cli/command_line.hpp"
#include "pack/common/messages.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;
using testing::Succeeded;

// An absent path and a path given as "-" both read "-", so a table row can't tell the two apart.
// The other paths in a description are written as they stand, and an unset one leaves nothing
// after its "=".
std::string optional_text(const std::optional<std::filesystem::path>& path)
{
    return path ? path->native() : "-";
}

// A command as one line of text, so a table row can say what it expects
// and a failure shows what came instead.
std::string describe(const Command& command)
{
    // One overload for each kind of command and no catch-all: std::visit needs a match for every
    // alternative of Command, so a kind added there without an overload here stops the build
    // instead of being described wrongly.
    struct Describe {
        std::string operator()(const PackCommand& c) const
        {
            // The warnings option is left out of this text, so no row can show whether
            // --no-warnings took effect; PackOptionsAreReadOrRefused checks that field directly. A
            // field added to PackOptions is seen by the tables only once it is written here.
            const PackOptions& o = c.options;
            return "pack input=" + o.input.native() + " order=" + optional_text(o.order_list) +
                   " function=" + o.function + " source=" + o.out_source.native() + " asm=" + o.out_assembly.native() +
                   " stream=" + o.out_stream.native() + " record=" + optional_text(o.out_record);
        }
        std::string operator()(const InspectCommand& c) const
        {
            // The form's numeric value is the index, so these names must stand in the order of the
            // enumerators of InspectForm. A reordered enumerator would print another form's name,
            // and one added without a name here would read past the array.
            const char* forms[] = {"text", "json", "summary"};
            return "inspect image=" + c.image.native() + " form=" + forms[static_cast<int>(c.form)];
        }
        std::string operator()(const VerifyCommand& c) const { return "verify image=" + c.image.native(); }
        std::string operator()(const ListInputCommand& c) const
        {
            return "list-input input=" + c.input.native() + " order=" + optional_text(c.order_list) +
                   " out=" + c.out_listing.native();
        }
        std::string operator()(const DiffCommand& c) const
        {
            // The two packages are appended directly as text, while the paths of the other
            // commands go through native(). The switch is written out as yes or no, so a row that
            // doesn't give --json still pins its default.
            return "diff old=" + c.old_package + " new=" + c.new_package + " json=" + (c.json ? "yes" : "no");
        }
        std::string operator()(const CheckCommand& c) const
        {
            return "check input=" + c.input.native() + " order=" + optional_text(c.order_list);
        }
        std::string operator()(const VerifyFolderCommand& c) const
        {
            return "verify-folder package=" + c.package.native() + " folder=" + c.folder.native();
        }
        std::string operator()(const PlaceReleaseCommand& c) const
        {
            // Indexed by the mode's numeric value, so the names must keep the order of the mode's
            // enumerators, as with the forms of inspect above.
            const char* modes[] = {"place", "check-only", "finish"};
            // The first piece is made a std::string because two character pointers can't be added.
            // The three built paths print even when empty, as in "image= record= debug=" for
            // --check-only, while the replace-signed and signing parts appear only when set; a row
            // without them therefore also proves that they stayed unset.
            return std::string("place-release ") + modes[static_cast<int>(c.mode)] +
                   " image=" + c.built.image.native() + " record=" + c.built.record.native() +
                   " debug=" + c.built.debug.native() + " output=" + c.output.native() +
                   (c.replace_signed ? " replace-signed" : "") + (c.signing ? signing(*c.signing) : "");
        }
        // Works on the signing options alone and is called only when the command holds some. It is
        // static, as it needs nothing of the visitor.
        static std::string signing(const SigningOptions& s)
        {
            // Module, certificate, pkcs12 and ca are optional and read "-" when absent; key, pin
            // and ts are plain values that read empty. In the row with --pin-file "-",
            // "certificate=-" thus means no certificate, whereas "pin=-" is the value that was
            // given.
            return " sign module=" + optional_text(s.pkcs11_module) + " key=" + s.key_uri +
                   " certificate=" + optional_text(s.certificate) + " pkcs12=" + optional_text(s.pkcs12) +
                   " pin=" + s.pin_file.native() + " ts=" + s.timestamp_url + " ca=" + optional_text(s.ca_file);
        }
        // The usage comes up in two ways that must stay distinct: --help or -h sets asked and
        // reads "help", while an empty command line leaves it unset and reads "usage on error".
        // Through the tool, the first ends with status 0 and the second with 2.
        std::string operator()(const HelpCommand& c) const { return c.asked ? "help" : "usage on error"; }
        std::string operator()(const VersionCommand&) const { return "version"; }
    };
    return std::visit(Describe{}, command);
}

// One table entry, shared by the first two tests, which use expected differently: the table of
// valid forms compares it with the whole description, the table of usage errors matches it as the
// start of the refusal.
struct Row {
    // Views, not copies: the rows are built from string literals, which outlive the tables. Text
    // put together at run time would have to be kept alive by its owner.
    std::vector<std::string_view> arguments;
    std::string expected;  // describe() of the command, or the refusal's whole text

    // Labels a failing row by its arguments. Brackets around each one make an empty argument
    // visible: {"--input", ""} reads "[--input][]", while {"--input"} reads "[--input]".
    [[nodiscard]] std::string name() const
    {
        std::string text;
        for (const std::string_view argument : arguments)
            text.append("[").append(argument).append("]");
        return text.empty() ? "(no arguments)" : text;
    }
};

// Expected by two rows that give the same four options, once in separate words and once with "="
// and in another order; neither order nor spelling may change the result. It also pins the
// defaults: no order list, no record, and the function name embedded_package.
constexpr std::string_view pack_default =
    "pack input=in order=- function=embedded_package source=p.cpp asm=p.S stream=p.xz record=-";

TEST(PackCommandLine, EachCommandReadsItsValidForms)
{
    // Each row is compared with the whole description, so an option that wrongly changes a second
    // described field fails as surely as one that is not read.
    const Row rows[] = {
        {{"--input", "in", "--out-source", "p.cpp", "--out-asm", "p.S", "--out-stream", "p.xz"},
         std::string(pack_default)},
        {{"--out-stream=p.xz", "--out-asm=p.S", "--input=in", "--out-source=p.cpp"}, std::string(pack_default)},
        {{"--input", "in", "--out-source", "p.cpp", "--out-asm", "p.S", "--out-stream", "p.xz", "--order", "o.txt",
          "--function", "second", "--out-record", "r.json"},
         "pack input=in order=o.txt function=second source=p.cpp asm=p.S stream=p.xz record=r.json"},
        // A value may itself start with "--" or hold "=".
        {{"--input", "--odd", "--out-source", "a=b.cpp", "--out-asm", "p.S", "--out-stream", "p.xz"},
         "pack input=--odd order=- function=embedded_package source=a=b.cpp asm=p.S stream=p.xz record=-"},
        {{"inspect", "setup.exe"}, "inspect image=setup.exe form=text"},
        {{"inspect", "--json", "setup.exe"}, "inspect image=setup.exe form=json"},
        {{"inspect", "setup.exe", "--summary"}, "inspect image=setup.exe form=summary"},
        {{"inspect", "--summary", "-"}, "inspect image=- form=summary"},
        {{"verify", "setup.exe"}, "verify image=setup.exe"},
        {{"list-input", "--input", "in", "--out", "l.txt"}, "list-input input=in order=- out=l.txt"},
        {{"list-input", "--out=l.txt", "--order=o.txt", "--input=in"}, "list-input input=in order=o.txt out=l.txt"},
        {{"diff", "old.exe", "new.json"}, "diff old=old.exe new=new.json json=no"},
        {{"diff", "old.exe", "--json", "new.json"}, "diff old=old.exe new=new.json json=yes"},
        {{"check", "--input", "in"}, "check input=in order=-"},
        {{"check", "--order", "o.txt", "--input=in"}, "check input=in order=o.txt"},
        {{"verify-folder", "setup.exe", "cache/"}, "verify-folder package=setup.exe folder=cache/"},
        {{"place-release", "--output", "S.exe", "--debug", "d", "--image=i", "--record", "r"},
         "place-release place image=i record=r debug=d output=S.exe"},
        {{"place-release", "--check-only", "--output", "S.exe"},
         "place-release check-only image= record= debug= output=S.exe"},
        {{"place-release", "--output=S.exe", "--finish"}, "place-release finish image= record= debug= output=S.exe"},
        {{"place-release", "--replace-signed", "--output", "S.exe", "--image", "i", "--record", "r", "--debug", "d"},
         "place-release place image=i record=r debug=d output=S.exe replace-signed"},
        {{"place-release", "--check-only", "--output", "S.exe", "--replace-signed"},
         "place-release check-only image= record= debug= output=S.exe replace-signed"},
        {{"place-release", "--output", "S.exe", "--image", "i", "--record", "r", "--debug", "d", "--pkcs11-module",
          "m.so", "--key", "pkcs11:object=k", "--pin-file", "-", "--timestamp-url", "http://t/", "--ca-file", "ca"},
         "place-release place image=i record=r debug=d output=S.exe sign module=m.so key=pkcs11:object=k "
         "certificate=- pkcs12=- pin=- ts=http://t/ ca=ca"},
        {{"place-release", "--check-only", "--output", "S.exe", "--pkcs12", "v.pfx", "--pin-file", "p"},
         "place-release check-only image= record= debug= output=S.exe sign module=- key= certificate=- pkcs12=v.pfx "
         "pin=p ts= ca=-"},
        {{}, "usage on error"},
        {{"--help"}, "help"},
        {{"-h"}, "help"},
        {{"--version"}, "version"},
        // --help and --version win wherever they stand, the first one given,
        // even where the rest would be refused.
        {{"diff", "--json", "--json", "--help"}, "help"},
        {{"check", "--bogus", "--version", "--help"}, "version"},
        {{"--input", "in", "--version"}, "version"},
    };
    for (const Row& row : rows) {
        const auto command = parse_arguments(row.arguments);
        // Has to be an ASSERT, since the next line dereferences the command. The first refused row
        // therefore ends the test, while a wrong description only fails its own row and the loop
        // goes on.
        ASSERT_THAT(command, Succeeded()) << row.name();
        EXPECT_EQ(describe(*command), row.expected) << row.name();
    }
}

// Every usage error of every command, naming the argument at fault, as the
// parser says it and the tool prints it: that line, then the hint to --help,
// on standard error; exit status 2.
TEST(PackCommandLine, UsageErrorsNameTheArgumentAtFault)
{
    // Here expected holds only the quoted subject of the refusal, quotes included; the loop below
    // adds the colon. Where several things are wrong, the row also fixes which one is named:
    // {"--input", "in"} lacks three outputs, and "--out-source" is the one reported.
    const Row rows[] = {
        {{"--input", "in"}, "\"--out-source\""},
        {{"--input", "in", "--input", "in"}, "\"--input\""},
        {{"--input=in", "--input", "in"}, "\"--input\""},
        {{"--input"}, "\"--input\""},
        {{"--input="}, "\"--input\""},
        {{"--input", ""}, "\"--input\""},
        {{"--verbose"}, "\"--verbose\""},
        {{"--verbose=1"}, "\"--verbose\""},
        {{"stray"}, "\"stray\""},
        {{"pack", "--input", "in"}, "\"pack\""},
        {{"--input", "in", "--out-source", "p.cpp", "--out-asm", "p.S", "--out-stream", "p.xz", "--function", "a-b"},
         "\"a-b\""},
        // A switch takes no value and is given once.
        {{"--no-warnings", "--input", "in", "--out-source", "p.cpp", "--out-asm", "p.S", "--out-stream", "p.xz",
          "--no-warnings"},
         "\"--no-warnings\""},
        {{"--input", "in", "--out-source", "p.cpp", "--out-asm", "p.S", "--out-stream", "p.xz", "--no-warnings=no"},
         "\"--no-warnings\""},
        {{"place-release", "--finish=yes", "--output", "S.exe"}, "\"--finish\""},
        {{"--input", "in", "--out-source", "p.cpp", "--out-asm", "p.S", "--out-stream", "p.xz", "--function=xor_eq"},
         "\"xor_eq\""},
        {{"inspect"}, "\"inspect\""},
        {{"inspect", ""}, "\"inspect\""},
        {{"inspect", "a.exe", "b.exe"}, "\"b.exe\""},
        {{"inspect", "a.exe", "--xml"}, "\"--xml\""},
        {{"inspect", "--json=yes", "a.exe"}, "\"--json=yes\""},
        {{"inspect", "a.exe", "--json", "--json"}, "\"--json\""},
        {{"inspect", "a.exe", "--summary", "--summary"}, "\"--summary\""},
        {{"inspect", "--summary", "a.exe", "--json"}, "\"--json\""},
        {{"inspect", "--json", "--summary", "a.exe"}, "\"--summary\""},
        {{"verify"}, "\"verify\""},
        {{"verify", "a.exe", "b.exe"}, "\"b.exe\""},
        {{"verify", "a.exe", "--json"}, "\"--json\""},
        {{"verify", "a.exe", "--summary"}, "\"--summary\""},
        {{"list-input", "--input", "in"}, "\"--out\""},
        {{"list-input", "--input", "in", "--out", "l", "--function", "f"}, "\"--function\""},
        {{"list-input", "--out", "l", "--out=m", "--input", "in"}, "\"--out\""},
        {{"diff"}, "\"diff\""},
        {{"diff", "a.exe"}, "\"diff\""},
        {{"diff", "a.exe", "b.exe", "c.exe"}, "\"diff\""},
        {{"diff", "--json", "a.exe", "b.exe", "--json"}, "\"--json\""},
        {{"diff", "--text", "a.exe", "b.exe"}, "\"--text\""},
        {{"diff", "a.exe", "b.exe", "--summary"}, "\"--summary\""},
        {{"check"}, "\"--input\""},
        {{"check", "--order", "o.txt"}, "\"--input\""},
        {{"check", "--input"}, "\"--input\""},
        {{"check", "--input", ""}, "\"--input\""},
        {{"check", "--input", "in", "--input", "in"}, "\"--input\""},
        {{"check", "--input", "in", "--out", "x"}, "\"--out\""},
        {{"check", "in"}, "\"in\""},
        {{"verify-folder"}, "\"verify-folder\""},
        {{"verify-folder", "setup.exe"}, "\"verify-folder\""},
        {{"verify-folder", "a", "b", "c"}, "\"verify-folder\""},
        {{"verify-folder", "--json", "a", "b"}, "\"--json\""},
        {{"place-release"}, "\"--output\""},
        {{"place-release", "--check-only"}, "\"--output\""},
        {{"place-release", "--output", "S.exe"}, "\"--image\""},
        {{"place-release", "--output", "S.exe", "--image", "i", "--record", "r"}, "\"--debug\""},
        {{"place-release", "--check-only", "--output", "S.exe", "--image", "i"}, "\"--image\""},
        {{"place-release", "--finish", "--output", "S.exe", "--debug", "d"}, "\"--debug\""},
        {{"place-release", "--finish", "--check-only", "--output", "S.exe"}, "\"--check-only\""},
        {{"place-release", "--finish", "--output", "S.exe", "--finish"}, "\"--finish\""},
        {{"place-release", "--output", "S.exe", "--force"}, "\"--force\""},
        {{"place-release", "--finish", "--output", "S.exe", "--replace-signed"}, "\"--replace-signed\""},
        {{"place-release", "--check-only", "--replace-signed", "--output", "S.exe", "--replace-signed"},
         "\"--replace-signed\""},
        {{"place-release", "S.exe"}, "\"S.exe\""},
        // Signing: one key, and the PIN from a file or standard input only.
        {{"place-release", "--check-only", "--output", "S.exe", "--pin-file", "p"}, "\"--pin-file\""},
        {{"place-release", "--check-only", "--output", "S.exe", "--key", "pkcs11:object=k", "--pin-file", "p"},
         "\"--pkcs11-module\""},
        {{"place-release", "--check-only", "--output", "S.exe", "--pkcs11-module", "m.so", "--pin-file", "p"},
         "\"--key\""},
        {{"place-release", "--check-only", "--output", "S.exe", "--pkcs11-module", "m.so", "--key", "k"},
         "\"--pin-file\""},
        {{"place-release", "--check-only", "--output", "S.exe", "--pkcs12", "v.pfx", "--certificate", "c.pem",
          "--pin-file", "p"},
         "\"--pkcs12\""},
        {{"place-release", "--finish", "--output", "S.exe", "--pkcs12", "v.pfx", "--pin-file", "p"}, "\"--pkcs12\""},
        {{"place-release", "--check-only", "--output", "S.exe", "--pkcs12", "v.pfx", "--pin", "1234"}, "\"--pin\""},
        // Subjects are quoted so that any argument prints as one line.
        {{"--in\nput"}, "\"--in\\x0Aput\""},
    };
    for (const Row& row : rows) {
        const auto command = parse_arguments(row.arguments);
        // The message dereferences the command, which is valid because gtest evaluates it only
        // when the assertion fails, that is, when a command was read. Past this line the result
        // holds an error, which the next line reads.
        ASSERT_FALSE(command) << row.name() << " read as " << describe(*command);
        const std::string& refusal = command.error().text();
        // The closing quote and the colon pin the subject's end: the expected "--json" doesn't
        // match a refusal that names "--json=yes". The explanation after the colon is left free,
        // so rewording a message doesn't break the table.
        EXPECT_TRUE(refusal.starts_with(row.expected + ": ")) << row.name() << ": " << refusal;

        // The same arguments go to the real executable, copied into owned strings because the rows
        // hold only views. This ties the process's output and exit status to what the parser said
        // in this very iteration.
        const auto run = testing::run_pack_tool(std::vector<std::string>(row.arguments.begin(), row.arguments.end()));
        EXPECT_EQ(run.exit_status, 2) << row.name();
        const std::string first_line = "vellumary-pack: " + refusal + "\n";
        EXPECT_TRUE(run.standard_error.starts_with(first_line)) << row.name() << ": " << run.standard_error;
        // Two newlines mean two lines, the refusal and the hint. This is also what checks the
        // quoting: had the argument "--in\nput" been printed raw instead of with \x0A, its own
        // newline would raise the count to 3.
        EXPECT_EQ(std::ranges::count(run.standard_error, '\n'), 2) << row.name() << ": " << run.standard_error;
        EXPECT_EQ(run.standard_output, "") << row.name();
    }
}

TEST(PackCommandLine, HelpPrintsTheWholeUsageOrTheCommandsOwnPart)
{
    // The full help is both usage texts with a blank joint of one newline between them. The
    // comparisons below are exact, so a change to how the tool joins them must be made here too.
    const std::string whole = std::string(messages::usage) + "\n" + std::string(messages::place_release_usage);
    // The empty string stands for the command line without a command name, the form that packs. It
    // is never passed on as an argument: the code below adds the name only when there is one.
    const std::vector<std::string> commands{"",     "inspect", "verify",        "list-input",
                                            "diff", "check",   "verify-folder", "place-release"};
    for (const std::string& command : commands) {
        // The usage names every command it serves; place-release has a part of its own.
        const std::string& wanted = command == "place-release" ? std::string(messages::place_release_usage) : whole;
        if (!command.empty()) {
            // The space after the name matters: without it, "vellumary-pack verify" would also be
            // found in the usage line of verify-folder, and a missing entry for verify would go
            // unnoticed. The empty name is skipped, as it would search for two spaces in a row.
            EXPECT_NE(wanted.find("vellumary-pack " + command + " "), std::string_view::npos) << command;
        }
        // The third form puts --help between a stray word and an unknown option, so help must win
        // over errors on either side of it.
        std::vector<std::vector<std::string>> asked{{"--help"}, {"-h"}, {"x", "--help", "--bogus"}};
        // Taken by value, since the command's name is inserted in front of the arguments below.
        for (std::vector<std::string> arguments : asked) {
            if (!command.empty())
                arguments.insert(arguments.begin(), command);
            const auto run = testing::run_pack_tool(arguments);
            // The last argument tells the three forms apart in a failure message: "--help", "-h"
            // or "--bogus".
            EXPECT_EQ(run.exit_status, 0) << command << " " << arguments.back();
            EXPECT_EQ(run.standard_output, wanted) << command << " " << arguments.back();
            EXPECT_EQ(run.standard_error, "") << command << " " << arguments.back();
        }
        auto arguments = command.empty() ? std::vector<std::string>{} : std::vector<std::string>{command};
        arguments.push_back("--version");
        const auto version = testing::run_pack_tool(arguments);
        EXPECT_EQ(version.exit_status, 0) << command;
        // The version macro expands to a string literal that is joined with its neighbours at
        // compile time, so this test and the tool must be built with the same value.
        EXPECT_EQ(version.standard_output, "vellumary-pack " VELLUMARY_PACK_VERSION "\n") << command;
    }

    // Nothing asked is a mistake: the same usage, on standard error.
    const auto nothing = testing::run_pack_tool({});
    EXPECT_EQ(nothing.exit_status, 2);
    EXPECT_EQ(nothing.standard_error, whole);
    EXPECT_EQ(nothing.standard_output, "");
}

TEST(PackCommandLine, PackOptionsAreReadOrRefused)
{
    // Hides the Row of the enclosing namespace inside this test. It carries a name of its own, and
    // its refusal already includes the colon and space that the other table's loop adds.
    struct Row {
        std::string name;
        std::vector<std::string_view> arguments;
        std::string_view refusal;  // the argument named, as the failure starts; empty: accepted
    };
    // A complete, valid command line of eight arguments. Rows that extend it differ from an
    // accepted form by the addition alone, so a refusal must come from that addition.
    const std::vector<std::string_view> required{"--input",   "in",  "--out-source", "p.cpp",
                                                 "--out-asm", "p.S", "--out-stream", "p.xz"};
    // Copies the required options and puts the extra ones last. The position counts:
    // with({"--order"}) makes nine arguments that end in "--order", so nothing follows to serve as
    // its value, and with({"--input", "other"}) makes the second --input the repeated one.
    auto with = [&](std::vector<std::string_view> extra) {
        std::vector<std::string_view> all = required;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    const Row rows[] = {
        {"all required options", required, ""},
        {"missing output", {"--input", "in", "--out-source", "p.cpp", "--out-asm", "p.S"}, "\"--out-stream\": "},
        {"unknown option", with({"--verbose"}), "\"--verbose\": "},
        {"repeated option", with({"--input", "other"}), "\"--input\": "},
        {"option without value at the end", with({"--order"}), "\"--order\": "},
        {"empty value", with({"--function="}), "\"--function\": "},
        {"function not an identifier", with({"--function", "my-package"}), "\"my-package\": "},
        {"function a keyword", with({"--function", "class"}), "\"class\": "},
        {"function an alternative token", with({"--function=and_eq"}), "\"and_eq\": "},
        {"record option without value", with({"--out-record"}), "\"--out-record\": "},
        {"inspect without an image", {"inspect"}, "\"inspect\": "},
        {"inspect with an unknown option", {"inspect", "a.exe", "--xml"}, "\"--xml\": "},
        {"verify of two images", {"verify", "a.exe", "b.exe"}, "\"b.exe\": "},
        {"verify has no JSON form", {"verify", "a.exe", "--json"}, "\"--json\": "},
        {"list-input without output", {"list-input", "--input", "in"}, "\"--out\": "},
        {"list-input takes no function",
         {"list-input", "--input", "in", "--out", "l", "--function", "f"},
         "\"--function\": "},
    };
    for (const Row& row : rows) {
        const auto command = parse_arguments(row.arguments);
        // The kind of check follows the row: the accepting branch reads nothing from the result
        // and can use EXPECT, while the refusing branch reads error() and first has to ASSERT that
        // there is one.
        if (row.refusal.empty()) {
            EXPECT_THAT(command, Succeeded()) << row.name;
        } else {
            ASSERT_FALSE(command) << row.name;
            EXPECT_TRUE(command.error().text().starts_with(row.refusal)) << row.name << ": " << command.error().text();
        }
    }

    // Mixes "--order=list.txt" with "--function second" to show that both spellings work within
    // one command line.
    const std::vector<std::string_view> optional{"--input",          "in",         "--out-source", "p.cpp",
                                                 "--out-asm",        "p.S",        "--out-stream", "p.xz",
                                                 "--order=list.txt", "--function", "second"};
    const auto command = parse_arguments(optional);
    ASSERT_THAT(command, Succeeded());
    // Refers into the result above, which must stay alive while pack is used. std::get throws if
    // another kind of command was read, which gtest reports as a failure.
    const auto& pack = std::get<PackCommand>(*command).options;
    EXPECT_EQ(pack.order_list, fs::path("list.txt"));
    EXPECT_EQ(pack.function, "second");
    // The parsed result is a temporary that lives until the end of the whole expression, long
    // enough to read one field from it. It is dereferenced unchecked, relying on the required
    // options being accepted, as the table's first row expects.
    EXPECT_EQ(std::get<PackCommand>(*parse_arguments(required)).options.function, "embedded_package");
    EXPECT_FALSE(std::get<PackCommand>(*parse_arguments(required)).options.out_record);
    // Warnings are on unless --no-warnings is given. The default and the switch are both checked
    // here because describe() leaves the field out.
    EXPECT_TRUE(std::get<PackCommand>(*parse_arguments(required)).options.warnings);
    const auto quiet = parse_arguments(with({"--no-warnings"}));
    ASSERT_THAT(quiet, Succeeded());
    EXPECT_FALSE(std::get<PackCommand>(*quiet).options.warnings);

    const auto inspect = parse_arguments(std::vector<std::string_view>{"inspect", "--json", "setup.exe"});
    ASSERT_THAT(inspect, Succeeded());
    // Stops before the std::get calls below, which would throw on another kind of command.
    ASSERT_TRUE(std::holds_alternative<InspectCommand>(*inspect));
    // Compares with the enumerator itself, whereas the table of valid forms sees only the name
    // that describe() picks by position.
    EXPECT_EQ(std::get<InspectCommand>(*inspect).form, InspectForm::json);
    EXPECT_EQ(std::get<InspectCommand>(*inspect).image, fs::path("setup.exe"));
    const auto verify = parse_arguments(std::vector<std::string_view>{"verify", "setup.exe"});
    ASSERT_THAT(verify, Succeeded());
    EXPECT_TRUE(std::holds_alternative<VerifyCommand>(*verify));
    // Without --version these arguments would be refused, since "--input in" alone lacks
    // --out-source; the request for the version is answered before that is held against them.
    const auto version = parse_arguments(std::vector<std::string_view>{"--input", "in", "--version"});
    ASSERT_THAT(version, Succeeded());
    EXPECT_TRUE(std::holds_alternative<VersionCommand>(*version));
}

TEST(PackCommandLine, NoArgumentsPrintTheUsage)
{
    const auto result = testing::run_pack_tool({});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.standard_error.find("usage: vellumary-pack"), std::string::npos) << result.standard_error;
    // An empty command line must get the usage and not be taken for a pack command whose options
    // are missing, so no complaint about a required option may appear.
    EXPECT_EQ(result.standard_error.find("is required"), std::string::npos) << result.standard_error;
}

}  // namespace
}  // namespace vellumary::pack
