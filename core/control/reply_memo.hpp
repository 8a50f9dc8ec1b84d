#pragma once
// The last peer list and member list a daemon sent, each with the line it
// came in. A mesh's member list (and an idle mesh's peer list) comes back
// byte for byte the same refresh after refresh; a line equal to the one held
// reads as the rows decoded from it before, shared, instead of a second
// equal copy decoded from megabytes again. The memo also keeps the room the
// lists were read and parsed in, so that the next refresh reads and parses
// megabytes without touching fresh pages. Safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"
#include "core/base/sync.hpp"
#include "core/control/control_reply.hpp"
#include "core/control/control_request.hpp"

namespace corvanta::control {

class ReplyMemo {
 public:
  // Whether replies to this request are kept (the two lists).
  static bool keeps(const ControlRequest& request);

  // The reply decoded from `line` when it answered the same kind of request
  // last time; nothing otherwise.
  std::optional<ControlReply> find(const ControlRequest& request, std::string_view line) const;
  // Holds `reply` as what `line` decodes to, when it is the list the request
  // asks for (an error reply is never held).
  void keep(const ControlRequest& request, std::string line, const ControlReply& reply);

  // Room to read the next line into (empty, perhaps with capacity), and a
  // line no longer needed whose room is kept for that.
  std::string take_buffer();
  void recycle(std::string line);
  // A document to parse into, and its return when parsed and read.
  json::Document take_scratch();
  void return_scratch(json::Document scratch);

 private:
  template <typename Reply>
  struct Held {
    std::string line;
    std::optional<Reply> reply;
  };
  struct State {
    Held<reply::PeerList> peers;
    Held<reply::Members> members;
    std::string spare;
    json::Document scratch;
  };
  static void keep_room(State& state, std::string line);
  mutable Mutex<State> state_;
};

}  // namespace corvanta::control
