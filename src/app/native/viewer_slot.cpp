#include "src/app/native/viewer_slot.hpp"

#include <unistd.h>

#include "core/base/error.hpp"
#include "desktop/platform/engine/viewer_sync.hpp"

namespace corvanta::app::native {

namespace {

void print_viewer_unavailable(const std::string& why) {
  std::string line(kViewerUnavailablePrefix);
  line += why;
  line += '\n';
  (void)write_all(STDERR_FILENO, line);
}

}  // namespace

void start_viewer_slot(ViewerSlot& slot, const workflow::WorkflowHandle& handle) {
  std::shared_ptr<startup::ViewerStart> pending = std::move(slot.pending);
  slot.pending.reset();
  if (!pending) return;
  if (!*pending) {
    print_viewer_unavailable(pending->error().text());
    return;
  }
  auto started = viewer::start_viewer_engine(std::move(**pending), viewer_workflow_notifier(handle));
  if (!started) {
    print_viewer_unavailable(started.error().text());
    return;
  }
  slot.engine.emplace(std::move(*started));
}

void feed_viewer_slot(ViewerSlot& slot) {
  if (!slot.engine || slot.engine->exit_control().state.load() == viewer::kViewerEngineRetired) return;
  (void)viewer::sync_viewer_targets(*slot.engine->state());
}

void begin_viewer_slot_exit(ViewerSlot& slot) {
  if (slot.engine) viewer::begin_engine_exit(*slot.engine);
}

bool poll_viewer_slot_exit(ViewerSlot& slot) { return slot.engine && viewer::poll_engine_exit(*slot.engine); }

}  // namespace corvanta::app::native
