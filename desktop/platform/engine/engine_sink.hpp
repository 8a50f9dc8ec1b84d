#pragma once
// The engine's sink for what the owner's pump delivers: every event is shown
// to the window's input slot and offered to the audio table; sound records
// stop there, and everything else, stream ends included, goes on to the
// presenter's video delivery, whose refusal goes back to the pump.
//
// GTK main thread only.

#include <functional>
#include <memory>

#include "desktop/platform/engine/viewer_audio_table.hpp"
#include "desktop/platform/presenter/frame_presenter.hpp"
#include "common/cell/borrow_cell.hpp"

namespace corvanta::viewer {

struct EngineSinkTargets {
  // Empty until viewer windows take input from the stream.
  std::function<void(const SinkEvent&)> window_input;
  std::shared_ptr<BorrowCell<ViewerAudioTable>> audio;
  std::shared_ptr<BorrowCell<FramePresenter*>> presenter;
};

std::optional<SinkEvent> forward_engine_notification(EngineSinkTargets& targets, SinkEvent event);

class ViewerEngineSink final : public EngineSink {
 public:
  explicit ViewerEngineSink(EngineSinkTargets targets) : targets_(std::move(targets)) {}
  std::optional<SinkEvent> deliver(SinkEvent event) override {
    return forward_engine_notification(targets_, std::move(event));
  }

 private:
  EngineSinkTargets targets_;
};

}  // namespace corvanta::viewer
