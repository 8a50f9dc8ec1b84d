/*
 * Builds the consent line by picking a template with the state byte and having fill_name put the
 * host name in place of `{}`.
 */
#include "core/control/device_message.hpp"

#include <array>

#include "core/base/fill_name.hpp"

namespace corvanta::control {

std::string format_device_message(uint8_t consent_state, std::string_view host_name) {
  // A text's position is its state number, so the order is fixed; 6 and above take the fallback.
  static constexpr std::array<std::string_view, 6> kTexts = {
      "Checking with {}…",        "No one answered on {}",   "Approve screen sharing on {}",
      "Sharing was declined on {}", "Sharing ended on {}", "Couldn't start sharing on {}",
  };
  std::string_view text =
      consent_state < kTexts.size() ? kTexts[consent_state] : "{} isn’t ready for Remote Desktop yet.";
  return fill_name(text, host_name);
}

}  // namespace corvanta::control
