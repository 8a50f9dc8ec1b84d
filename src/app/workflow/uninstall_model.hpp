#pragma once
// What the workflow asks of the uninstall flow: whether a request starts an
// uninstall, its next step, and the state the window shows.

#include <cstdint>
#include <optional>
#include <string>

#include "core/update/uninstall_model.hpp"

namespace corvanta::app::workflow {

// The flow's current step: its variant index, and for the variants with data
// their flag and whether a result is present.
struct UninstallStep {
  uint8_t variant = 0;
  bool has_data = false;
  bool flag = false;
  bool has_result = false;
  std::string text;  // the user text recorded on the step
  update::UninstallState state;  // what the dialog shows
  friend bool operator==(const UninstallStep&, const UninstallStep&) = default;
};

// While the step is one of these, an uninstall runs: mesh actions are
// refused and exit waits for the step to end.
inline constexpr uint8_t kUninstallBeginStep = 0;
inline constexpr uint8_t kUninstallRemoveStep = 5;

inline bool uninstall_step_running(const std::optional<UninstallStep>& step) {
  return step && (step->variant == kUninstallBeginStep || step->variant == kUninstallRemoveStep);
}

struct UninstallStatus {
  std::optional<UninstallStep> current;
  bool ended = false;
};

// The step handed to the task runner; `needs_job` false for a step that
// counts no job.
struct UninstallJobStep {
  uint8_t action = 0;
  bool needs_job = true;
  std::optional<update::UninstallJob> job;
};

inline constexpr std::string_view kUninstallWaitText = "Wait for the current mesh action to finish, then try again.";
inline constexpr std::string_view kUninstallInterruptedText = "The uninstall was interrupted.";

class UninstallModel {
 public:
  virtual ~UninstallModel() = default;
  virtual bool starts_uninstall(uint8_t action) = 0;
  virtual std::optional<UninstallJobStep> next_step(uint8_t action) = 0;
  virtual void record_user_text(std::string text) = 0;
  virtual void mark_interrupted() = 0;
  virtual UninstallStatus status() = 0;
};

// Starts nothing; the status stays empty. For workflows without a platform.
class NoUninstall final : public UninstallModel {
 public:
  bool starts_uninstall(uint8_t) override { return false; }
  std::optional<UninstallJobStep> next_step(uint8_t) override { return std::nullopt; }
  void record_user_text(std::string) override {}
  void mark_interrupted() override {}
  UninstallStatus status() override { return {}; }
};

}  // namespace corvanta::app::workflow
