#pragma once
// Errors are values: modules return std::expected<T, E> and propagate with TRY.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

// On error, return it from the enclosing function; otherwise yield the value.
#define TRY(...)                                                      \
  ({                                                                  \
    auto&& corvanta_try_result_ = (__VA_ARGS__);                      \
    if (!corvanta_try_result_.has_value()) [[unlikely]]               \
      return ::std::unexpected(std::move(corvanta_try_result_).error()); \
    std::move(corvanta_try_result_).value();                          \
  })

namespace corvanta {

// The C library's description of an error number followed by " (os error N)".
std::string os_error_text(int code);

// Prefixes a context to an error text: "read: <text>".
std::string with_context(std::string_view context, std::string_view text);

// Unexpected shorthand for errors held as plain text.
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace corvanta
