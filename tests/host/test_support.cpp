#include "test_support.hpp"

#include <fcntl.h>
#include <lzma.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

extern char** environ;

namespace vellumary::testing {

TempFolder::TempFolder(std::string_view name)
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("vellumary-pack-" + std::string(name) + "-XXXXXX")).native();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    path_ = pattern;
}

}  // namespace vellumary::testing

namespace vellumary::pack::testing {

namespace fs = std::filesystem;

void write_file(const fs::path& location, std::string_view content)
{
    fs::create_directories(location.parent_path());
    std::ofstream out(location, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const fs::path& location)
{
    std::ifstream in(location, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::span<const std::byte> as_byte_span(std::string_view text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

std::string independent_sha256(std::span<const std::byte> bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0F];
    }
    return text;
}

std::string independent_sha256(std::string_view bytes)
{
    return independent_sha256(as_byte_span(bytes));
}

std::optional<DecodedStream> decode_single_stream(std::span<const std::byte> stream)
{
    lzma_stream decoder = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&decoder, 49'152u * 1024u, 0) != LZMA_OK)
        return std::nullopt;
    decoder.next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
    decoder.avail_in = stream.size();
    std::string payload;
    std::array<char, 1 << 16> chunk;
    lzma_ret code = LZMA_OK;
    do {
        decoder.next_out = reinterpret_cast<std::uint8_t*>(chunk.data());
        decoder.avail_out = chunk.size();
        // LZMA_RUN, then LZMA_FINISH once the input is all given: with the
        // stream decoder's defaults it stops at the first footer either way.
        code = lzma_code(&decoder, decoder.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
        payload.append(chunk.data(), chunk.size() - decoder.avail_out);
    } while (code == LZMA_OK);
    const std::size_t left = decoder.avail_in;
    lzma_end(&decoder);
    if (code != LZMA_STREAM_END)
        return std::nullopt;
    return DecodedStream{std::move(payload), left};
}

CommandResult run_command(const std::string& program, const std::vector<std::string>& arguments)
{
    char out_name[] = "/tmp/vellumary-pack-out-XXXXXX";
    char err_name[] = "/tmp/vellumary-pack-err-XXXXXX";
    const int out_fd = ::mkstemp(out_name);
    const int err_fd = ::mkstemp(err_name);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    CommandResult result{-1, {}, {}};
    pid_t child = 0;
    if (posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status))
            result.exit_status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_fd);
    ::close(err_fd);
    result.standard_output = read_file(out_name);
    result.standard_error = read_file(err_name);
    ::unlink(out_name);
    ::unlink(err_name);
    return result;
}

CommandResult run_pack_tool(const std::vector<std::string>& arguments)
{
    return run_command(VELLUMARY_PACK_TOOL, arguments);
}

std::optional<fs::path> find_program(std::string_view name)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return std::nullopt;
    std::string_view folders(path);
    while (!folders.empty()) {
        const std::size_t colon = folders.find(':');
        const fs::path candidate = fs::path(folders.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        folders.remove_prefix(colon == std::string_view::npos ? folders.size() : colon + 1);
    }
    return std::nullopt;
}

}  // namespace vellumary::pack::testing
