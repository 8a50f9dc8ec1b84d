#pragma once
// The platform's hand-off of a virtual network device to the daemon. This
// Linux build routes TUN through its own helper instead, so the adapter
// refuses every hand-off with fixed texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::app {

struct PlatformRefusal {
  std::string text;
  bool definitive = false;
  friend bool operator==(const PlatformRefusal&, const PlatformRefusal&) = default;
};

class TunHandoffAdapter {
 public:
  virtual ~TunHandoffAdapter() = default;
  virtual std::optional<PlatformRefusal> prepare_tun_service() = 0;
  virtual std::optional<PlatformRefusal> hand_off_tun() = 0;
  virtual uint8_t tun_setup_state() = 0;
  virtual bool tun_handoff_bound() = 0;
};

inline constexpr std::string_view kTunSetupNotBound =
    "Linux virtual network setup is not bound in this app slice. Keep TUN off or finish helper setup.";
inline constexpr std::string_view kTunHandoffUnavailable = "Linux helper handoff is unavailable in this app slice.";

class LinuxTunHandoffAdapter final : public TunHandoffAdapter {
 public:
  std::optional<PlatformRefusal> prepare_tun_service() override {
    return PlatformRefusal{std::string(kTunSetupNotBound), false};
  }
  std::optional<PlatformRefusal> hand_off_tun() override {
    return PlatformRefusal{std::string(kTunHandoffUnavailable), false};
  }
  uint8_t tun_setup_state() override { return 2; }
  bool tun_handoff_bound() override { return false; }
};

}  // namespace corvanta::app
