#pragma once
// What the engine thread hands its work to: the host implements this and
// wakes its own thread; every operation may be called from the engine thread.

#include <string>
#include <string_view>

#include "vyx/protocol/host_op.hpp"

namespace vyx {

class HostSink {
 public:
  virtual ~HostSink() = default;

  virtual void push_op_batch(OpBatch batch) = 0;
  virtual void push_host_text(std::string_view bytes) = 0;
  // The text of a value already formatted for display.
  virtual void push_host_text_display(std::string text) = 0;
  virtual void request_surface_tick() = 0;
  virtual void notify_host_callback() = 0;
};

}  // namespace vyx
