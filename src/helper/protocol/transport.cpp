/*
 * Packs payloads into length-prefixed packets, takes them apart again, and decides which received
 * descriptors are kept. On the request side receive_frame reads a packet, collect_descriptors
 * takes ownership of its descriptors, and decode_request checks the content; a received reply's
 * payload, descriptors and flags go to check_helper_reply instead. Truncation flags are only
 * recorded by receive_frame, so they must be handed on to the checking step. The overloads with an
 * unkept list let the caller choose when leftover descriptors are closed; the others close them on
 * return.
 */
#include "src/helper/protocol/transport.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "core/base/error.hpp"

namespace corvanta::helper::transport {

using protocol::HelperErrorKind;
using protocol::refuse;

IoResult<void> send_frame(int socket, std::string_view payload, int descriptor) {
  if (payload.empty() || payload.size() > kMaxPayload)
    return io_fail(IoError{EINVAL, "helper frame length"});

  // Prefix and payload share one buffer and leave as one packet. A payload of 300 bytes gets the
  // prefix 00 00 01 2C and makes a packet of 304 bytes.
  std::string packet(4 + payload.size(), '\0');
  uint32_t length = static_cast<uint32_t>(payload.size());
  packet[0] = static_cast<char>(length >> 24);
  packet[1] = static_cast<char>(length >> 16);
  packet[2] = static_cast<char>(length >> 8);
  packet[3] = static_cast<char>(length);
  std::memcpy(packet.data() + 4, payload.data(), payload.size());

  iovec iov{packet.data(), packet.size()};
  msghdr message{};
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))] = {};
  // 16 bytes of header, 4 of descriptor and 4 of padding. The assertion stops the build on a
  // platform whose control layout differs.
  static_assert(sizeof control == 24);
  // Zero is a valid descriptor number, so only negative values mean none.
  if (descriptor >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    // The message length is 20, without the trailing padding, while msg_controllen above counts
    // the padded 24.
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
  }

  ssize_t sent;
  do {
    sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return io_last();
  if (static_cast<size_t>(sent) != packet.size()) return io_fail(IoError{EIO, "partial helper packet"});
  return {};
}

// Only a length that cannot be believed ends the walk early, since the next header could not be
// found. Other faults just clear good and the walk goes on, so that later descriptors still gain
// an owner and get closed.
bool collect_descriptors(std::span<const uint8_t> control, std::vector<OwnedFd>& out) {
  bool good = true;
  size_t offset = 0;
  while (offset + kControlHeader <= control.size()) {
    cmsghdr header;
    // Copied out because the span is plain bytes and promises no alignment for a cmsghdr.
    std::memcpy(&header, control.data() + offset, sizeof header);
    static_assert(sizeof header == kControlHeader);
    size_t length = header.cmsg_len;
    // Comparing with the bytes left, rather than adding length to offset, cannot wrap on a huge
    // length.
    if (length < kControlHeader || length > control.size() - offset) return false;
    if (header.cmsg_level != SOL_SOCKET || header.cmsg_type != SCM_RIGHTS) {
      good = false;
    } else {
      size_t data = length - kControlHeader;
      if (data % sizeof(int) != 0) good = false;
      // Takes whole descriptors only: 6 data bytes yield one, and the last 2 are left.
      for (size_t i = 0; i + sizeof(int) <= data; i += sizeof(int)) {
        int fd;
        std::memcpy(&fd, control.data() + offset + kControlHeader + i, sizeof fd);
        // A failure here also shows that the number is not an open descriptor; it is collected all
        // the same.
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) good = false;
        out.emplace_back(fd);
      }
    }
    // Headers start on 8-byte boundaries, so a message of length 20 advances the offset by 24.
    size_t step = (length + 7) & ~size_t{7};
    // The last message may end without its padding, which is not an error.
    if (step > control.size() - offset) break;
    offset += step;
  }
  return good;
}

Expected<ReceivedFrame, HelperError> receive_frame(int socket) {
  std::vector<OwnedFd> unkept;  // closed on the way out
  return receive_frame(socket, unkept);
}

// Descriptors are collected before the length is checked, so that each later failure can hand them
// to unkept through fail.
Expected<ReceivedFrame, HelperError> receive_frame(int socket, std::vector<OwnedFd>& unkept) {
  std::string buffer(kPacketBuffer, '\0');
  alignas(cmsghdr) uint8_t control[kReceiveControlArea] = {};
  iovec iov{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;

  ssize_t received;
  do {
    // The flag sets close-on-exec as the descriptors are installed, leaving no moment in which
    // another thread's exec could inherit them.
    received = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return refuse(HelperErrorKind::Malformed);

  ReceivedFrame frame;
  frame.flags = message.msg_flags;
  size_t control_length = message.msg_control ? message.msg_controllen : 0;
  if (control_length > sizeof control) control_length = sizeof control;
  auto fail = [&](HelperErrorKind kind) {
    for (OwnedFd& descriptor : frame.descriptors) unkept.push_back(std::move(descriptor));
    return refuse(kind);
  };
  if (control_length >= kControlHeader &&
      !collect_descriptors(std::span<const uint8_t>(control, control_length), frame.descriptors))
    return fail(HelperErrorKind::DeviceKind);

  size_t count = static_cast<size_t>(received);
  // A peer that has closed gives a count of 0 and so ends here too. The lower bound also keeps
  // count - 4 below from wrapping.
  if (count < 4 || count > kPacketBuffer) return fail(HelperErrorKind::FrameLength);
  // The step through uint8_t matters where char is signed: 0x80 would otherwise widen to
  // 0xFFFFFF80 and spoil the length.
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(buffer[i])); };
  uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  if (length != count - 4 || length < 1 || length > kMaxPayload) return fail(HelperErrorKind::FrameLength);

  frame.payload.assign(buffer, 4, length);
  return frame;
}

