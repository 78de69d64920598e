#include "pack/cli/actions.hpp"

#include "pack/common/counted.hpp"
#include "pack/common/messages.hpp"
#include "pack/image/bootstrapper_image.hpp"
#include "pack/image/signature.hpp"
#include "pack/image/verify.hpp"
#include "pack/input/checked_input.hpp"
#include "pack/input/input_listing.hpp"
#include "pack/packing/pack.hpp"
#include "pack/record/folder_check.hpp"
#include "pack/record/package_diff.hpp"
#include "pack/record/package_record.hpp"
#include "pack/record/release_summary.hpp"
#include "pack/release/place_release.hpp"
#include "pack/release/release_set.hpp"
#include "pack/release/signing.hpp"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumary::pack {
namespace {

// A line on the tool's own behalf. It ends at the first NUL: verify's
// line shows a package id as the image holds it, and a damaged image's can
// hold one.
void print_line(std::FILE* stream, std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    const std::string line = "vellumary-pack: " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stream);
}

void print(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

void print(std::string_view text)
{
    print(stdout, text);
}

int refused(const Failure& failure, int status = exit_refused)
{
    print_line(stderr, failure.text());
    return status;
}

std::string verified_text(const EmbeddedPackage& package)
{
    return "verified: package " + std::string(package.package_id) + ", " +
           counted(package.manifest.size(), "entry", "entries") + ", " + counted(package.payload_size, "byte", "bytes");
}

}  // namespace

int run(const PackCommand& command)
{
    const auto warnings = run_pack(command.options, [](std::string_view line) {
        print_line(stderr, line);
        std::fflush(stderr);
    });
    if (!warnings)
        return refused(warnings.error());
    for (const std::string& warning : *warnings)
        print_line(stderr, warning);
    return 0;
}

int run(const InspectCommand& command)
{
    const auto image = BootstrapperImage::read(command.image);
    if (!image)
        return refused(image.error());
    const PackageRecord record = record_of(image->package(), image->tool_version());
    switch (command.form) {
    case InspectForm::text: {
        // The record's text is what the build wrote; a signature came after
        // it, so it follows, read from the certificate table.
        const auto signature = read_image_signature(image->bytes(), command.image.native());
        if (!signature)
            return refused(signature.error());
        print(record_text(record));
        if (*signature)
            print(signature_text(**signature));
        break;
    }
    case InspectForm::json: print(record_json(record)); break;
    case InspectForm::summary: print(release_summary(record, command.image.native(), image->bytes().size())); break;
    }
    return 0;
}

int run(const VerifyCommand& command)
{
    const auto image = BootstrapperImage::read(command.image);
    if (!image)
        return refused(image.error());
    if (const auto proven = verify_package(image->package(), command.image.native()); !proven)
        return refused(proven.error());
    // A release as place-release leaves it: the files beside it are its own,
    // and no placing of it was left unfinished.
    if (const auto placed = check_placed_release(command.image, *image); !placed)
        return refused(placed.error());
    print_line(stdout, verified_text(image->package()));
    return 0;
}

int run(const ListInputCommand& command)
{
    if (const auto done = update_input_listing(command.input, command.order_list, command.out_listing); !done)
        return refused(done.error());
    return 0;
}

int run(const DiffCommand& command)
{
    // Both sides proven before anything is printed: a damaged image's
    // description can match its record exactly, and "the same" must not
    // vouch for bytes the bootstrapper would refuse.
    std::vector<PackageRecord> records;
    for (const std::string& file : {command.old_package, command.new_package}) {
        auto record = read_proven_package_record(file);
        if (!record)
            return refused(record.error(), exit_usage);
        records.push_back(std::move(*record));
    }
    const PackageDiff diff = diff_packages(records[0], records[1]);
    print(command.json ? diff_json(diff, command.old_package, command.new_package)
                       : diff_text(diff, command.old_package, command.new_package));
    return diff.same() ? 0 : exit_differ;
}

int run(const CheckCommand& command)
{
    // Every problem of the folder in one run, warnings too; the first
    // refusal closes the output, word for word as a run that stops at it.
    const InputReport report = examine_input(command.input, command.order_list);
    for (const std::string& line : report.lines())
        print_line(stderr, line);
    return report.refused() ? exit_refused : 0;
}

int run(const VerifyFolderCommand& command)
{
    // A damaged image's manifest may still match the folder: only a proven
    // package may call it the same.
    const auto record = read_proven_package_record(command.package);
    if (!record)
        return refused(record.error(), exit_usage);
    const auto check = check_folder(*record, command.folder);
    if (!check)
        return refused(check.error(), exit_usage);
    print(folder_check_text(*check));
    return check->same() ? 0 : exit_differ;
}

int run(const PlaceReleaseCommand& command)
{
    PlaceOptions options;
    options.replace_signed = command.replace_signed;
    options.say = [](std::string_view line) {
        print_line(stderr, line);
        std::fflush(stderr);
    };
    Result<> done;
    switch (command.mode) {
    case PlaceMode::check_only: done = check_release_output(command.output, command.replace_signed); break;
    case PlaceMode::finish: done = finish_release(command.output, options); break;
    case PlaceMode::place:
        done = command.signing ? place_signed_release(command.built, command.output, *command.signing, options)
                               : place_release(command.built, command.output, options);
        break;
    }
    if (!done)
        return refused(done.error());
    return 0;
}

int run(const HelpCommand& command)
{
    if (command.place_release) {
        print(messages::place_release_usage);
        return 0;
    }
    std::FILE* const stream = command.asked ? stdout : stderr;
    print(stream, messages::usage);
    print(stream, "\n");
    print(stream, messages::place_release_usage);
    return command.asked ? 0 : exit_usage;
}

int run(const VersionCommand&)
{
    print(version_text());
    return 0;
}

int refuse_command_line(const Failure& failure)
{
    print_line(stderr, failure.text());
    print(stderr, "Try 'vellumary-pack --help' for more information.\n");
    return exit_usage;
}

}  // namespace vellumary::pack
