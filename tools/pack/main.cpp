// vellumary-pack: the build step that turns a package folder into the
// package the bootstrapper embeds. All logic is in the library; see pack.hpp.

#include <cstdio>
#include <string_view>
#include <vector>

#include "pack/pack.hpp"

namespace {

constexpr int exit_refused = 1;
constexpr int exit_usage = 2;

void print_failure(const vellumary::pack::PackError& error)
{
    std::fprintf(stderr, "vellumary-pack: %s\n", error.text.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto command = vellumary::pack::parse_arguments(arguments);
    if (!command) {
        print_failure(command.error());
        return exit_usage;
    }
    if (command->show_usage) {
        const std::string_view usage = vellumary::pack::usage_text();
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return 0;
    }
    if (const auto done = vellumary::pack::run_pack(command->options); !done) {
        print_failure(done.error());
        return exit_refused;
    }
    return 0;
}
