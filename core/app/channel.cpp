#include "core/app/channel.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "core/base/error.hpp"

namespace corvanta::app {

using control::ControlError;

namespace {

IoResult<OwnedFd> duplicate(int socket) {
  OwnedFd copy(::fcntl(socket, F_DUPFD_CLOEXEC, 0));
  if (!copy) return io_last();
  return copy;
}

}  // namespace

IoResult<size_t> LockedWriter::write(std::string_view bytes) {
  auto socket = socket_.lock("control channel writer");
  ssize_t written = ::send(socket->get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (written < 0) return io_last();
  return static_cast<size_t>(written);
}

IoResult<void> LockedWriter::flush() {
  // Writes go straight to the socket; taking the mutex orders the flush after
  // any write in progress.
  auto socket = socket_.lock("control channel writer");
  return {};
}

IoResult<void> LockedWriter::write_line(std::string_view line) {
  auto socket = socket_.lock("control channel writer");
  while (!line.empty()) {
    ssize_t written = ::send(socket->get(), line.data(), line.size(), MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return io_last();
    }
    if (written == 0) return io_fail(IoError::other("failed to write whole buffer"));
    line.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

void ChannelCloser::close() const { ::shutdown(socket_.get(), SHUT_RDWR); }

std::expected<ControlChannel, ControlError> split_control_channel(OwnedFd socket) {
  auto split_failed = [](const IoError& error) {
    return std::unexpected(ControlError::io("split control channel: " + error.text()));
  };
  auto writer = duplicate(socket.get());
  if (!writer) return split_failed(writer.error());
  auto closer = duplicate(socket.get());
  if (!closer) return split_failed(closer.error());
  return ControlChannel{ChannelReader{std::move(socket), {}}, std::make_shared<LockedWriter>(std::move(*writer)),
                        std::make_shared<ChannelCloser>(std::move(*closer))};
}

std::expected<std::string, ControlError> read_channel_line(ChannelReader& reader) {
  std::array<char, control::kReplyChunkBytes> chunk;
  while (true) {
    if (auto line = reader.buffer.take_line()) return std::move(*line);
    ssize_t received = ::recv(reader.socket.get(), chunk.data(), chunk.size(), 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(control::control_io_error(IoError::last(), "read"));
    }
    if (received == 0) return std::unexpected(ControlError::connection_closed());
    TRY(reader.buffer.add_chunk(std::string_view(chunk.data(), static_cast<size_t>(received))));
  }
}

std::expected<void, ControlError> channel_send(LockedWriter& writer, const control::ControlRequest& request) {
  std::string line = control::encode_control_request(request);
  line += '\n';
  auto written = writer.write_line(line);
  if (written) written = writer.flush();
  if (!written) {
    const IoError& error = written.error();
    if (error.code == EAGAIN || error.code == EWOULDBLOCK || error.code == ETIMEDOUT) {
      return std::unexpected(ControlError::timed_out());
    }
    return std::unexpected(ControlError::io("write: " + error.text()));
  }
  return {};
}

std::expected<void, ControlError> channel_hello(ControlChannel& channel) {
  std::string line = control::encode_control_request(control::request::Hello{});
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    auto written = channel.writer->write(rest);
    if (!written) {
      if (written.error().code == EINTR) continue;
      return std::unexpected(control::control_io_error(written.error(), "write"));
    }
    if (*written == 0) return std::unexpected(ControlError::io("write: connection closed"));
    rest.remove_prefix(*written);
  }
  if (auto flushed = channel.writer->flush(); !flushed) {
    return std::unexpected(control::control_io_error(flushed.error(), "write"));
  }
  std::string reply = TRY(read_channel_line(channel.reader));
  return control::check_hello_line(reply);
}

}  // namespace corvanta::app
