#pragma once
// Watches the bytes read on a refresh's shared connection and keeps the last
// `status` object among them, whatever request it answered.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"
#include "core/base/sync.hpp"
#include "core/control/reply_limits.hpp"

namespace corvanta::control {

class StatusTap {
 public:
  // Shows a chunk of received bytes to the tap.
  void feed(std::string_view bytes);
  // The last status object seen, leaving none.
  std::optional<json::Value> take_last_status();

 private:
  struct State {
    std::string line;  // at most kMaxReplyBytes, line feed included
    bool overflow = false;
    std::optional<json::Value> last_status;
  };
  Mutex<State> state_;
};

inline void feed_status_tap(StatusTap& tap, std::string_view bytes) { tap.feed(bytes); }

}  // namespace corvanta::control
