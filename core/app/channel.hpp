#pragma once
// A control connection split into three handles on duplicates of one socket,
// for long conversations (invites): one thread reads, any thread may send a
// whole line through the locked writer, and the closer wakes a blocked reader.

#include <memory>
#include <string>
#include <string_view>

#include "core/base/expected.hpp"
#include "core/base/io_error.hpp"
#include "core/base/owned_fd.hpp"
#include "core/base/sync.hpp"
#include "core/base/clock.hpp"
#include "core/control/control_connection.hpp"

namespace corvanta::app {

// Reads reply lines; the socket's read time-out set at connect bounds each read.
struct ChannelReader {
  control::LineConnection line;
};

class LockedWriter {
 public:
  explicit LockedWriter(OwnedFd socket) : line_(control::LineConnection(std::move(socket), control::kControlLineLimits)) {}

  // Each takes the mutex for its own duration.
  IoResult<size_t> write(std::string_view bytes);
  IoResult<void> flush();
  // Writes every byte of `line` and a line feed under one hold of the mutex,
  // so lines of different threads never interleave.
  control::LineResult<> write_line(std::string_view line);

 private:
  Mutex<control::LineConnection> line_;
};

class ChannelCloser {
 public:
  explicit ChannelCloser(OwnedFd socket) : socket_(std::move(socket)) {}
  // Shuts the socket down both ways, ignoring errors.
  void close() const;

 private:
  OwnedFd socket_;
};

struct ControlChannel {
  ChannelReader reader;
  std::shared_ptr<LockedWriter> writer;
  std::shared_ptr<ChannelCloser> closer;
};

// Fails with Io("split control channel: <text>") when a duplicate cannot be made.
Expected<ControlChannel, control::ControlError> split_control_channel(OwnedFd socket);

Expected<std::string, control::ControlError> read_channel_line(ChannelReader& reader);
Expected<void, control::ControlError> channel_send(LockedWriter& writer, const control::ControlRequest& request);
Expected<void, control::ControlError> channel_hello(ControlChannel& channel);

// Connects to an instance's control socket and hands the connection back split,
// before anything is sent on it.
class EndpointProbe {
 public:
  virtual ~EndpointProbe() = default;
  virtual Expected<ControlChannel, control::ControlError> probe_control_endpoint(std::string_view instance,
                                                                                       Clock::Duration budget) = 0;
};

}  // namespace corvanta::app
