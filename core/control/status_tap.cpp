#include "core/control/status_tap.hpp"

namespace corvanta::control {

namespace {

bool is_status_object(const json::Value& value) {
  const json::Value* kind = value.is_object() ? value.find("kind") : nullptr;
  return kind && kind->as_string() && *kind->as_string() == "status";
}

// Without the literal word or a \u escape no string of the line can read
// "status", so the line cannot be a status object and needs no parse.
bool may_be_status(std::string_view line) {
  return line.find("status") != std::string_view::npos || line.find("\\u") != std::string_view::npos;
}

}  // namespace

void StatusTap::feed(std::string_view bytes) {
  auto state = state_.lock("status tap");
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    std::string_view segment = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 1);
    bytes.remove_prefix(segment.size());
    if (!state->overflow) {
      size_t room = kMaxReplyBytes - state->line.size();
      if (segment.size() > room) {
        state->overflow = true;
      } else {
        state->line.append(segment);
      }
    }
    if (segment.back() != '\n') continue;
    if (!state->overflow && may_be_status(state->line)) {
      // Judged as the reply reader judges it: a line it refuses is not kept.
      auto value = json::parse(state->line, {.refuse_byte_order_mark = true});
      if (value && is_status_object(*value)) {
        state->last_status = std::move(*value);
      }
    }
    state->line.clear();
    state->overflow = false;
  }
}

std::optional<json::Value> StatusTap::take_last_status() {
  auto state = state_.lock("status tap");
  return std::exchange(state->last_status, std::nullopt);
}

}  // namespace corvanta::control
