#pragma once

// The command line of vellumary-pack: one parser for every command, each
// read into a struct of its own. The first argument names the command;
// without one of the command words the arguments are packing's options.
// Parsing reads the arguments only; nothing here touches a file.

#include "pack/common/pack_error.hpp"
#include "pack/packing/pack.hpp"
#include "pack/release/place_release.hpp"
#include "pack/release/signing.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vellumary::pack {

// --input DIR [--order LISTFILE] [--function NAME] --out-source OUT.cpp
// --out-asm OUT.S --out-stream OUT.xz [--out-record OUT.json] [--no-warnings]
struct PackCommand {
    PackOptions options;
};

// What inspect prints of the image.
enum class InspectForm {
    text,     // every value and entry, for a person
    json,     // --json: the record, as packing writes it
    summary,  // --summary: the release's summary, for a person
};

// inspect IMAGE [--json | --summary]
struct InspectCommand {
    std::filesystem::path image;
    InspectForm form = InspectForm::text;
};

// verify IMAGE
struct VerifyCommand {
    std::filesystem::path image;
};

// list-input --input DIR [--order LISTFILE] --out LISTING
struct ListInputCommand {
    std::filesystem::path input;
    std::optional<std::filesystem::path> order_list;
    std::filesystem::path out_listing;
};

// diff OLD NEW [--json]. The names as given, since the output shows them so.
struct DiffCommand {
    std::string old_package;
    std::string new_package;
    bool json = false;
};

// check --input DIR [--order LISTFILE]
struct CheckCommand {
    std::filesystem::path input;
    std::optional<std::filesystem::path> order_list;
};

// verify-folder PACKAGE DIR
struct VerifyFolderCommand {
    std::filesystem::path package;
    std::filesystem::path folder;
};

// What place-release does.
enum class PlaceMode {
    place,       // the built files to the output, as one set
    check_only,  // --check-only: the refusals of the output alone, before a build
    finish,      // --finish: finish an interrupted placing, nothing more
};

// place-release --image FILE --record FILE --debug FILE --output FILE [--replace-signed]
//               [--pkcs11-module MODULE --key URI [--certificate FILE] | --pkcs12 FILE
//                --pin-file FILE [--timestamp-url URL] [--ca-file FILE]]
// place-release --check-only --output FILE [--replace-signed]
// place-release --finish --output FILE
struct PlaceReleaseCommand {
    PlaceMode mode = PlaceMode::place;
    bool replace_signed = false;  // --replace-signed: a signed release at the output may go
    BuiltRelease built;           // with PlaceMode::place only
    // With PlaceMode::place only: the image is signed before it is placed.
    std::optional<SigningOptions> signing;
    std::filesystem::path output;
};

// --help (or -h) anywhere; also what no arguments at all ask, which is not
// a request for help but a mistake, so the usage goes to standard error.
struct HelpCommand {
    bool asked = true;
    bool place_release = false;  // asked of place-release, which has a part of its own
};

// --version anywhere.
struct VersionCommand {};

using Command = std::variant<PackCommand, InspectCommand, VerifyCommand, ListInputCommand, DiffCommand, CheckCommand,
                             VerifyFolderCommand, PlaceReleaseCommand, HelpCommand, VersionCommand>;

// The command of arguments (the program name excluded). --help and --version
// win wherever they stand, the first of them given. Refuses, as
// "<quoted subject>: <problem>": an unknown, repeated or value-less option,
// a missing required one, switches that exclude each other (and options a
// switch leaves unread), a function name
// that is not a C identifier or is a C++ keyword, and a command given the
// wrong number of files.
[[nodiscard]] Result<Command> parse_arguments(std::span<const std::string_view> arguments);

// The text of --version.
[[nodiscard]] std::string version_text();

}  // namespace vellumary::pack
