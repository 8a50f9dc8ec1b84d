#pragma once
// What the viewer's input capture and frame presentation hand to a desktop
// transport. Each operation decides under the state lock whether the stream
// takes input now; refusals are answers and drop what was offered, and a
// class that was admitted but whose batch is refused later is released, so
// refused batches never leak credit.

#include <cstdint>
#include <optional>

#include "desktop/core/viewer_input.hpp"
#include "desktop/session/transport.hpp"

namespace corvanta::viewer {

using desktop::ViewerInputEvent;

enum class Admission : uint8_t { Input = 1, Release = 2, Wait = 4, Refused = 5 };

struct AdmissionVerdict {
  uint32_t id1 = 0;
  uint32_t id2 = 0;
  uint64_t epoch = 0;
  Admission verdict = Admission::Refused;
};

// Input accepted, and no viewport or control flag waiting to be queued.
bool stream_accepts_input(const TransportHandle& handle);
// Bit 0 of `request` asks for the release class.
AdmissionVerdict input_admission(const TransportHandle& handle, uint8_t request);
bool submit_admitted_batch(const TransportHandle& handle, const AdmissionVerdict& verdict, desktop::InputBatch batch,
                           std::optional<ViewerInputEvent> scroll);
bool submit_input_event(const TransportHandle& handle, ViewerInputEvent event);
bool submit_release_batch(const TransportHandle& handle, desktop::InputBatch batch);
void set_input_focus(const TransportHandle& handle, uint8_t focused);
bool queue_priority_marker(const TransportHandle& handle);

}  // namespace corvanta::viewer
