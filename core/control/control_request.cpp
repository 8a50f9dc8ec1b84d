/*
 * Turns a request variant into the JSON text sent to the daemon and tells callers how to treat
 * each kind of request. Encoding visits the variant, builds an object whose `method` names the
 * operation, adds the fields of that alternative and hands it to the sorting writer. The other two
 * functions look only at which alternative is held. None of the three keeps state or depends on
 * call order.
 */
#include "core/control/control_request.hpp"

#include "core/base/json.hpp"
#include "core/control/reply_limits.hpp"

namespace corvanta::control {
namespace {

// Merges the lambdas into one callable for std::visit; the using-declaration makes the call
// operators of the bases overload instead of being ambiguous. With no catch-all lambda below, an
// alternative added to ControlRequest stops the build until it is encoded here.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

json::Value method(const char* word) { return json::Value::object({{"method", word}}); }

json::Value rendezvous(const char* word, const std::string& url, const SecretString& password) {
  return method(word).set("url", url).set("password", std::string(password.view()));
}

json::Value request_object(const ControlRequest& request) {
  return std::visit(
      Overloaded{
          [](const request::Hello&) { return method("hello"); },
          [](const request::ListPeers&) { return method("list_peers"); },
          [](const request::Status&) { return method("status"); },
          [](const request::Invite& r) {
            return method("invite").set("ttl_secs", r.ttl_secs).set("require_approval", r.require_approval);
          },
          [](const request::Access&) { return method("access"); },
          [](const request::SetAccess& r) {
            // Starts from an empty object, so an empty map still sends `"access":{}` rather than
            // dropping the key.
            json::Value levels = json::Value(json::Object{});
            for (const auto& [key, level] : r.access) levels.set(key, access_level_word(level));
            return method("set_access").set("access", std::move(levels));
          },
          [](const request::InviteDecision& r) { return method("invite_decision").set("approve", r.approve); },
          [](const request::Shutdown&) { return method("shutdown"); },
          [](const request::ForgetPeer& r) { return method("forget_peer").set("peer_id", r.peer_id); },
          [](const request::Desktop& r) {
            return method("desktop").set("peer_id", r.peer_id).set("pairing", r.pairing);
          },
          [](const request::DesktopAudio& r) { return method("desktop_audio").set("pairing", r.pairing); },
          [](const request::Members&) { return method("members"); },
          [](const request::MemberAdd& r) {
            return method("member_add").set("pubkey", r.pubkey).set("name", r.name);
          },
          [](const request::MemberRemovePreview& r) {
            return method("member_remove_preview").set("peer_id", r.peer_id);
          },
          [](const request::MemberRemove& r) {
            // Keeps the caller's order: p2, p1 is sent as `["p2","p1"]`, and no ids give `[]`.
            json::Array ids(r.peer_ids.begin(), r.peer_ids.end());
            return method("member_remove").set("peer_ids", json::Value(std::move(ids)));
          },
          [](const request::MemberRole& r) {
            return method("member_role").set("peer_id", r.peer_id).set("admin", r.admin);
          },
          [](const request::RendezvousCheck& r) { return rendezvous("rendezvous_check", r.url, r.password); },
          [](const request::RendezvousMigrate& r) { return rendezvous("rendezvous_migrate", r.url, r.password); },
          [](const request::RendezvousSet& r) { return rendezvous("rendezvous_set", r.url, r.password); },
      },
      request);
}

}  // namespace

bool is_poll(const ControlRequest& request) {
  return std::holds_alternative<request::Status>(request) || std::holds_alternative<request::ListPeers>(request) ||
         std::holds_alternative<request::Members>(request);
}

std::string encode_control_request(const ControlRequest& request) {
  // Sorting here makes the order of the set calls above irrelevant: Invite sets ttl_secs first,
  // yet require_approval precedes it in the output.
  return json::write_sorted(request_object(request));
}

size_t reply_limit(const ControlRequest& request) {
  // Status is a poll too but falls through to the general limit, so this condition is not the same
  // as is_poll.
  if (std::holds_alternative<request::ListPeers>(request) || std::holds_alternative<request::Members>(request)) {
    return kMaxListReplyBytes;
  }
  return kMaxReplyBytes;
}

}  // namespace corvanta::control
