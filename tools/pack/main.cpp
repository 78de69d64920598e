// vellumary-pack: the build step that turns a package folder into the
// package the bootstrapper embeds, and reads a built bootstrapper's package
// back. All logic is in the library: the command line in command_line.hpp,
// what each command does in actions.hpp, packing in pack.hpp; a release
// maintainer's diff and check in maintainer_commands.hpp.

#include "pack/cli/actions.hpp"
#include "pack/cli/command_line.hpp"
#include "pack/cli/maintainer_commands.hpp"
#include "pack/release/place_release_command.hpp"

#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    namespace pack = vellumary::pack;
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (const auto status = pack::run_maintainer_command(arguments))
        return *status;
    if (const auto status = pack::run_place_release_command(arguments))
        return *status;
    const auto command = pack::parse_arguments(arguments);
    if (!command)
        return pack::refuse_command_line(command.error());
    return pack::run_command(*command);
}
