/*
 * Turns a mesh's record and the time since the last progress into one answer for the invite's
 * probe. The first check that fits wins, so a connected daemon or a start under way counts before
 * a failure or the end of patience.
 */
#include "src/app/workflow/invite_readiness.hpp"

#include <variant>

namespace corvanta::app::workflow {

namespace {

constexpr std::string_view kRecoveryPrefix = "member_list_recovery:";

}  // namespace

ReadinessAnswer invite_readiness(const std::optional<MeshRecord>& record, Clock::Duration since_last_attempt,
                                 bool flag) {
  using Kind = ReadinessAnswer::Kind;
  if (flag) return {Kind::Progress, {}};
  if (record) {
    const MeshRunState& run = record->run_state;
    if (const auto* preparing = std::get_if<MeshRunState::Preparing>(&run.state)) {
      return {Kind::ProgressText, preparing->detail};
    }
    if (const control::StatusReply* status = run.status()) {
      const auto& refusal = status->registration_refusal;
      if (refusal && refusal->starts_with(kRecoveryPrefix)) {
        return {Kind::ProgressText,
                std::string(kRestoringMembership) + "The invite can be made once it has finished."};
      }
      // A daemon that reached its mesh can hand out a link.
      if (status->connected) return {Kind::Ready, {}};
    }
    // A failed run is final only while no operation is in progress, as that operation may still
    // bring the mesh up.
    if (!record->progress) {
      if (const auto* failed = std::get_if<MeshRunState::Failed>(&run.state)) return {Kind::Failed, failed->message};
    }
  }
  // After 29 seconds the probe goes on; at exactly 30 it gives up.
  if (since_last_attempt < kReadinessPatience) return {Kind::KeepProbing, {}};
  return {Kind::Failed, std::string(kCouldNotConnect)};
}

std::string connect_failure_text(std::string text) {
  if (text == kCouldNotConnect) return std::string(kCouldNotConnectShown);
  return text;
}

}  // namespace corvanta::app::workflow
