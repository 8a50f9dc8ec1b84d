#pragma once
// The state of one hosted view: what the applier writes, what allocation and
// painting read, and the slots where the image, canvas, shader, text and
// accessibility modules keep their per-view sub-states.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/view/boxed_value.hpp"
#include "host/gtk/gtk_ptr.hpp"
#include "host/scroll/scroll_state.hpp"
#include "host/view/view_overrides.hpp"
#include "vyx/animation/animation_record.hpp"
#include "vyx/protocol/host_op.hpp"
#include "vyx/protocol/view.hpp"


namespace vyx::host {

// Sub-states owned by the modules that define them; a view only holds them.
struct ShaderState;
struct ImageState;
struct CanvasState;
struct TextLayoutCache;
struct TextSelectionState;
struct TextHighlightState;
struct TextFieldState;
struct AccessibilitySnapshot;

using vyx::ViewKind;
using ViewStyle = vyx::Style;
using ViewProps = vyx::ViewProps;

// The layout or transition animation running on a view (see
// host/animation/layout_animation.hpp); transforms and painting read its current values.
using AnimationRecord = vyx::AnimationRecord;

// A record a view shares with the operation that set it, and so with every
// view given the same one: a long list of rows styled alike keeps one style.
// Unset reads as the record's defaults.
template <typename T>
class SharedRecord {
 public:
  SharedRecord() = default;
  SharedRecord(std::shared_ptr<const T> record) : record_(std::move(record)) {}
  const T& operator*() const { return record_ ? *record_ : defaults(); }
  const T* operator->() const { return &**this; }
  const std::shared_ptr<const T>& shared() const { return record_; }
  // A record of this view's own, to change one field of it: a copy of the
  // shared one that replaces it here only.
  T& edit() {
    auto own = std::make_shared<T>(**this);
    T& fields = *own;
    record_ = std::move(own);
    return fields;
  }

 private:
  static const T& defaults() {
    static const T record{};
    return record;
  }
  std::shared_ptr<const T> record_;
};

// A widget that is not a view, allocated by its host view at a rectangle.
struct ForeignChild {
  GtkWidget* widget = nullptr;  // kept alive by being a child of the view
  Rect rect;
};

struct ViewState {
  // First, together: the layout pass reads them for every animated view in
  // every frame.
  ViewOverrides overrides;
  ViewKind kind = ViewKind::Plain;
  uint16_t interaction_flags = 0;
  uint16_t interaction_state = 0;
  uint32_t node_id = 0;
  // Replaced as a whole by the operations that carry them.
  SharedRecord<ViewStyle> style;
  SharedRecord<ViewProps> props;
  Rect frame;
  // The owning module's type stays incomplete here; shared_ptr keeps its
  // deleter, the state is still the only owner.
  std::shared_ptr<ShaderState> shader;
  bool live_shader = false;
  // Repaint bookkeeping of the text painter.
  uint8_t repaint_phase = 0;
  bool force_repaint = false;
  float transition_opacity = 1.0f;
  std::shared_ptr<ImageState> image;
  std::vector<ForeignChild> foreign_children;
  BoxedOptional<ScrollState> scroll;
  std::shared_ptr<CanvasState> canvas;
  EventMask event_mask;
  float host_translation_x = 0;
  float host_translation_y = 0;
  std::shared_ptr<const TextContent> text;
  std::shared_ptr<const PositionedText> text_layout;
  TextOrigin text_origin;
  float text_width = 0;
  float text_height = 0;
  std::shared_ptr<TextLayoutCache> text_cache;
  std::shared_ptr<TextSelectionState> text_selection;
  std::shared_ptr<TextHighlightState> text_highlight;
  std::shared_ptr<TextFieldState> text_input;
  std::optional<PointerBinding> pointer_binding;
  BoxedOptional<AnimationRecord> animation;
  std::shared_ptr<const std::string> widget_name;
  std::shared_ptr<AccessibilitySnapshot> accessibility;
  std::shared_ptr<const TextContent> last_text;
  std::optional<Rect> descendant_bounds;
};

// Interaction state bits.
inline constexpr uint16_t kInteractionPressed = 1;
inline constexpr uint16_t kInteractionHovered = 2;
inline constexpr uint16_t kInteractionFocused = 4;

ViewState new_view_state(uint32_t node_id, ViewKind kind);

// The override slot of transform entry n (0-based): slot 2 + (n + 1), that is
// index n + 2 of the overrides.
inline constexpr int transform_override_index(int entry) { return entry + 2; }
inline constexpr int kOpacityOverrideIndex = 0;

// Points of an origin coordinate against the view's length on that axis.
float resolve_origin(const OriginValue& origin, float length);

// The style's transform composed about its origin, with a running animation
// after the list; null when the view is untransformed.
TransformPtr view_transform(const ViewState& state);

}  // namespace vyx::host
