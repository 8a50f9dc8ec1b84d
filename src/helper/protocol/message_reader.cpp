/*
 * Decodes JSON payloads into typed requests and replies, and checks the values of an opened reply.
 * The payload is parsed, its envelope split into version and body, and the body matched against a
 * table of variant shapes whose index selects the struct to fill. Field readers then take values
 * by position from the list the record helpers return, and the first failed read ends the decode
 * with its error. check_opened_reply() is a separate step that decoding does not run, so the
 * caller must invoke it.
 */
#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "src/helper/protocol/messages.hpp"
#include "src/helper/protocol/names.hpp"

namespace corvanta::helper::protocol {

namespace {

using Fields = std::vector<const json::Value*>;

constexpr std::string_view kEnvelopeRequest[] = {"version", "request"};
constexpr std::string_view kEnvelopeReply[] = {"version", "reply"};
// A key's place in these lists is the index its reader uses: f[0] is uid and f[1] is pid whatever
// order the JSON object has. Swapping two entries of the same type would still compile and
// silently swap their values.
constexpr std::string_view kIdentity[] = {"uid", "pid", "start_ticks", "boot_id"};
constexpr std::string_view kNamespace[] = {"device", "inode"};
constexpr std::string_view kReceipt[] = {"network_namespace", "name", "ifindex", "params"};

constexpr std::string_view kOpen[] = {"instance", "params"};
constexpr std::string_view kHandoff[] = {"lease_id", "token", "daemon"};
constexpr std::string_view kLeaseOnly[] = {"lease_id", "token"};
// A row's position becomes v.index, so the rows must stay in the order of the cases in
// read_request().
constexpr VariantShape kRequestShapes[] = {
    {"open", kOpen}, {"handoff", kHandoff}, {"acknowledge", kLeaseOnly}, {"cancel", kLeaseOnly}, {"status", {}},
};

constexpr std::string_view kOpened[] = {"lease_id", "token", "device"};
constexpr std::string_view kStatus[] = {"own_leases", "other_users_active"};
constexpr std::string_view kRefused[] = {"code"};
// The same rule ties these rows to read_reply(): a row inserted in the middle shifts the cases
// after it.
constexpr VariantShape kReplyShapes[] = {
    {"opened", kOpened}, {"handoff_pending", {}}, {"attached", {}},
    {"cleaning", {}},    {"status", kStatus},     {"refused", kRefused},
};

Expected<BootId, DecodeError> read_boot_id(const json::Value& value) {
  const json::Array* items = value.as_array();
  if (!items || items->size() != 16) return std::unexpected("boot_id: expected an array of 16 integers");
  BootId id{};
  // The limit of 255 applies before the cast, so 256 is refused instead of wrapping to 0.
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(TRY(read_uint((*items)[i], 255, "boot_id")));
  return id;
}

Expected<ProcessIdentity, DecodeError> read_identity(const json::Value& value) {
  // Unknown keys are ignored here even inside a strict request, so a daemon object may carry an
  // extra member such as "comm".
  Fields f = TRY(record_fields(value, kIdentity, UnknownKeys::Ignore));
  ProcessIdentity identity;
  identity.uid = TRY(read_u32(*f[0], "uid"));
  identity.pid = TRY(read_u32(*f[1], "pid"));
  identity.start_ticks = TRY(read_u64(*f[2], "start_ticks"));
  identity.boot_id = TRY(read_boot_id(*f[3]));
  return identity;
}

Expected<NetworkNamespace, DecodeError> read_namespace(const json::Value& value) {
  Fields f = TRY(record_fields(value, kNamespace, UnknownKeys::Ignore));
  // Braced initialization evaluates left to right, so a bad device is reported before a bad inode.
  return NetworkNamespace{TRY(read_u64(*f[0], "device")), TRY(read_u64(*f[1], "inode"))};
}

Expected<DeviceReceipt, DecodeError> read_receipt(const json::Value& value) {
  Fields f = TRY(record_fields(value, kReceipt, UnknownKeys::Ignore));
  DeviceReceipt receipt;
  receipt.network_namespace = TRY(read_namespace(*f[0]));
  receipt.name = TRY(read_string(*f[1], "name"));
  // Ignoring unknown keys does not relax the values: a name that breaks the interface rules fails
  // the whole reply.
  if (!is_interface_name(receipt.name)) return std::unexpected("TUN contract refused: InterfaceName");
  receipt.ifindex = TRY(read_u32(*f[2], "ifindex"));
  receipt.params = TRY(read_tun_params(*f[3]));
  return receipt;
}

Expected<Request, DecodeError> read_request(const json::Value& value) {
  VariantFields v = TRY(variant_fields(value, "op", kRequestShapes, UnknownKeys::Refuse));
  const Fields& f = v.fields;
  switch (v.index) {
    case 0: {
      Request::Open open;
      open.instance = TRY(read_string(*f[0], "instance"));
      // Checked before params are read, so a request with a bad name and bad params reports
      // InvalidInstance.
      if (!is_helper_instance_name(open.instance)) return std::unexpected("TUN contract refused: InvalidInstance");
      open.params = TRY(read_tun_params(*f[1]));
      return Request{std::move(open)};
    }
    case 1: {
      Request::Handoff handoff;
      handoff.lease_id = TRY(read_u64(*f[0], "lease_id"));
      handoff.token = TRY(parse_lease_token(*f[1]));
      handoff.daemon = TRY(read_identity(*f[2]));
      return Request{handoff};
    }
    case 2:
      return Request{Request::Acknowledge{TRY(read_u64(*f[0], "lease_id")), TRY(parse_lease_token(*f[1]))}};
    case 3:
      return Request{Request::Cancel{TRY(read_u64(*f[0], "lease_id")), TRY(parse_lease_token(*f[1]))}};
    // Only index 4, status, is left, because an op outside the table has already failed in
    // variant_fields().
    default:
      return Request{Request::Status{}};
  }
}

Expected<Reply, DecodeError> read_reply(const json::Value& value) {
  VariantFields v = TRY(variant_fields(value, "result", kReplyShapes, UnknownKeys::Ignore));
  const Fields& f = v.fields;
  switch (v.index) {
    case 0: {
      Reply::Opened opened;
      opened.lease_id = TRY(read_u64(*f[0], "lease_id"));
      opened.token = TRY(parse_lease_token(*f[1]));
      opened.device = TRY(read_receipt(*f[2]));
      return Reply{std::move(opened)};
    }
    case 1: return Reply{Reply::HandoffPending{}};
    case 2: return Reply{Reply::Attached{}};
    case 3: return Reply{Reply::Cleaning{}};
    case 4: {
      const json::Array* ids = f[0]->as_array();
      if (!ids) return std::unexpected("own_leases: expected an array");
      Reply::Status status;
      status.own_leases.reserve(ids->size());
      // Ids keep the order in which they were sent, and an empty array gives an empty list.
      for (const json::Value& id : *ids) status.own_leases.push_back(TRY(read_u64(id, "own_leases")));
      status.other_users_active = TRY(read_bool(*f[1], "other_users_active"));
      return Reply{std::move(status)};
    }
    default:
      // An unlisted word is not an error: "on_fire" decodes as a refusal with code Unknown.
      return Reply{Reply::Refused{refusal_code_from_word(TRY(read_string(*f[0], "code")))}};
  }
}

}  // namespace

Expected<Envelope, DecodeError> decode_request_json(std::string_view payload) {
  json::Value root = TRY(parse_payload(payload));
  Fields f = TRY(record_fields(root, kEnvelopeRequest, UnknownKeys::Refuse));
  Envelope envelope;
  envelope.version = TRY(read_u32(*f[0], "version"));
  // If this read fails, no envelope is returned, so the caller sees the decode error and not the
  // version.
  envelope.request = TRY(read_request(*f[1]));
  return envelope;
}

Expected<ReplyEnvelope, DecodeError> decode_helper_reply(std::string_view payload) {
  json::Value root = TRY(parse_payload(payload));
  Fields f = TRY(record_fields(root, kEnvelopeReply, UnknownKeys::Ignore));
  ReplyEnvelope envelope;
  envelope.version = TRY(read_u32(*f[0], "version"));
  envelope.reply = TRY(read_reply(*f[1]));
  return envelope;
}

Expected<void, HelperError> check_opened_reply(const Reply::Opened& opened) {
  // The first failing check decides the kind: a zero lease id together with a zero inode reports
  // DeviceParameters, not NetworkNamespace.
  if (opened.lease_id == 0 || opened.device.ifindex == 0) return refuse(HelperErrorKind::DeviceParameters);
  const NetworkNamespace& ns = opened.device.network_namespace;
  if (ns.device == 0 || ns.inode == 0) return refuse(HelperErrorKind::NetworkNamespace);
  // Reading the params does not judge the addresses in them, so they are validated here and the
  // specific cause is kept in the error.
  auto validated = validate_tun_request(opened.device.params);
  if (!validated) return std::unexpected(HelperError::from(validated.error()));
  return {};
}

}  // namespace corvanta::helper::protocol
