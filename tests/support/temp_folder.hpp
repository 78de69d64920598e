#pragma once

// The tests' temporary folder, one type on both machines. Where it lives is
// each machine's own (tests/host/test_support.cpp, tests/windows/support.cpp):
// the host takes the system's temporary folder, Windows the build tree's
// scratch area on C:, since the caches refuse Wine's Z:, a link to /.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace vellumary::testing {

// A fresh, empty folder whose name starts with `name`, removed with
// everything in it when the object goes.
class TempFolder {
public:
    explicit TempFolder(std::string_view name = "test");
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

}  // namespace vellumary::testing
