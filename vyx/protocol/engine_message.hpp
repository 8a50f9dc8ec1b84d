#pragma once
// Messages to the engine: from the host (view events, sizes, display facts,
// frames) and the stop message of the engine handle. Each payload type
// carries the message kind number it travels as.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "vyx/protocol/display_info.hpp"
#include "vyx/protocol/value.hpp"
#include "vyx/protocol/view.hpp"

namespace vyx {

// Frame-timing statistics shared between the host's recorder and the engine.
struct FrameTimingStats;

// One layout event queued by the host's layout tree during a layout pass.
struct LayoutEvent {
  uint32_t node = 0;
  uint32_t kind = 0;
  float width = 0;
  float height = 0;
};
static_assert(sizeof(LayoutEvent) == 16);

// The named resources registered with a surface, handed to each new engine.
struct NamedResources {
  std::array<std::map<std::string, Value>, 3> tables;
};

namespace msg {

struct ViewEvent { static constexpr uint32_t kKind = 2; uint32_t node = 0; uint32_t kind = 0; Value value; };
struct ScrollOffset {
  static constexpr uint32_t kKind = 3;
  uint32_t node = 0;
  uint32_t request_counter = 0;
  float x = 0;
  float y = 0;
};
struct TextSelection { static constexpr uint32_t kKind = 4; std::vector<uint32_t> nodes; };
struct TextFieldScroll {
  static constexpr uint32_t kKind = 5;
  uint32_t node = 0;
  float offset_x = 0;
  float offset_y = 0;
  float content_width = 0;
  float content_height = 0;
  float viewport_width = 0;
  float viewport_height = 0;
};
struct LayoutEvents { static constexpr uint32_t kKind = 8; std::vector<LayoutEvent> events; };
struct RootSize { static constexpr uint32_t kKind = 9; float width = 0; float height = 0; };
struct DisplayMetrics { static constexpr uint32_t kKind = 11; DisplayInfo info; };
struct Insets {
  static constexpr uint32_t kKind = 12;
  uint32_t node = 0;
  EdgeInsets insets;
  float width = 0;
  float height = 0;
};
struct Frame { static constexpr uint32_t kKind = 14; };
struct InteractionState { static constexpr uint32_t kKind = 15; uint32_t node = 0; uint32_t state = 0; };
struct FrameTiming { static constexpr uint32_t kKind = 22; std::shared_ptr<FrameTimingStats> stats; };
struct Resources { static constexpr uint32_t kKind = 23; std::shared_ptr<const NamedResources> resources; };
struct Stop { static constexpr uint32_t kKind = 29; };

}  // namespace msg

using EngineMessagePayload =
    std::variant<msg::ViewEvent, msg::ScrollOffset, msg::TextSelection, msg::TextFieldScroll,
                 msg::LayoutEvents, msg::RootSize, msg::DisplayMetrics, msg::Insets, msg::Frame,
                 msg::InteractionState, msg::FrameTiming, msg::Resources, msg::Stop>;

struct EngineMessage {
  EngineMessagePayload payload;

  template <typename T>
  EngineMessage(T message) : payload(std::move(message)) {}

  uint32_t kind() const {
    return std::visit([](const auto& m) { return std::decay_t<decltype(m)>::kKind; }, payload);
  }
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&payload);
  }
};

static_assert(msg::ViewEvent::kKind == 2 && msg::ScrollOffset::kKind == 3);
static_assert(msg::TextSelection::kKind == 4 && msg::TextFieldScroll::kKind == 5);
static_assert(msg::LayoutEvents::kKind == 8 && msg::RootSize::kKind == 9);
static_assert(msg::DisplayMetrics::kKind == 11 && msg::Insets::kKind == 12);
static_assert(msg::Frame::kKind == 14 && msg::InteractionState::kKind == 15);
static_assert(msg::FrameTiming::kKind == 22 && msg::Resources::kKind == 23);
static_assert(msg::Stop::kKind == 29);

}  // namespace vyx
