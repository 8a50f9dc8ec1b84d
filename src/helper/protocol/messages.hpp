#pragma once
// The messages of the TUN helper protocol. Fields are in declaration order:
// writers emit keys in this order and positional readers take values in it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/helper/protocol/helper_error.hpp"
#include "src/helper/protocol/lease_token.hpp"
#include "src/helper/protocol/tun_params.hpp"

namespace corvanta::helper::protocol {

inline constexpr uint32_t kProtocolVersion = 2;

using BootId = std::array<uint8_t, 16>;

// A process as identified across pid reuse and reboots.
struct ProcessIdentity {
  uint32_t uid = 0;
  uint32_t pid = 0;
  uint64_t start_ticks = 0;  // field 22 of /proc/<pid>/stat
  BootId boot_id{};
  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// The nsfs inode of a network namespace.
struct NetworkNamespace {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const NetworkNamespace&, const NetworkNamespace&) = default;
};

// The TUN interface created for a lease.
struct DeviceReceipt {
  NetworkNamespace network_namespace;
  std::string name;
  uint32_t ifindex = 0;
  TunParams params;
  friend bool operator==(const DeviceReceipt&, const DeviceReceipt&) = default;
};

// The variants of a request, named by "op".
namespace request {
struct Open {
  std::string instance;
  TunParams params;
};
struct Handoff {
  uint64_t lease_id = 0;
  LeaseToken token;
  ProcessIdentity daemon;
};
struct Acknowledge {
  uint64_t lease_id = 0;
  LeaseToken token;
};
struct Cancel {
  uint64_t lease_id = 0;
  LeaseToken token;
};
struct Status {};
}  // namespace request

struct Request {
  using Open = request::Open;
  using Handoff = request::Handoff;
  using Acknowledge = request::Acknowledge;
  using Cancel = request::Cancel;
  using Status = request::Status;

  std::variant<Open, Handoff, Acknowledge, Cancel, Status> body;

  // "open", "handoff", "acknowledge", "cancel" or "status".
  std::string_view op() const;
};

// The variants of a reply, named by "result".
namespace reply {
struct Opened {
  uint64_t lease_id = 0;
  LeaseToken token;
  DeviceReceipt device;
};
struct HandoffPending {};
struct Attached {};
struct Cleaning {};
struct Status {
  std::vector<uint64_t> own_leases;  // ascending
  bool other_users_active = false;
};
struct Refused {
  RefusalCode code = RefusalCode::Unknown;
};
}  // namespace reply

struct Reply {
  using Opened = reply::Opened;
  using HandoffPending = reply::HandoffPending;
  using Attached = reply::Attached;
  using Cleaning = reply::Cleaning;
  using Status = reply::Status;
  using Refused = reply::Refused;

  std::variant<Opened, HandoffPending, Attached, Cleaning, Status, Refused> body;

  // "opened", "handoff_pending", "attached", "cleaning", "status" or "refused".
  std::string_view result() const;
};

struct Envelope {
  uint32_t version = kProtocolVersion;
  Request request;
};

struct ReplyEnvelope {
  uint32_t version = kProtocolVersion;
  Reply reply;
};

// Compact JSON with keys in declaration order, the tag key first.
std::string encode_helper_request(const Envelope& envelope);
std::string encode_reply(const ReplyEnvelope& envelope);

// Strict: the envelope and request hold exactly their keys, each once; inside
// params and daemon unknown keys are ignored. The version is not checked here.
Expected<Envelope, DecodeError> decode_request_json(std::string_view payload);

// Lenient about keys at every level; every field is still required once.
Expected<ReplyEnvelope, DecodeError> decode_helper_reply(std::string_view payload);

// What the desktop application requires of an opened reply beyond reading it,
// in order: nonzero lease id and ifindex (DeviceParameters), a nonzero
// namespace (NetworkNamespace), valid parameters (Parameters).
Expected<void, HelperError> check_opened_reply(const Reply::Opened& opened);

}  // namespace corvanta::helper::protocol
