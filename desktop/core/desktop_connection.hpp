#pragma once
// One desktop connection: its socket, the bytes read and not yet consumed
// (shared by the line phase and the record phase, so nothing read with the
// grant is lost), what the line phase learned and the record phase's sticky
// error.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "desktop/core/desktop_record.hpp"
#include "desktop/core/socket_handle.hpp"

namespace corvanta::desktop {

struct DesktopConnection {
  explicit DesktopConnection(std::shared_ptr<SocketHandle> socket) : socket(std::move(socket)) {}

  std::shared_ptr<SocketHandle> socket;
  Bytes buffer;
  size_t read_position = 0;
  std::optional<std::string> relay;  // the last relay an `info` line announced
  bool granted = false;
  std::optional<RecordReadError> record_error;

  size_t buffered() const { return buffer.size() - read_position; }
};

}  // namespace corvanta::desktop
