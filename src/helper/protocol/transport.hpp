#pragma once
// Frames of the helper protocol over a SOCK_SEQPACKET Unix socket: one message
// is one packet of a 4-byte big-endian payload length and the payload, with
// descriptors as SCM_RIGHTS control data.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/expected.hpp"
#include "core/base/io_error.hpp"
#include "core/base/owned_fd.hpp"
#include "src/helper/protocol/helper_error.hpp"
#include "src/helper/protocol/messages.hpp"

namespace corvanta::helper::transport {

using protocol::HelperError;

inline constexpr size_t kMaxPayload = 8192;
inline constexpr size_t kPacketBuffer = 4 + kMaxPayload;
// Room for one SCM_RIGHTS message with up to 8 descriptors.
inline constexpr size_t kReceiveControlArea = 48;
inline constexpr size_t kControlHeader = 16;

// One sendmsg with MSG_NOSIGNAL, retried on EINTR. The descriptor (-1 for
// none) stays owned by the caller. Failures beside the system's own are
// "helper frame length" (EINVAL) and "partial helper packet" (EIO).
IoResult<void> send_frame(int socket, std::string_view payload, int descriptor = -1);

struct ReceivedFrame {
  std::string payload;
  std::vector<OwnedFd> descriptors;  // close-on-exec, in arrival order
  int flags = 0;                      // MSG_TRUNC, MSG_CTRUNC, ...
};

// One recvmsg, retried on EINTR. Fails with FrameLength, Malformed or
// DeviceKind; every descriptor that arrived is closed on failure.
Expected<ReceivedFrame, HelperError> receive_frame(int socket);
// The same, but descriptors that arrived with a failed frame are moved to
// `unkept` for the caller to dispose of, instead of being closed here.
Expected<ReceivedFrame, HelperError> receive_frame(int socket, std::vector<OwnedFd>& unkept);

// Walks the control area that recvmsg returned, collecting every SCM_RIGHTS
// descriptor and marking it close-on-exec. Returns false when the area is
// malformed or holds any other control message; the descriptors found are
// collected either way so that the caller closes them.
bool collect_descriptors(std::span<const uint8_t> control, std::vector<OwnedFd>& out);

struct DecodedRequest {
  protocol::Envelope envelope;
  OwnedFd descriptor;  // the acknowledge request's TUN descriptor
};

// The helper's check of a received request. Takes ownership of the
// descriptors: keeps only the acknowledge descriptor, closes all on failure.
Expected<DecodedRequest, HelperError> decode_request(std::string_view payload,
                                                     std::vector<OwnedFd> descriptors, int flags);
// The same, but the descriptors it does not keep are moved to `unkept`.
Expected<DecodedRequest, HelperError> decode_request(std::string_view payload,
                                                     std::vector<OwnedFd> descriptors, int flags,
                                                     std::vector<OwnedFd>& unkept);

Expected<DecodedRequest, HelperError> receive_request(int socket);
// Receives and decodes one request; every descriptor that came with it and is
// not kept ends in `unkept`, so that the service can close a peer's sockets
// where their linger time cannot hold anyone up.
Expected<DecodedRequest, HelperError> receive_request(int socket, std::vector<OwnedFd>& unkept);

struct CheckedReply {
  protocol::ReplyEnvelope envelope;
  OwnedFd descriptor;  // the opened reply's TUN descriptor
};

// The client's twin of decode_request: the same order of checks, one
// descriptor for an opened reply and none for the others, then the opened
// reply's own checks. Closes every descriptor on failure.
Expected<CheckedReply, HelperError> check_helper_reply(std::string_view payload,
                                                       std::vector<OwnedFd> descriptors, int flags);

}  // namespace corvanta::helper::transport
