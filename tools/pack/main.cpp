// vellumary-pack: the build step that turns a package folder into the
// package the bootstrapper embeds, reads a built bootstrapper's package back
// and compares releases. All logic is in the library: the command line in
// cli/command_line.hpp, what each command does in cli/actions.hpp.

#include "pack/cli/actions.hpp"
#include "pack/cli/command_line.hpp"

#include <string_view>
#include <variant>
#include <vector>

int main(int argc, char** argv)
{
    namespace pack = vellumary::pack;
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto command = pack::parse_arguments(arguments);
    if (!command)
        return pack::refuse_command_line(command.error());
    return std::visit([](const auto& asked) { return pack::run(asked); }, *command);
}
