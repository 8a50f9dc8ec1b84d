#pragma once
// The one-line state of a hosting device's screen-sharing consent.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvanta::control {

// Consent state 0 checking, 1 unanswered, 2 awaiting approval, 3 declined,
// 4 ended, 5 failed to start; any other byte reads as not ready.
std::string format_device_message(uint8_t consent_state, std::string_view host_name);

}  // namespace corvanta::control
