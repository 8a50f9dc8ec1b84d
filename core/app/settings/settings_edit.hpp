#pragma once
// One edit of the settings page, written into a mesh's draft with the
// bookkeeping that lets a later save keep edits made while it ran.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app/app_model.hpp"
// The name limits are the enrollment contract's, so a rename never accepts
// what an enrollment would refuse.
#include "core/app/enrollment_contract.hpp"

namespace corvanta::app {

inline constexpr std::string_view kSettingOutOfRange = "The setting is outside its supported range.";
inline constexpr uint16_t kMinMtu = 576;
inline constexpr uint16_t kMaxMtu = 9000;
inline constexpr size_t kMaxRendezvousPasswordBytes = 65536;

enum class AccessService : uint8_t { Shell = 0, Files = 1, FilesWrite = 2, Ports = 3, Desktop = 4 };

namespace setting_edit {
struct DisplayName {
  std::string name;
};
struct MeshName {
  std::string name;
};
struct RendezvousEndpoints {
  std::vector<std::string> endpoints;
};
struct RelayEndpoints {
  std::vector<std::string> endpoints;
};
struct Mtu {
  uint16_t mtu = 0;
};
struct EnableTun {
  bool enabled = false;
};
struct RendezvousPassword {
  SecretString password;
};
struct Access {
  AccessService service = AccessService::Shell;
  AccessLevel level = AccessLevel::Off;
};
}  // namespace setting_edit

using SettingEdit = std::variant<setting_edit::DisplayName, setting_edit::MeshName, setting_edit::RendezvousEndpoints,
                                 setting_edit::RelayEndpoints, setting_edit::Mtu, setting_edit::EnableTun,
                                 setting_edit::RendezvousPassword, setting_edit::Access>;

// Nothing when the edit was taken or the mesh is unknown; the range text
// when a bound is broken (then the model is left alone).
std::optional<std::string> apply_setting_change(AppModel& model, SettingEdit edit, std::string_view mesh_id);

}  // namespace corvanta::app
