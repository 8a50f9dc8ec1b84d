/*
 * Splits a connected control socket into a reader, a locked writer and a closer, and sends and
 * reads protocol lines over them. Each part owns its own descriptor, but all three refer to the
 * same connection, so a shutdown through the closer reaches the other two. Socket and line errors
 * are turned into ControlError by the channel functions.
 */
#include "core/app/channel.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

#include "core/base/error.hpp"

namespace corvanta::app {

using control::ControlError;

namespace {

// The copy is made close-on-exec in one step, so a program started by another thread at that
// moment cannot inherit it and hold the connection open.
IoResult<OwnedFd> duplicate(int socket) {
  OwnedFd copy(::fcntl(socket, F_DUPFD_CLOEXEC, 0));
  if (!copy) return io_last();
  return copy;
}

}  // namespace

IoResult<size_t> LockedWriter::write(std::string_view bytes) {
  auto line = line_.lock("control channel writer");
  // MSG_NOSIGNAL makes a vanished peer an error return instead of a SIGPIPE that would end the
  // process. The count may be smaller than the input; the rest is left to the caller.
  ssize_t written = ::send(line->fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (written < 0) return io_last();
  return static_cast<size_t>(written);
}

IoResult<void> LockedWriter::flush() {
  // Writes go straight to the socket; taking the mutex orders the flush after
  // any write in progress.
  auto line = line_.lock("control channel writer");
  return {};
}

control::LineResult<> LockedWriter::write_line(std::string_view text) {
  auto line = line_.lock("control channel writer");
  return line->write_line(text);
}

// Closing this descriptor alone would leave the duplicates connected; shutdown acts on the
// connection itself, so a read blocked in another thread returns.
void ChannelCloser::close() const { ::shutdown(socket_.get(), SHUT_RDWR); }

Expected<ControlChannel, ControlError> split_control_channel(OwnedFd socket) {
  auto split_failed = [](const IoError& error) {
    return std::unexpected(ControlError::io("split control channel: " + error.text()));
  };
  // Both duplicates are made before the socket is moved into the reader. On failure, the
  // descriptors owned so far are closed on return, including the one passed in.
  auto writer = duplicate(socket.get());
  if (!writer) return split_failed(writer.error());
  auto closer = duplicate(socket.get());
  if (!closer) return split_failed(closer.error());
  return ControlChannel{ChannelReader{control::LineConnection(std::move(socket), control::kControlLineLimits)},
                        std::make_shared<LockedWriter>(std::move(*writer)),
                        std::make_shared<ChannelCloser>(std::move(*closer))};
}

Expected<std::string, ControlError> read_channel_line(ChannelReader& reader) {
  auto line = reader.line.read_line();
  if (!line) return std::unexpected(control::control_line_error(line.error(), "read"));
  return control::reply_text(std::move(*line));
}

Expected<void, ControlError> channel_send(LockedWriter& writer, const control::ControlRequest& request) {
  auto written = writer.write_line(control::encode_control_request(request));
  // This kind gets a fixed text of its own; the other kinds go through control_line_error below.
  if (!written && written.error().kind == control::LineError::Kind::NothingWritten) {
    return std::unexpected(ControlError::io("write: failed to write whole buffer"));
  }
  if (!written) return std::unexpected(control::control_line_error(written.error(), "write"));
  return {};
}

Expected<void, ControlError> channel_hello(ControlChannel& channel) {
  auto written = channel.writer->write_line(control::encode_control_request(control::request::Hello{}));
  if (!written) return std::unexpected(control::control_line_error(written.error(), "write"));
  // Reads on the calling thread, so no other thread may be reading yet; a failed read returns its
  // error from here.
  std::string reply = TRY(read_channel_line(channel.reader));
  return control::check_hello_line(reply);
}

}  // namespace corvanta::app
