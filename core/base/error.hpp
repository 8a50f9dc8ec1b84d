#pragma once
// Errors are values: modules return Expected<T, E> (std::expected that must
// be looked at, core/base/expected.hpp) and propagate with TRY.
// System calls and I/O fail with the one IoError: an operating-system error
// number, a message of our own, or both. The number keeps its class (EACCES
// for "permission denied" checks) so callers can tell failures apart without
// parsing text; the text is ours, or the system's "<description> (os error N)".

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/expected.hpp"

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

struct IoError {
  int code = 0;         // errno value; 0 for failures without an OS class
  std::string message;  // our own text; empty means the OS text of `code`

  static IoError os(int code) { return IoError{code, {}}; }
  static IoError last() { return IoError{errno, {}}; }
  static IoError other(std::string message) { return IoError{0, std::move(message)}; }
  static IoError denied(std::string message) { return IoError{EACCES, std::move(message)}; }

  std::string text() const { return message.empty() ? os_error_text(code) : message; }
  bool not_found() const { return code == ENOENT && message.empty(); }
  friend bool operator==(const IoError&, const IoError&) = default;
};

template <typename T = void>
using IoResult = Expected<T, IoError>;

inline std::unexpected<IoError> io_fail(IoError error) { return std::unexpected(std::move(error)); }
inline std::unexpected<IoError> io_last() { return std::unexpected(IoError::last()); }

// Writes the whole buffer, retrying on EINTR and short writes.
IoResult<void> write_all(int fd, std::string_view bytes);

// Writes a program's own report to standard error. A failed write is dropped:
// standard error is where it would have been reported.
void write_stderr(std::string_view text);

// Prefixes a context to an error text: "read: <text>".
std::string with_context(std::string_view context, std::string_view text);

// Unexpected shorthand for errors held as plain text.
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace corvanta
