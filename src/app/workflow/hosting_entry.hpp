#pragma once
// This computer's desktop-sharing status in one mesh, kept by generations so
// a stale probe or consent answer never overwrites a newer one.

#include <cstdint>
#include <optional>
#include <string>

#include "core/app/view/hosting_status_view.hpp"
#include "core/base/json.hpp"

namespace corvanta::app::workflow {

struct ConsentMarker {
  bool active = false;
  uint64_t generation = 0;
  friend bool operator==(const ConsentMarker&, const ConsentMarker&) = default;
};

struct ProbeError {
  std::string text;
  uint8_t kind = 0;
  friend bool operator==(const ProbeError&, const ProbeError&) = default;
};

// The status slot keeps the daemon's status object as it came.
struct StatusSlot {
  std::optional<json::Value> status;
  uint64_t applied_generation = 0;
  std::optional<std::string> decode_failure;
  friend bool operator==(const StatusSlot&, const StatusSlot&) = default;
};

struct HostingEntry {
  ConsentMarker consent_pending;
  bool probe_pending = false;
  uint64_t probe_generation = 0;
  StatusSlot status;
  std::optional<ProbeError> probe_error;
  std::optional<json::Value> consent_reply;
  std::optional<uint8_t> consent_action;
  uint64_t generation = 0;
  friend bool operator==(const HostingEntry&, const HostingEntry&) = default;
};

}  // namespace corvanta::app::workflow
