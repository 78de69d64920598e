#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vellumary::pack {

// A failure of the build step: one line for the person running the build,
// naming the file or option at fault. Made where the failure happens and
// passed up unchanged.
struct PackError {
    std::string text;
};

template <class T = void>
using PackResult = std::expected<T, PackError>;

[[nodiscard]] inline std::unexpected<PackError> pack_failure(std::string text)
{
    return std::unexpected(PackError{std::move(text)});
}

// A refusal naming what is at fault: the subject in quotes (escaped so that
// any name prints as one line), a colon, then the problem.
[[nodiscard]] std::unexpected<PackError> refusal(std::string_view subject, std::string_view problem);

}  // namespace vellumary::pack

// Propagates the failure of an expression returning PackResult<T>, or yields its value.
#define PACK_TRY(expr)                                                    \
    ({                                                                    \
        auto&& pack_try_result_ = (expr);                                 \
        if (!pack_try_result_)                                            \
            return std::unexpected(std::move(pack_try_result_.error()));  \
        std::move(*pack_try_result_);                                     \
    })

// Propagates the failure of an expression returning PackResult<void>.
#define PACK_CHECK(expr)                                                  \
    do {                                                                  \
        auto&& pack_check_result_ = (expr);                               \
        if (!pack_check_result_)                                          \
            return std::unexpected(std::move(pack_check_result_.error())); \
    } while (false)
