/*
 * Encodes requests and replies as JSON text. Each body starts as an object holding only its tag,
 * and std::visit on the variant then adds the fields of the alternative it holds. The envelope
 * functions put the version in front and write the result. Nothing is validated on the way out, so
 * a caller can encode values that the reader would refuse.
 */
#include "core/base/json.hpp"
#include "src/helper/protocol/messages.hpp"

namespace corvanta::helper::protocol {

namespace {

// Joins several lambdas into one callable so that std::visit picks the one whose parameter fits
// the held alternative. There is no deduction guide, so the template arguments come from C++20
// aggregate deduction.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Setting the tag before the other fields puts it first in the output, since keys are written in
// the order they are added.
json::Value tagged(std::string_view tag_key, std::string_view word) {
  json::Value object(json::Object{});
  object.set(std::string(tag_key), json::Value(word));
  return object;
}

json::Value identity_value(const ProcessIdentity& identity) {
  json::Array boot_id;
  boot_id.reserve(identity.boot_id.size());
  // Each byte becomes a JSON number, so the id is written as an array like [1,2,255] and not as a
  // string.
  for (uint8_t byte : identity.boot_id) boot_id.emplace_back(byte);
  return json::Value::object({{"uid", identity.uid},
                              {"pid", identity.pid},
                              {"start_ticks", identity.start_ticks},
                              {"boot_id", json::Value(std::move(boot_id))}});
}

json::Value receipt_value(const DeviceReceipt& device) {
  return json::Value::object(
      {{"network_namespace", json::Value::object({{"device", device.network_namespace.device},
                                                  {"inode", device.network_namespace.inode}})},
       {"name", device.name},
       {"ifindex", device.ifindex},
       {"params", encode_tun_params(device.params)}});
}

json::Value request_value(const Request& request) {
  json::Value out = tagged("op", request.op());
  // There is no catch-all lambda here, so a new request alternative fails to compile until it gets
  // its own case.
  std::visit(Overloaded{
                 [&](const Request::Open& open) {
                   out.set("instance", open.instance);
                   out.set("params", encode_tun_params(open.params));
                 },
                 [&](const Request::Handoff& handoff) {
                   out.set("lease_id", handoff.lease_id);
                   out.set("token", token_text(handoff.token));
                   out.set("daemon", identity_value(handoff.daemon));
                 },
                 [&](const Request::Acknowledge& ack) {
                   out.set("lease_id", ack.lease_id);
                   out.set("token", token_text(ack.token));
                 },
                 [&](const Request::Cancel& cancel) {
                   out.set("lease_id", cancel.lease_id);
                   out.set("token", token_text(cancel.token));
                 },
                 [](const Request::Status&) {},
             },
             request.body);
  return out;
}

json::Value reply_value(const Reply& reply) {
  json::Value out = tagged("result", reply.result());
  // The generic lambda at the end takes the alternatives without fields. It would also accept a
  // new alternative that has fields and write only its tag, so such a type needs its own lambda.
  std::visit(Overloaded{
                 [&](const Reply::Opened& opened) {
                   out.set("lease_id", opened.lease_id);
                   out.set("token", token_text(opened.token));
                   out.set("device", receipt_value(opened.device));
                 },
                 [&](const Reply::Status& status) {
                   // Copies the ids in their given order; an empty list is still written, as [].
                   json::Array ids(status.own_leases.begin(), status.own_leases.end());
                   out.set("own_leases", json::Value(std::move(ids)));
                   out.set("other_users_active", status.other_users_active);
                 },
                 [&](const Reply::Refused& refused) { out.set("code", refusal_word(refused.code)); },
                 [](const auto&) {},
             },
             reply.body);
  return out;
}

}  // namespace

std::string_view Request::op() const {
  // Indexed by the variant's alternative number, so the words must follow the order of the types
  // in Request::body. Acknowledge is alternative 2 and gives "acknowledge".
  static constexpr std::string_view kWords[] = {"open", "handoff", "acknowledge", "cancel", "status"};
  return kWords[body.index()];
}

std::string_view Reply::result() const {
  // Must follow the order of the types in Reply::body; a swap would label one reply as another and
  // still compile.
  static constexpr std::string_view kWords[] = {"opened", "handoff_pending", "attached",
                                                "cleaning", "status", "refused"};
  return kWords[body.index()];
}

std::string encode_helper_request(const Envelope& envelope) {
  return json::write(
      json::Value::object({{"version", envelope.version}, {"request", request_value(envelope.request)}}));
}

std::string encode_reply(const ReplyEnvelope& envelope) {
  return json::write(json::Value::object({{"version", envelope.version}, {"reply", reply_value(envelope.reply)}}));
}

}  // namespace corvanta::helper::protocol
