#pragma once
// The one error of system calls and I/O: an operating-system error number, a
// message of our own, or both. The number keeps its class (EACCES for
// "permission denied" checks) so callers can tell failures apart without
// parsing text; the text is ours, or the system's "<description> (os error N)".

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.hpp"

namespace corvanta {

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
using IoResult = std::expected<T, IoError>;

inline std::unexpected<IoError> io_fail(IoError error) { return std::unexpected(std::move(error)); }
inline std::unexpected<IoError> io_last() { return std::unexpected(IoError::last()); }

// Writes the whole buffer, retrying on EINTR and short writes.
IoResult<void> write_all(int fd, std::string_view bytes);

}  // namespace corvanta
