// vellumary-pack: the build step that turns a package folder into the
// package the bootstrapper embeds, and reads a built bootstrapper's package
// back. All logic is in the library; see pack.hpp.

#include "pack/bootstrapper_image.hpp"
#include "pack/input_listing.hpp"
#include "pack/maintainer_commands.hpp"
#include "pack/messages.hpp"
#include "pack/pack.hpp"
#include "pack/package_record.hpp"
#include "pack/verify.hpp"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace pack = vellumary::pack;

constexpr int exit_refused = 1;
constexpr int exit_usage = 2;

void print_line(std::FILE* stream, std::string_view text)
{
    std::fprintf(stream, "vellumary-pack: %.*s\n", static_cast<int>(text.size()), text.data());
}

void print(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

int refused(const vellumary::BootstrapError& error)
{
    print_line(stderr, error.text());
    return exit_refused;
}

int run(const pack::PackCommand& command)
{
    switch (command.action) {
    case pack::PackAction::show_usage:
        print(pack::usage_text());
        print(pack::maintainer_usage());
        return 0;
    case pack::PackAction::show_version: print(pack::version_text()); return 0;
    case pack::PackAction::list_input:
        if (const auto done =
                pack::update_input_listing(command.options.input, command.options.order_list, command.out_listing);
            !done)
            return refused(done.error());
        return 0;
    case pack::PackAction::inspect: {
        const auto image = pack::BootstrapperImage::read(command.image);
        if (!image)
            return refused(image.error());
        const pack::PackageRecord record = pack::record_of(image->package(), image->tool_version());
        print(command.json ? pack::record_json(record) : pack::record_text(record));
        return 0;
    }
    case pack::PackAction::verify: {
        const auto image = pack::BootstrapperImage::read(command.image);
        if (!image)
            return refused(image.error());
        if (const auto proven = pack::verify_package(image->package(), command.image.native()); !proven)
            return refused(proven.error());
        print_line(stdout, std::string(pack::messages::verified) + "package " +
                               std::string(image->package().package_id) + ", " +
                               std::to_string(image->package().manifest.size()) + " entries, " +
                               std::to_string(image->package().payload_size) + " bytes");
        return 0;
    }
    case pack::PackAction::pack: break;
    }
    const auto warnings = pack::run_pack(command.options, [](std::string_view line) {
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

int main(int argc, char** argv)
{
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (arguments.empty()) {
        std::fprintf(stderr, "%s", std::string(pack::usage_text()).c_str());
        return exit_usage;
    }
    if (const auto status = pack::run_maintainer_command(arguments))
        return *status;
    const auto command = pack::parse_arguments(arguments);
    if (!command) {
        print_line(stderr, command.error().text());
        std::fprintf(stderr, "%s\n", std::string(pack::messages::usage_hint).c_str());
        return exit_usage;
    }
    return run(*command);
}
