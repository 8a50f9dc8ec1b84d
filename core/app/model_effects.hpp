#pragma once
// Side effects of model updates: decided under the state lock, run after it
// is released, so that no file is touched while other threads wait for the
// model. A failing effect is not dropped: it becomes the mesh's notice.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app_model.hpp"
#include "core/base/io_error.hpp"

namespace corvanta::app {

inline constexpr std::string_view kStopIntentNotCleared = "Could not clear Stop intent: ";
inline constexpr std::string_view kLaunchedSettingsNotRecorded =
    "Could not record the settings the daemon was started with: ";

struct Effect {
  std::function<IoResult<void>()> run;
  // The notice on failure is this followed by the error's text.
  std::string failure_prefix;
};

class Effects {
 public:
  void add(std::function<IoResult<void>()> run, std::string_view failure_prefix) {
    effects_.push_back(Effect{std::move(run), std::string(failure_prefix)});
  }
  bool empty() const { return effects_.empty(); }

  // Runs every effect in order with no model lock held; the last failure
  // becomes the mesh's notice, whatever operation runs on it then.
  void run(AppModel& model, std::string_view mesh_id);

 private:
  std::vector<Effect> effects_;
};

// The first-join files are a convenience of the first-join prompt: a failed
// write is logged, never shown as the mesh's notice.
void log_first_join_failure(std::string_view what, const IoResult<void>& result);

// Changes of the mesh's own cache files: the entry keeps what they will hold
// (state lock held), the effect writes it.
void record_stop_intent(Effects& effects, MeshEntry& entry, bool stopped);
void record_launched_settings(Effects& effects, MeshEntry& entry, std::string fingerprint);
void forget_launched_settings(Effects& effects, MeshEntry& entry);

}  // namespace corvanta::app
