#pragma once
// The create-and-join form's request and the checks it passes before it
// reaches the enrollment job.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/app/enrollment_contract.hpp"
#include "core/base/expected.hpp"
#include "core/base/secret.hpp"

namespace corvanta::app {

struct CustomRendezvous {
  std::string endpoint;
  SecretString password;
  friend bool operator==(const CustomRendezvous&, const CustomRendezvous&) = default;
};

namespace mesh_request {
struct Create {
  std::string mesh_name;
  std::string display_name;
  std::optional<CustomRendezvous> rendezvous;
  friend bool operator==(const Create&, const Create&) = default;
};
struct Join {
  std::string display_name;
  SecretString invite;
  friend bool operator==(const Join&, const Join&) = default;
};
struct ReplaceOwner {
  std::optional<std::string> mesh_name;
  friend bool operator==(const ReplaceOwner&, const ReplaceOwner&) = default;
};
}  // namespace mesh_request

using MeshRequest = std::variant<mesh_request::Create, mesh_request::Join, mesh_request::ReplaceOwner>;

struct ReplacementTarget {
  std::string instance;
  OperationId operation_id{};
  friend bool operator==(const ReplacementTarget&, const ReplacementTarget&) = default;
};

struct EnrollmentJob {
  std::optional<ReplacementTarget> target;
  MeshRequest request;
  bool new_overlay = false;
  bool replace = false;  // exactly when there is a target
  friend bool operator==(const EnrollmentJob&, const EnrollmentJob&) = default;
};

// An offer to replace a pending membership (owner clear) or to re-create the
// mesh with this device as owner (owner set).
struct ReplacementOffer {
  std::optional<std::string> instance;
  OperationId operation_id{};
  bool owner = false;
  friend bool operator==(const ReplacementOffer&, const ReplacementOffer&) = default;
};

// The form's own limit on a secret; the plan gate's is the same, so the form
// never accepts what the run then refuses.
inline constexpr size_t kFormSecretLimit = kStdinPayloadLimit;

bool validate_mesh_request(const MeshRequest& request);

// A refusal carries "Confirm the replacement first." or no text.
Expected<EnrollmentJob, std::optional<std::string>> request_mesh_change(
    const std::optional<ReplacementOffer>& offer, std::string_view target_instance, bool replace_toggle,
    std::string_view display_name, const SecretString& invite, bool confirmed);

}  // namespace corvanta::app
