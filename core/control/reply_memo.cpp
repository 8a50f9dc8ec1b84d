#include "core/control/reply_memo.hpp"

#include <utility>

namespace corvanta::control {
namespace {

template <typename Slot>
std::optional<ControlReply> held_reply(const Slot& held, std::string_view line) {
  if (!held.reply || held.line != line) return std::nullopt;
  // The lists are shared: this copy costs a reference count per list.
  return ControlReply(*held.reply);
}

// Returns the line the slot no longer needs.
template <typename Reply, typename Slot>
std::string hold_reply(Slot& held, std::string line, const ControlReply& reply) {
  if (const auto* fits = std::get_if<Reply>(&reply)) {
    std::swap(held.line, line);
    held.reply = *fits;
  } else {
    held.reply.reset();
  }
  return line;
}

// Room is kept only while what was last put in it fills a good part of it:
// one outsized reply leaves no outsized room behind once replies are back to
// their usual size.
bool well_used(size_t used, size_t room) { return used >= room / 4; }

}  // namespace

bool ReplyMemo::keeps(const ControlRequest& request) {
  return std::holds_alternative<request::ListPeers>(request) || std::holds_alternative<request::Members>(request);
}

std::optional<ControlReply> ReplyMemo::find(const ControlRequest& request, std::string_view line) const {
  auto state = state_.lock("reply memo");
  if (std::holds_alternative<request::ListPeers>(request)) return held_reply(state->peers, line);
  if (std::holds_alternative<request::Members>(request)) return held_reply(state->members, line);
  return std::nullopt;
}

void ReplyMemo::keep(const ControlRequest& request, std::string line, const ControlReply& reply) {
  auto state = state_.lock("reply memo");
  if (std::holds_alternative<request::ListPeers>(request)) {
    line = hold_reply<reply::PeerList>(state->peers, std::move(line), reply);
  } else if (std::holds_alternative<request::Members>(request)) {
    line = hold_reply<reply::Members>(state->members, std::move(line), reply);
  }
  keep_room(*state, std::move(line));
}

void ReplyMemo::keep_room(State& state, std::string line) {
  // The larger room is kept: the next list is about as long as the last.
  if (well_used(line.size(), line.capacity()) && line.capacity() > state.spare.capacity()) {
    state.spare = std::move(line);
  }
}

std::string ReplyMemo::take_buffer() {
  auto state = state_.lock("reply memo");
  std::string buffer = std::move(state->spare);
  state->spare = std::string();
  buffer.clear();
  return buffer;
}

void ReplyMemo::recycle(std::string line) {
  auto state = state_.lock("reply memo");
  keep_room(*state, std::move(line));
}

json::Document ReplyMemo::take_scratch() {
  auto state = state_.lock("reply memo");
  return std::exchange(state->scratch, json::Document());
}

void ReplyMemo::return_scratch(json::Document scratch) {
  if (!well_used(scratch.used_bytes(), scratch.room_bytes())) return;
  auto state = state_.lock("reply memo");
  state->scratch = std::move(scratch);
}

}  // namespace corvanta::control
