#pragma once
// This computer's desktop-sharing status in one mesh, kept by generations so
// a stale probe or consent answer never overwrites a newer one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/view/hosting_status_view.hpp"
#include "core/control/desktop_consent.hpp"
#include "src/app/texts/hosting_status.hpp"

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

// The status slot keeps the daemon's last status, decoded: a new reply counts
// as a change only when what it says about hosting differs.
struct StatusSlot {
  std::optional<texts::HostingStatus> status;
  uint64_t applied_generation = 0;
  std::optional<std::string> decode_failure;
  friend bool operator==(const StatusSlot&, const StatusSlot&) = default;
};

// The status probe's second operation: one consent request to a mesh's daemon.
using SendConsent = std::function<control::ConsentReply(std::string_view mesh_id, const json::Value& request)>;

struct HostingEntry {
  ConsentMarker consent_pending;
  bool probe_pending = false;
  uint64_t probe_generation = 0;
  StatusSlot status;
  std::optional<ProbeError> probe_error;
  std::optional<control::ConsentReply> consent_reply;
  std::optional<control::ConsentAction> consent_action;
  uint64_t generation = 0;
  friend bool operator==(const HostingEntry&, const HostingEntry&) = default;
};

}  // namespace corvanta::app::workflow
