#include "pack/cli/actions.hpp"

#include "pack/cli/maintainer_commands.hpp"
#include "pack/common/messages.hpp"
#include "pack/image/bootstrapper_image.hpp"
#include "pack/image/verify.hpp"
#include "pack/input/input_listing.hpp"
#include "pack/packing/pack.hpp"
#include "pack/record/package_record.hpp"

#include <cstdio>
#include <string>
#include <string_view>

namespace vellumary::pack {
namespace {

void print_line(std::FILE* stream, std::string_view text)
{
    std::fprintf(stream, "vellumary-pack: %.*s\n", static_cast<int>(text.size()), text.data());
}

void print(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

int refused(const Failure& failure)
{
    print_line(stderr, failure.text());
    return exit_refused;
}

int list_input(const PackCommand& command)
{
    if (const auto done = update_input_listing(command.options.input, command.options.order_list, command.out_listing);
        !done)
        return refused(done.error());
    return 0;
}

int inspect(const PackCommand& command)
{
    const auto image = BootstrapperImage::read(command.image);
    if (!image)
        return refused(image.error());
    const PackageRecord record = record_of(image->package(), image->tool_version());
    print(command.json ? record_json(record) : record_text(record));
    return 0;
}

int verify(const PackCommand& command)
{
    const auto image = BootstrapperImage::read(command.image);
    if (!image)
        return refused(image.error());
    if (const auto proven = verify_package(image->package(), command.image.native()); !proven)
        return refused(proven.error());
    print_line(stdout, std::string(messages::verified) + "package " + std::string(image->package().package_id) + ", " +
                           std::to_string(image->package().manifest.size()) + " entries, " +
                           std::to_string(image->package().payload_size) + " bytes");
    return 0;
}

int pack(const PackOptions& options)
{
    const auto warnings = run_pack(options, [](std::string_view line) {
        print_line(stderr, line);
        std::fflush(stderr);
    });
    if (!warnings)
        return refused(warnings.error());
    for (const std::string& warning : *warnings)
        print_line(stderr, warning);
    return 0;
}

}  // namespace

int run_command(const PackCommand& command)
{
    switch (command.action) {
    case PackAction::show_usage:
        print(usage_text());
        print(maintainer_usage());
        return 0;
    case PackAction::show_version: print(version_text()); return 0;
    case PackAction::list_input: return list_input(command);
    case PackAction::inspect: return inspect(command);
    case PackAction::verify: return verify(command);
    case PackAction::pack: break;
    }
    return pack(command.options);
}

int refuse_command_line(const Failure& failure)
{
    print_line(stderr, failure.text());
    std::fprintf(stderr, "%s\n", std::string(messages::usage_hint).c_str());
    return exit_usage;
}

}  // namespace vellumary::pack
