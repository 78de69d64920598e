/*
 * Turns frequent update calls into at most one line per interval, using a moving deadline, and
 * formats byte counts.
 */
#include "pack/packing/progress.hpp"

#include "pack/common/counted.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace vellumary::pack {

// next_ is declared after now_ and interval_, so both are set when it is computed.
ProgressLines::ProgressLines(std::string what, std::uint64_t total, std::chrono::milliseconds interval,
                             std::function<void(std::string_view)> print, std::function<Clock::time_point()> now)
    : what_(std::move(what)),
      total_(total),
      interval_(interval),
      print_(std::move(print)),
      now_(std::move(now)),
      next_(now_() + interval_)
{
}

void ProgressLines::update(std::uint64_t done)
{
    const Clock::time_point time = now_();
    if (time < next_ || total_ == 0)
        return;
    // Whole per cent, rounded down, so 100 % only once it is done.
    const std::uint64_t share = std::min(done, total_) * 100 / total_;
    print_(what_ + ": " + std::to_string(share) + " %");
    // Skips missed intervals, so a late call prints once: with 3 s intervals and next_ at 3 s, a
    // call at 10 s moves it to 12 s. Needs a positive interval to end.
    while (next_ <= time)
        next_ += interval_;
}

std::string readable_size(std::uint64_t bytes)
{
    if (bytes < 1024 * 1024)
        return counted(bytes, "byte", "bytes");
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

}  // namespace vellumary::pack
