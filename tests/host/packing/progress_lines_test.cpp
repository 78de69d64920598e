// The progress lines of a long step: one an interval, none for a quick one.

#include "pack/packing/progress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumary::pack {
namespace {

TEST(ProgressLines, ALineEachIntervalOnlyWhenTheStepIsLong)
{
    using Clock = ProgressLines::Clock;
    Clock::time_point now{};
    std::vector<std::string> lines;
    const auto make = [&](std::uint64_t total) {
        return ProgressLines(
            "compressing 4.0 MiB", total, std::chrono::seconds(2),
            [&](std::string_view line) { lines.emplace_back(line); }, [&] { return now; });
    };
    ProgressLines progress = make(1000);
    const std::pair<int, std::uint64_t> steps[] = {
        {500, 100},    // before the first interval: nothing
        {1999, 200},   // still nothing
        {2000, 300},   // the first line
        {2500, 350},   // within the next interval: nothing
        {9000, 999},   // a long pause: one line, not one per missed interval
        {9100, 1000},  // done, but within the interval
        {11000, 1000},
    };
    for (const auto& [milliseconds, done] : steps) {
        now = Clock::time_point(std::chrono::milliseconds(milliseconds));
        progress.update(done);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"compressing 4.0 MiB: 30 %", "compressing 4.0 MiB: 99 %",
                                               "compressing 4.0 MiB: 100 %"}));

    // A step done within the first interval says nothing.
    lines.clear();
    now = Clock::time_point{};
    ProgressLines quick = make(10);
    now += std::chrono::milliseconds(1500);
    quick.update(10);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace vellumary::pack
