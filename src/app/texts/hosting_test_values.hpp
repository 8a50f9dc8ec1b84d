#pragma once
// Status replies for tests of the hosting texts and their users: a mesh
// daemon that hosts this computer's desktop on Wayland, sharing declined,
// "ask_again" offered, with some of its desktop_host members replaced.

#include <initializer_list>
#include <string_view>

#include "core/base/json.hpp"
#include "src/app/texts/hosting_status.hpp"

namespace corvanta::app::texts::hosting_samples {

inline json::Value with_members(json::Value object, std::initializer_list<json::Member> members) {
  for (const json::Member& member : members) {
    bool replaced = false;
    for (json::Member& present : *object.as_object()) {
      if (present.first == member.first) {
        present.second = member.second;
        replaced = true;
      }
    }
    if (!replaced) object.set(member.first, member.second);
  }
  return object;
}

inline json::Value declined_host(std::initializer_list<json::Member> replaced = {}) {
  return with_members(json::Value::object({{"backend", "wayland"},
                                           {"blockers", 0},
                                           {"consent", 3},
                                           {"consent_actions", json::Value::array({"ask_again"})},
                                           {"consent_rev", 7},
                                           {"session", "s1"}}),
                      replaced);
}

// {"kind": "status", "desktop": true, "desktop_hosting": true, "desktop_host": host}
inline json::Value hosting_reply(json::Value host = declined_host()) {
  return json::Value::object(
      {{"kind", "status"}, {"desktop", true}, {"desktop_hosting", true}, {"desktop_host", std::move(host)}});
}

inline HostingStatus decoded_hosting(const json::Value& reply) { return *decode_hosting_status(reply); }

}  // namespace corvanta::app::texts::hosting_samples
