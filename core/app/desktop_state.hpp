#pragma once
// A mesh's remote desktop state as the model would keep it for the viewer.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace corvanta::app {

// How the model identifies a mesh's daemon.
struct DaemonIdentity {
  std::array<uint8_t, 16> id{};
  uint64_t value = 0;
  friend bool operator==(const DaemonIdentity&, const DaemonIdentity&) = default;
};

// The model's desktop state of one mesh. `variant` is the model's variant
// index; the available one carries its desktop record.
struct MeshDesktopState {
  uint8_t variant = 0;
  std::optional<std::string> record;
  DaemonIdentity identity;
  bool daemon_running = false;
  friend bool operator==(const MeshDesktopState&, const MeshDesktopState&) = default;
};

inline constexpr uint8_t kDesktopAvailableVariant = 1;

}  // namespace corvanta::app
