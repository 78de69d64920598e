#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vellumary::pack {

// Lines that tell a person waiting how far a long step is: the first once
// the step has taken one interval, then one each interval more, each with the
// share done. A short step prints nothing. Lines, not a redrawn line, so a CI
// log shows them as a terminal does.
class ProgressLines {
public:
    using Clock = std::chrono::steady_clock;

    // what names the step ("compressing 55.1 MiB"); print receives each line
    // without its newline; now gives the time (a parameter for the tests).
    ProgressLines(std::string what, std::uint64_t total, std::chrono::milliseconds interval,
                  std::function<void(std::string_view)> print, std::function<Clock::time_point()> now = Clock::now);

    // done of total is finished.
    void update(std::uint64_t done);

private:
    std::string what_;
    std::uint64_t total_;
    std::chrono::milliseconds interval_;
    std::function<void(std::string_view)> print_;
    std::function<Clock::time_point()> now_;
    Clock::time_point next_;
};

// bytes as a person reads a size: "812 bytes", "3.4 MiB".
[[nodiscard]] std::string readable_size(std::uint64_t bytes);

}  // namespace vellumary::pack
