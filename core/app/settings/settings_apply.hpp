#pragma once
// Apply on the settings page: prove that the daemon on the mesh's socket is
// the one the configuration belongs to, change access levels live when only
// they differ, save the configuration, and otherwise restart a daemon this
// application started (or tell the user the change waits for the next start).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/app/app_model.hpp"
#include "core/app/settings/settings_compare.hpp"

namespace corvanta::app {

inline constexpr std::string_view kApplyingProgress = "Applying…";
inline constexpr std::string_view kSavedForNextStart =
    "Saved. These changes take effect the next time the service running this mesh starts.";
inline constexpr std::string_view kDaemonIdentityUnprovable = "The daemon identity cannot be proven; reload before applying.";
inline constexpr std::string_view kConnectedDaemonUnproven = "The connected daemon identity could not be proven.";
inline constexpr std::string_view kAccessUnsavedPrefix = "Access was applied live, but settings could not be saved: ";
inline constexpr auto kApplyConnectionBudget = std::chrono::seconds(12);
inline constexpr auto kAccessReadBackBudget = std::chrono::seconds(4);

struct ApplyOutcome {
  enum class Kind : uint8_t {
    Applied = 0,
    SavedWithWarning = 1,
    AccessUnsavedWithConflict = 2,
    Notice = 3,
    SavedForNextStart = 4,
    NotApplied = 5,
  };
  Kind kind = Kind::NotApplied;
  SettingsGroups conflict;  // AccessUnsavedWithConflict
  std::string notice;       // Notice
  friend bool operator==(const ApplyOutcome&, const ApplyOutcome&) = default;
};

// The membership check of a start, run after a save so that the daemon this
// application started runs the saved configuration: arguments the mesh id,
// its daemon handle, the operation's token, whether the saved settings use
// TUN, and the fingerprint of the saved settings with the saved password.
using RestartOnSaved = std::function<void(AppModel& model, std::string_view mesh_id,
                                          const std::shared_ptr<DaemonLink>& handle, OperationToken token, bool tun,
                                          const std::string& fingerprint)>;

// True when the mesh has a daemon link that holds no daemon this application
// started: whatever runs for it was started elsewhere.
bool daemon_not_started_by_app(const AppModel& model, const std::shared_ptr<DaemonLink>& handle);

// The real membership check of a start: what Apply runs unless a caller
// passes its own.
RestartOnSaved membership_restart();

ApplyOutcome apply_settings(AppModel& model, std::string_view mesh_id,
                           const RestartOnSaved& check_membership = membership_restart());

}  // namespace corvanta::app
