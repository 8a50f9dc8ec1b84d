#include "core/config/peer_settings.hpp"

#include <algorithm>

namespace corvanta::config {

const std::array<AdvancedField, 11> kAdvancedFields{{
    {"discoveryIntervalMs", "discovery_interval_ms", &AdvancedTuning::discovery_interval_ms},
    {"punchKeepaliveMs", "punch_keepalive_ms", &AdvancedTuning::punch_keepalive_ms},
    {"punchMaxIdleMs", "punch_max_idle_ms", &AdvancedTuning::punch_max_idle_ms},
    {"sessionHealthIntervalMs", "session_health_interval_ms", &AdvancedTuning::session_health_interval_ms},
    {"reconnectBackoffMinMs", "reconnect_backoff_min_ms", &AdvancedTuning::reconnect_backoff_min_ms},
    {"reconnectBackoffMaxMs", "reconnect_backoff_max_ms", &AdvancedTuning::reconnect_backoff_max_ms},
    {"punchRetryBackoffMinMs", "punch_retry_backoff_min_ms", &AdvancedTuning::punch_retry_backoff_min_ms},
    {"punchRetryBackoffMaxMs", "punch_retry_backoff_max_ms", &AdvancedTuning::punch_retry_backoff_max_ms},
    {"wakeProbeTimeoutMs", "wake_probe_timeout_ms", &AdvancedTuning::wake_probe_timeout_ms},
    {"punchTimeoutMs", "punch_timeout_ms", &AdvancedTuning::punch_timeout_ms},
    {"reflexiveTimeoutMs", "reflexive_timeout_ms", &AdvancedTuning::reflexive_timeout_ms},
}};

PeerSettings default_peer_settings(std::string_view instance) {
  PeerSettings settings;
  settings.instance = instance;
  return settings;
}

void apply_first_join_levels(PeerSettings& settings, const std::array<AccessLevel, 5>& levels,
                             std::string_view export_folder) {
  settings.shell_access = levels[0];
  settings.desktop_access = levels[1];
  settings.files_access = levels[2];
  settings.files_write_access = std::min(levels[2], levels[3]);
  if (!settings.expose_ports.empty()) settings.ports_access = levels[4];
  if (levels[2] != AccessLevel::Off) settings.export_root = export_folder;
}

}  // namespace corvanta::config
