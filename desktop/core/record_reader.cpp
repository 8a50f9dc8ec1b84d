/*
 * Reads framed records, a kind and a length followed by the payload, from a connection's buffer
 * and socket. `read_desktop_record` calls `read_exact_cancellable` once for the header and once
 * for the payload. Both work on the connection's buffer and read position, so bytes read past one
 * record serve the next. Failures after the grant are stored in the connection and returned by
 * later calls, and `record_read_error_line` turns them into log text.
 */
#include "desktop/core/record_reader.hpp"

#include <algorithm>
#include <cstring>

namespace corvanta::desktop {
namespace {

constexpr size_t kReadBlock = 65536;

}  // namespace

Expected<void, RecordReadError> read_exact_cancellable(DesktopConnection& connection,
                                                       std::span<uint8_t> destination, bool header) {
  size_t filled = 0;
  // An empty destination skips the loop, so a record of length 0 completes without waiting for the
  // socket.
  while (filled < destination.size()) {
    size_t missing = destination.size() - filled;
    if (size_t buffered = connection.buffered(); buffered > 0) {
      size_t take = std::min(buffered, missing);
      std::memcpy(destination.data() + filled, connection.buffer.data() + connection.read_position, take);
      connection.read_position += take;
      filled += take;
      continue;
    }
    connection.buffer.clear();
    connection.read_position = 0;
    // A large payload is read straight into its place; what a block read
    // would have buffered beyond it is left in the socket for the next call.
    bool direct = missing >= kReadBlock;
    std::span<uint8_t> into;
    if (direct) {
      into = destination.subspan(filled);
    } else {
      connection.buffer.resize(kReadBlock);
      into = connection.buffer;
    }
    auto n = connection.socket->read_some(into);
    if (!n) {
      // The buffer was grown to a full block before the read, so it is emptied here lest its
      // filler pass for received bytes.
      connection.buffer.clear();
      return std::unexpected(record_error::Io{n.error().text()});
    }
    if (*n == 0) {
      connection.buffer.clear();
      // Only a header read that has not received a single byte ends between records. A payload
      // read has its header behind it, so its end is mid-record even with nothing filled.
      return std::unexpected(record_error::Eof{!header || filled > 0});
    }
    if (direct) {
      filled += *n;
    } else {
      // Trims the block to what arrived; the next pass copies from it.
      connection.buffer.resize(*n);
    }
  }
  return {};
}

Expected<DesktopRecord, RecordReadError> read_desktop_record(DesktopConnection& connection) {
  // Returned without `fail`, so the refusal is not stored and reading works once the grant comes.
  if (!connection.granted) return std::unexpected(record_error::NotGranted{});
  if (connection.record_error) return std::unexpected(*connection.record_error);
  auto fail = [&](RecordReadError error) {
    connection.record_error = error;
    return std::unexpected(std::move(error));
  };

  uint8_t header[kRecordHeaderSize];
  if (auto read = read_exact_cancellable(connection, header, true); !read) return fail(std::move(read.error()));
  WireReader fields(header);
  DesktopRecord record{.kind = *fields.u8()};
  uint32_t length = *fields.u32();
  uint32_t limit = record_size_limit(record.kind);
  // The payload is left unread, so the next bytes would not be a header. Storing the error keeps
  // later calls from parsing them as one.
  if (length > limit) return fail(record_error::Oversized{record.kind, length, limit});

  record.payload.resize(length);
  if (auto read = read_exact_cancellable(connection, record.payload, false); !read) {
    return fail(std::move(read.error()));
  }
  return record;
}

std::optional<std::string> record_read_error_line(std::string_view role, const RecordReadError& error) {
  struct Line {
    std::string prefix;
    std::optional<std::string> operator()(const record_error::Eof& e) const {
      return prefix + " stream ended (mid_record=" + (e.mid_record ? "true" : "false") + ")";
    }
    std::optional<std::string> operator()(const record_error::Oversized& e) const {
      return prefix + " record too large: kind=" + std::to_string(e.kind) + " len=" + std::to_string(e.len) +
             " max=" + std::to_string(e.max);
    }
    std::optional<std::string> operator()(const record_error::Io& e) const {
      return prefix + " stream failed: " + e.text;
    }
    std::optional<std::string> operator()(const record_error::NotGranted&) const { return std::nullopt; }
  };
  return std::visit(Line{"desktop: " + std::string(role)}, error);
}

}  // namespace corvanta::desktop
