#pragma once
// What the reconciler keeps of each mounted element: its host view, its
// children, its layout node and what it last sent the host. Only the
// reconciler's own files see it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vyx/reconciler/reconciler.hpp"

namespace vyx {

struct Reconciler::Mounted {
  ElementKind kind = ElementKind::View;
  Element element{ElementKind::Empty};
  std::string key;
  uint32_t id = 0;  // host view; 0 for components and empty elements
  Mounted* parent = nullptr;
  std::vector<std::unique_ptr<Mounted>> children;
  Scope scope;
  Scope reactive;
  bool fresh = false;

  LayoutNode layout;
  uint32_t interaction = 0;
  bool disabled = false;
  bool pressable = false;  // the host routes descendants' presses here
  std::unique_ptr<Decoration> extra;  // the reactive style overlay
  std::shared_ptr<const Style> style;  // as last sent
  std::string text;
  std::shared_ptr<const TextContent> content;
  std::unique_ptr<MeasuredText> measured;
  // Sizes measured per width, kept until the text or its geometry changes.
  std::vector<std::pair<std::optional<float>, TextSize>> text_sizes;
  std::shared_ptr<const PositionedText> positioned;
  float positioned_width = -1;
  TextOrigin text_origin;
  bool text_pending = false;  // a SetText is due
  uint16_t tracked = 0;       // interaction flags the host was told to track
  EventMask mask;
  EventMask registered;  // kinds with an engine handler in place
  LayerOptions element_layer_options{};
  std::vector<std::shared_ptr<RefSlot>> refs;
  std::vector<uint32_t> sent_children;
  Rect sent_frame;
  bool frame_sent = false;
  TextSize sent_content{-1, -1};
  std::optional<Rect> sent_bounds;

  // What only some kinds keep: made when such an element mounts, so the
  // views of a long list stay small.
  struct ComponentPart {
    RenderFn render;
    std::shared_ptr<const ComponentSpec> spec;
    std::function<void(const ComponentSpec&)> feed;
  };
  struct InputPart {
    std::string value;
    uint32_t count = 0;  // the host's latest count of user changes
    std::shared_ptr<const TextFieldProps> props;
    std::optional<Rect> sent_field_frame;  // the field's place inside its view
  };
  struct ImagePart {
    std::string svg_text;
    std::optional<ImageSource> image;
  };
  std::unique_ptr<ComponentPart> component;
  std::unique_ptr<InputPart> input;
  std::unique_ptr<ImagePart> media;
};

}  // namespace vyx
