#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vellumary {

// A failure of the run: the whole of what the user is told, as one UTF-8 text.
// Made where the failure happens and passed up unchanged.
class BootstrapError {
public:
    explicit BootstrapError(std::string text) : text_(std::move(text)) {}
    explicit BootstrapError(std::string_view text) : text_(text) {}
    explicit BootstrapError(const char* text) : text_(text) {}

    [[nodiscard]] const std::string& text() const noexcept { return text_; }

private:
    std::string text_;
};

template <class T = void>
using Result = std::expected<T, BootstrapError>;

[[nodiscard]] inline std::unexpected<BootstrapError> fail(std::string_view text)
{
    return std::unexpected(BootstrapError(text));
}

[[nodiscard]] inline std::unexpected<BootstrapError> fail(const char* text)
{
    return std::unexpected(BootstrapError(text));
}

[[nodiscard]] inline std::unexpected<BootstrapError> fail(std::string&& text)
{
    return std::unexpected(BootstrapError(std::move(text)));
}

// The system's description of a Windows error code, then " (os error N)".
[[nodiscard]] std::string os_error_text(std::int32_t code);

// os_error_text of a code, as a failure.
[[nodiscard]] inline std::unexpected<BootstrapError> fail_os(std::uint32_t code)
{
    return fail(os_error_text(static_cast<std::int32_t>(code)));
}

}  // namespace vellumary

// Propagates the failure of an expression returning Result<T>, or yields its value.
#define VELLUMARY_TRY(expr)                                                  \
    ({                                                                       \
        auto&& vellumary_try_result_ = (expr);                               \
        if (!vellumary_try_result_)                                          \
            return std::unexpected(std::move(vellumary_try_result_.error())); \
        std::move(*vellumary_try_result_);                                   \
    })

// Propagates the failure of an expression returning Result<void>.
#define VELLUMARY_CHECK(expr)                                                \
    do {                                                                     \
        auto&& vellumary_check_result_ = (expr);                             \
        if (!vellumary_check_result_)                                        \
            return std::unexpected(std::move(vellumary_check_result_.error())); \
    } while (false)
