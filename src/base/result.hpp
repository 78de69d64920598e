#pragma once

// The result type of every fallible operation, on Windows and on the build
// machine alike: a value or a failure whose one text is the whole of what the
// person at the other end is told.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vellumary {

// A failure: the whole of what the person at the other end is told, as one
// UTF-8 text. Made where the failure happens and passed up unchanged. Both
// programs use it: the build step under this name, the bootstrapper under
// BootstrapError below.
class Failure {
public:
    explicit Failure(std::string text) : text_(std::move(text)) {}
    explicit Failure(std::string_view text) : text_(text) {}
    explicit Failure(const char* text) : text_(text) {}

    [[nodiscard]] const std::string& text() const noexcept { return text_; }

private:
    std::string text_;
};

// The bootstrapper's name for a failure: the text its report shows the user.
using BootstrapError = Failure;

template <class T = void>
using Result = std::expected<T, Failure>;

[[nodiscard]] inline std::unexpected<Failure> fail(std::string_view text)
{
    return std::unexpected(Failure(text));
}

[[nodiscard]] inline std::unexpected<Failure> fail(const char* text)
{
    return std::unexpected(Failure(text));
}

[[nodiscard]] inline std::unexpected<Failure> fail(std::string&& text)
{
    return std::unexpected(Failure(std::move(text)));
}

}  // namespace vellumary

// Propagates the failure of an expression returning a std::expected, or yields
// its value. g++ 12's std::expected has no and_then, hence a statement
// expression (a GNU extension the build turns on).
#define VELLUMARY_TRY(expr)                                                   \
    ({                                                                        \
        auto&& vellumary_try_result_ = (expr);                                \
        if (!vellumary_try_result_)                                           \
            return std::unexpected(std::move(vellumary_try_result_.error())); \
        std::move(*vellumary_try_result_);                                    \
    })

// Propagates the failure of an expression returning a std::expected<void, E>.
#define VELLUMARY_CHECK(expr)                                                   \
    do {                                                                        \
        auto&& vellumary_check_result_ = (expr);                                \
        if (!vellumary_check_result_)                                           \
            return std::unexpected(std::move(vellumary_check_result_.error())); \
    } while (false)
