#pragma once

// How the tests of both machines look at a Result: a red test says why.

#include "base/result.hpp"

#include <gmock/gmock.h>

#include <ostream>
#include <string>

namespace vellumary {

// What GoogleTest prints for a Result; the matchers below add the text.
template <class T>
void PrintTo(const Result<T>& result, std::ostream* out)
{
    *out << (result ? "a value" : "a failure");
}

namespace testing {

// Matches a Result that holds a value; on a failure, prints its text.
MATCHER(Succeeded, "succeeds")
{
    if (!arg)
        *result_listener << "failed with: " << arg.error().text();
    return arg.has_value();
}

// Matches a Result that failed with a text holding every given piece.
MATCHER_P2(FailsMentioning, first, second, std::string("fails mentioning ") + first + " and " + second)
{
    if (arg) {
        *result_listener << "succeeded";
        return false;
    }
    *result_listener << "failed with: " << arg.error().text();
    const std::string& text = arg.error().text();
    return text.find(first) != std::string::npos && text.find(second) != std::string::npos;
}

}  // namespace testing
}  // namespace vellumary
