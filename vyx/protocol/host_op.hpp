/*
 * Gives each change its own struct with a kKind number and gathers them in the HostOp variant,
 * whose order is tied to those numbers at compile time. Most operations name their view by a
 * uint32_t id. Larger payloads such as styles, text layouts and property sets sit behind shared
 * pointers to const, so copying an operation or a whole OpBatch shares them. Commands are nested
 * one level deeper: op::Command wraps a HostCommand, which has a numbering of its own.
 */
#pragma once
// Host operations: the engine describes every change of the user interface as
// an ordered batch of these. The variant's alternative index is the kind.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vyx/protocol/host_command.hpp"
#include "vyx/protocol/image.hpp"
#include "vyx/protocol/layout_animation.hpp"
#include "vyx/protocol/media.hpp"
#include "vyx/protocol/navigation.hpp"
#include "vyx/protocol/scroll.hpp"
#include "vyx/protocol/shortcut.hpp"
#include "vyx/protocol/text.hpp"
#include "vyx/protocol/text_field.hpp"
#include "vyx/protocol/value.hpp"
#include "vyx/protocol/view.hpp"
#include "vyx/protocol/view_event.hpp"

namespace vyx {

// Records owned by the modules that draw or run them (canvas, shaders,
// navigation effects); the operations only carry them.
struct CanvasCommandList;
// These records stay incomplete here. A shared_ptr can still hold, copy and release them, because
// the deleter is fixed where the object is created.
struct ShaderDescription;
struct NavEffect;

// A shader uniform update: slot, value kind and the value's raw bits.
struct UniformUpdate {
  uint16_t slot = 0;
  uint32_t kind = 0;
  // The kind says how to read these bits. Equality compares the bits together with slot and kind,
  // not the numbers they encode.
  uint32_t value = 0;
  friend bool operator==(const UniformUpdate&, const UniformUpdate&) = default;
};

// The values a pan or pinch on a view drives (presence is what counts).
struct PointerBinding {
  // A present 0 is still a binding, so test the optional and not the number in it.
  std::optional<uint32_t> translate_x;
  std::optional<uint32_t> translate_y;
  std::optional<uint32_t> scale;
  std::optional<uint32_t> rotation;
  friend bool operator==(const PointerBinding&, const PointerBinding&) = default;
};

// One named property for UpdateNativeComponent, whose vector keeps the order and does not stop a
// name from appearing twice.
struct NativePropEntry {
  std::string name;
  Value value;
};

namespace op {

struct CreateView { static constexpr uint8_t kKind = 0; uint32_t id = 0; ViewKind kind = ViewKind::Plain; };
struct SetInteractionFlags { static constexpr uint8_t kKind = 1; uint32_t id = 0; uint16_t flags = 0; };
struct InsertChild {
  static constexpr uint8_t kKind = 2;
  // Tells a real sibling id in before from the default 0.
  uint8_t has_before = 0;
  uint32_t before = 0;
  uint32_t parent = 0;
  uint32_t child = 0;
};
struct RemoveChild { static constexpr uint8_t kKind = 3; uint32_t id = 0; };
struct DeleteView { static constexpr uint8_t kKind = 4; uint32_t id = 0; };
struct SetFrame {
  static constexpr uint8_t kKind = 5;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  uint32_t id = 0;
};
// No bounds is distinct from a rectangle of size zero.
struct SetDescendantBounds { static constexpr uint8_t kKind = 6; std::optional<Rect> bounds; uint32_t id = 0; };
// The style is shared and const, so copying the operation copies a pointer and no holder can
// change the style through it. A default-built operation holds null.
struct SetStyle { static constexpr uint8_t kKind = 7; std::shared_ptr<const Style> style; uint32_t id = 0; };
struct SetText {
  static constexpr uint8_t kKind = 8;
  std::shared_ptr<const TextContent> content;
  std::shared_ptr<const PositionedText> layout;
  TextOrigin origin;
  uint32_t id = 0;
};
struct SetEventMask { static constexpr uint8_t kKind = 9; EventMask mask; uint32_t id = 0; };
struct SetImage {
  static constexpr uint8_t kKind = 10;
  ImageProps props;
  std::optional<ImageSource> source;
  uint32_t id = 0;
  uint32_t fit = 0;  // ObjectFit
};
struct SetScrollAxes {
  static constexpr uint8_t kKind = 11;
  uint32_t id = 0;
  uint8_t horizontal = 0;
  uint8_t show_indicator = 0;
  uint8_t hide_horizontal_indicator = 0;
  uint8_t mirror = 0;
};
struct SetContentSize { static constexpr uint8_t kKind = 12; float width = 0; float height = 0; uint32_t id = 0; };
struct ShiftScrollOffset { static constexpr uint8_t kKind = 13; uint32_t id = 0; float dx = 0; float dy = 0; };
struct SetHostFlag { static constexpr uint8_t kKind = 14; uint8_t flag = 0; };
struct SetDisplayOverride { static constexpr uint8_t kKind = 15; uint8_t mode = 0; };
struct SetShortcuts { static constexpr uint8_t kKind = 16; std::shared_ptr<const std::vector<ShortcutSpec>> shortcuts; };
struct SetStickyHeaders { static constexpr uint8_t kKind = 17; std::vector<StickyEntry> headers; uint32_t id = 0; };
struct SetScrollConfig { static constexpr uint8_t kKind = 18; ScrollConfig config; uint32_t id = 0; };
struct SetRefreshing { static constexpr uint8_t kKind = 19; uint32_t id = 0; uint8_t refreshing = 0; };
struct SetCanvasCommands { static constexpr uint8_t kKind = 20; std::shared_ptr<const CanvasCommandList> commands; uint32_t id = 0; };
struct SetShader { static constexpr uint8_t kKind = 21; std::shared_ptr<const ShaderDescription> shader; uint32_t id = 0; };
struct SetShaderUniforms {
  static constexpr uint8_t kKind = 22;
  std::vector<UniformUpdate> uniforms;
  // Kept beside the vector with nothing here tying it to uniforms.size(), so code that fills the
  // operation sets both.
  uint32_t count = 0;
  uint32_t id = 0;
};
// Not an operation and so without a kKind; it is the payload of SetNavigationState. An absent
// duration is distinct from 0 ms.
struct NavEffectSetting {
  std::shared_ptr<const NavEffect> effect;
  std::optional<double> duration_ms;
};
struct SetNavigationState { static constexpr uint8_t kKind = 23; std::optional<NavEffectSetting> effect; uint32_t id = 0; };
struct RedrawShader { static constexpr uint8_t kKind = 24; uint32_t id = 0; };
// Kinds 25 and 30 are consumed by the host's layout tree and never applied.
struct LayoutTreeOnly25 { static constexpr uint8_t kKind = 25; uint32_t id = 0; Value payload; };
struct SetPointerBinding { static constexpr uint8_t kKind = 26; PointerBinding binding; uint32_t id = 0; };
struct SetViewProps { static constexpr uint8_t kKind = 27; std::shared_ptr<const ViewProps> props; uint32_t id = 0; };
// Null, an empty string and a text are three different states of the label.
struct SetAccessibilityLabel { static constexpr uint8_t kKind = 28; std::shared_ptr<const std::string> label; uint32_t id = 0; };
struct SetLayoutAnimation { static constexpr uint8_t kKind = 29; LayoutAnimationConfig config; };
// Keeps its place in the variant although it is never applied: without it SetTextInputProps would
// move from index 31 to 30, and all later kinds with it.
struct LayoutTreeOnly30 { static constexpr uint8_t kKind = 30; uint32_t id = 0; Value payload; };
struct SetTextInputProps { static constexpr uint8_t kKind = 31; std::shared_ptr<const TextFieldProps> props; uint32_t id = 0; };
struct SetTextInputValue { static constexpr uint8_t kKind = 32; std::string text; uint32_t id = 0; uint32_t revision = 0; };
struct SetTextInputLayout { static constexpr uint8_t kKind = 33; std::array<float, 4> values{}; uint32_t id = 0; };
struct SetNavigationOptions { static constexpr uint8_t kKind = 34; std::shared_ptr<const ScreenOptions> options; uint32_t id = 0; };
struct SetMediaSource { static constexpr uint8_t kKind = 35; std::shared_ptr<const MediaProps> props; uint32_t id = 0; };
// Starts from kDefaultLayerOptions, so a default-built operation carries those defaults.
struct ConfigureNavigationLayer { static constexpr uint8_t kKind = 36; LayerOptions options = kDefaultLayerOptions; uint32_t id = 0; };
// The component's name travels only here; UpdateNativeComponent carries just the id, so the host
// has to remember which component an id stands for.
struct MountNativeComponent { static constexpr uint8_t kKind = 37; std::string name; uint32_t id = 0; };
// Kind 38 is ignored by the host.
struct Ignored38 { static constexpr uint8_t kKind = 38; };
struct UpdateNativeComponent {
  static constexpr uint8_t kKind = 39;
  std::vector<NativePropEntry> entries;
  uint32_t count = 0;
  uint32_t id = 0;
};
// Two numberings meet here: a ScrollTo for view 5 is kind 40 with id 5, and tag 2 inside. A
// default-built Command holds cmd::Focus, the first alternative.
struct Command { static constexpr uint8_t kKind = 40; HostCommand command; uint32_t id = 0; };

}  // namespace op

using HostOp = std::variant<
    op::CreateView, op::SetInteractionFlags, op::InsertChild, op::RemoveChild, op::DeleteView,
    op::SetFrame, op::SetDescendantBounds, op::SetStyle, op::SetText, op::SetEventMask,
    op::SetImage, op::SetScrollAxes, op::SetContentSize, op::ShiftScrollOffset, op::SetHostFlag,
    op::SetDisplayOverride, op::SetShortcuts, op::SetStickyHeaders, op::SetScrollConfig,
    op::SetRefreshing, op::SetCanvasCommands, op::SetShader, op::SetShaderUniforms,
    op::SetNavigationState, op::RedrawShader, op::LayoutTreeOnly25, op::SetPointerBinding,
    op::SetViewProps, op::SetAccessibilityLabel, op::SetLayoutAnimation, op::LayoutTreeOnly30,
    op::SetTextInputProps, op::SetTextInputValue, op::SetTextInputLayout,
    op::SetNavigationOptions, op::SetMediaSource, op::ConfigureNavigationLayer,
    op::MountNativeComponent, op::Ignored38, op::UpdateNativeComponent, op::Command>;

// Has the same value as kHostCommandCount but counts another list; each changes on its own.
inline constexpr uint8_t kHostOpCount = 41;

namespace detail {
// The twin of tags_follow_index() for kKind; an alternative without a kKind does not compile here.
template <typename Variant, std::size_t... I>
constexpr bool kinds_follow_index(std::index_sequence<I...>) {
  return ((std::variant_alternative_t<I, Variant>::kKind == I) && ...);
}
}  // namespace detail

static_assert(std::variant_size_v<HostOp> == kHostOpCount);
// Placing SetFrame ahead of DeleteView, for example, would give it index 4 against a kKind of 5
// and stop the build.
static_assert(detail::kinds_follow_index<HostOp>(std::make_index_sequence<kHostOpCount>{}));

// The index suffices because kinds run from 0 without gaps. EngineMessage::kind() has to visit
// instead, since its numbers skip, as from 5 to 8.
inline uint8_t host_op_kind(const HostOp& op) { return static_cast<uint8_t>(op.index()); }

// Kinds that only the host's layout tree consumes.
inline bool layout_tree_only(uint8_t kind) { return kind == 25 || kind == 30; }

using OpBatch = std::vector<HostOp>;

}  // namespace vyx