namespace {

// Takes the acknowledge descriptor out of `descriptors` when it keeps it.
Expected<DecodedRequest, HelperError> check_request(std::string_view payload, std::vector<OwnedFd>& descriptors,
                                                    int flags) {
  // The flags come first because cut data says little about what was sent. When both are set,
  // FrameLength wins.
  if (flags & MSG_TRUNC) return refuse(HelperErrorKind::FrameLength);
  if (flags & MSG_CTRUNC) return refuse(HelperErrorKind::DeviceKind);
  if (payload.empty() || payload.size() > kMaxPayload) return refuse(HelperErrorKind::FrameLength);
  auto envelope = protocol::decode_request_json(payload);
  if (!envelope) return refuse(HelperErrorKind::Malformed);
  // The version is compared after the whole request has decoded, so an unknown operation in
  // another version is Malformed, not Version.
  if (envelope->version != protocol::kProtocolVersion) return refuse(HelperErrorKind::Version);
  bool acknowledge = std::holds_alternative<protocol::Request::Acknowledge>(envelope->request.body);
  if (descriptors.size() != (acknowledge ? 1u : 0u)) return refuse(HelperErrorKind::DeviceKind);
  DecodedRequest decoded{std::move(*envelope), {}};
  // Taken out only after the last check, so on failure the list is still complete for the caller
  // to dispose of.
  if (acknowledge) decoded.descriptor = std::move(descriptors.front());
  return decoded;
}

}  // namespace

Expected<DecodedRequest, HelperError> decode_request(std::string_view payload,
                                                     std::vector<OwnedFd> descriptors, int flags) {
  std::vector<OwnedFd> unkept;  // closed on the way out
  return decode_request(payload, std::move(descriptors), flags, unkept);
}

Expected<DecodedRequest, HelperError> decode_request(std::string_view payload,
                                                     std::vector<OwnedFd> descriptors, int flags,
                                                     std::vector<OwnedFd>& unkept) {
  auto decoded = check_request(payload, descriptors, flags);
  // Runs after success and failure alike. A descriptor that check_request kept has been moved from
  // and tests as empty here, so it is skipped.
  for (OwnedFd& descriptor : descriptors) {
    if (descriptor) unkept.push_back(std::move(descriptor));
  }
  return decoded;
}

Expected<DecodedRequest, HelperError> receive_request(int socket) {
  std::vector<OwnedFd> unkept;  // closed on the way out
  return receive_request(socket, unkept);
}

Expected<DecodedRequest, HelperError> receive_request(int socket, std::vector<OwnedFd>& unkept) {
  // On failure TRY returns at once; receive_frame has by then put any descriptors in unkept.
  ReceivedFrame frame = TRY(receive_frame(socket, unkept));
  return decode_request(frame.payload, std::move(frame.descriptors), frame.flags, unkept);
}

Expected<CheckedReply, HelperError> check_helper_reply(std::string_view payload,
                                                       std::vector<OwnedFd> descriptors, int flags) {
  if (flags & MSG_TRUNC) return refuse(HelperErrorKind::FrameLength);
  if (flags & MSG_CTRUNC) return refuse(HelperErrorKind::DeviceKind);
  if (payload.empty() || payload.size() > kMaxPayload) return refuse(HelperErrorKind::FrameLength);
  auto envelope = protocol::decode_helper_reply(payload);
  if (!envelope) return refuse(HelperErrorKind::Malformed);
  if (envelope->version != protocol::kProtocolVersion) return refuse(HelperErrorKind::Version);
  const auto* opened = std::get_if<protocol::Reply::Opened>(&envelope->reply.body);
  if (descriptors.size() != (opened ? 1u : 0u)) return refuse(HelperErrorKind::DeviceKind);
  // Runs while opened still points into a live envelope, before the move below.
  if (opened) TRY(protocol::check_opened_reply(*opened));
  CheckedReply checked{std::move(*envelope), {}};
  // After the move opened serves only as a yes or no and must not be dereferenced. Descriptors
  // left in the by-value list close when it goes out of scope.
  if (opened) checked.descriptor = std::move(descriptors.front());
  return checked;
}

}  // namespace corvanta::helper::transport
