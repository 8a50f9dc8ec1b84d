#pragma once
// What the engine tells the host about a view besides its tree position: its
// kind, its style record, its props, and the animated values the layout tree
// resolves for it.

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyx/protocol/decoration.hpp"

namespace vyx {

struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct EdgeInsets {
  float top = 0;
  float right = 0;
  float bottom = 0;
  float left = 0;
  friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

enum class ViewKind : uint8_t {
  Plain = 0,
  Text = 1,
  Image = 2,
  ScrollContainer = 3,
  TextInput = 4,
  NavigationContainer = 5,
  NavigationScreen = 6,
  NavigationLayer = 7,
  ScreenAttachment = 8,
  InputAccessory = 9,
  Canvas = 10,
  WebViewPlaceholder = 11,
  NativeComponent = 12,
  Video = 13,
};
inline constexpr uint8_t kViewKindCount = 14;
static_assert(static_cast<uint8_t>(ViewKind::ScrollContainer) == 3);
static_assert(static_cast<uint8_t>(ViewKind::Canvas) == 10);
static_assert(static_cast<uint8_t>(ViewKind::Video) + 1 == kViewKindCount);

// Unit of a transform-origin coordinate.
enum class OriginUnit : uint32_t { Points = 0, Rem = 1, Fraction = 2, Rem2 = 3 };

struct OriginValue {
  OriginUnit unit = OriginUnit::Fraction;
  float value = 0.5f;
  friend bool operator==(const OriginValue&, const OriginValue&) = default;
};

enum class TransformKind : uint8_t {
  TranslateX = 0,
  TranslateY = 1,
  Scale = 2,
  ScaleX = 3,
  ScaleY = 4,
  Rotate = 5,
  RotateX = 6,
  RotateY = 7,
  SkewX = 8,
  SkewY = 9,
  Perspective = 10,
  TranslateXFraction = 11,
  TranslateYFraction = 12,
};

struct TransformEntry {
  float value = 0;
  TransformKind kind = TransformKind::TranslateX;
  friend bool operator==(const TransformEntry&, const TransformEntry&) = default;
};

inline constexpr uint8_t kMaxTransformEntries = 16;

enum class TriState : uint8_t { Off = 0, On = 1, Unset = 2 };

// The press setting of a view's style: Off refuses presses, On allows them.
// A press goes to the first pressable view of the hit chain (the hit view
// first, then its ancestors) that admits it: the hit view itself unless it
// refuses, an ancestor only when it allows. Both hosts choose by this rule.
constexpr bool press_admits(TriState setting, bool is_hit_view) {
  return is_hit_view ? setting != TriState::Off : setting == TriState::On;
}

// Optional colour: 0xRRGGBBAA, red in the top byte.
struct OptionalColor {
  bool present = false;
  uint32_t rgba = 0;
  friend bool operator==(const OptionalColor&, const OptionalColor&) = default;
};

struct PanActivation {
  std::optional<float> activation_x;
  std::optional<float> activation_y;
  std::optional<float> failure_x;
  std::optional<float> failure_y;
  friend bool operator==(const PanActivation&, const PanActivation&) = default;
};

// Corner radii in logical pixels, clockwise from the top left.
struct CornerRadii {
  float top_left = 0;
  float top_right = 0;
  float bottom_right = 0;
  float bottom_left = 0;
  friend bool operator==(const CornerRadii&, const CornerRadii&) = default;
};

// Style flag bits: the view has a pressed style, a hovered style.
inline constexpr uint8_t kStyleFlagPressed = 1;
inline constexpr uint8_t kStyleFlagHovered = 2;

// The resolved style of a view, as the engine sends it with SetStyle. The
// decoration fields (backgrounds, borders, shadows, filters) join this record
// with the element styles that produce them.
struct Style {
  OriginValue origin_x;
  OriginValue origin_y;
  float origin_z = 0;
  std::array<TransformEntry, kMaxTransformEntries> transforms{};
  uint8_t transform_count = 0;
  float opacity = 1.0f;
  bool hidden = false;
  bool clip = false;
  uint8_t cursor = 0;
  bool selectable_text = false;
  OptionalColor text_color;
  OptionalColor tint_color;
  TriState window_drag = TriState::Unset;
  TriState press = TriState::Unset;
  std::optional<float> long_press_delay_ms;
  PanActivation pan;
  EdgeInsets hit_slop;
  uint8_t style_flags = 0;
  // Decoration, drawn by the host behind the view's children (borders and
  // outline over them).
  bool backface_hidden = false;
  OptionalColor background;
  std::vector<GradientLayer> background_image;  // painted over the colour, last first
  EdgeInsets border_width;
  // Top, right, bottom, left.
  std::array<OptionalColor, 4> border_colors{};
  LineStyle border_style = LineStyle::Solid;
  CornerRadii corner_radius;
  std::vector<BoxShadow> shadows;  // painted last first
  std::vector<Filter> filters;
  float outline_width = 0;
  OptionalColor outline_color;
  float outline_offset = 0;
  LineStyle outline_style = LineStyle::Solid;
  friend bool operator==(const Style&, const Style&) = default;
};

enum class PointerEvents : uint8_t { Auto = 0, None = 1, BoxNone = 2, BoxOnly = 3 };

struct AccessibilityValue {
  std::optional<float> min;
  std::optional<float> max;
  std::optional<float> now;
  std::shared_ptr<const std::string> text;
};

enum class CheckState : uint8_t { False = 0, True = 1, Mixed = 2 };

enum class LiveRegion : uint8_t { Off = 0, Polite = 1, Assertive = 2 };

// The framework's accessibility roles; the names are the words it accepts.
inline constexpr std::array<std::string_view, 43> kAccessibilityRoleNames = {
    "none", "button", "link", "search", "image", "imagebutton", "keyboardkey", "text",
    "adjustable", "header", "summary", "alert", "checkbox", "combobox", "menu", "menubar",
    "menuitem", "progressbar", "radio", "radiogroup", "scrollbar", "spinbutton", "switch",
    "tab", "tablist", "timer", "toolbar", "list", "grid", "table", "row", "cell",
    "columnheader", "rowgroup", "listbox", "option", "group", "region", "navigation", "tree",
    "treeitem", "menuitemcheckbox", "menuitemradio",
};
static_assert(kAccessibilityRoleNames[12] == "checkbox");
static_assert(kAccessibilityRoleNames[42] == "menuitemradio");

// The role number of a role word.
constexpr std::optional<uint8_t> accessibility_role(std::string_view name) {
  for (std::size_t i = 0; i < kAccessibilityRoleNames.size(); ++i) {
    if (kAccessibilityRoleNames[i] == name) return static_cast<uint8_t>(i);
  }
  return std::nullopt;
}

// Props of a view that are not style: accessibility, hit slop, text selection
// and pointer-events mode.
struct ViewProps {
  std::vector<std::shared_ptr<const std::string>> accessibility_actions;
  std::optional<uint32_t> level;
  std::optional<AccessibilityValue> value;
  std::shared_ptr<const std::string> label;
  std::shared_ptr<const std::string> hint;
  bool disabled = false;
  bool selected = false;
  bool busy = false;
  std::optional<bool> expanded;
  std::optional<CheckState> checked;
  std::optional<CheckState> pressed;
  bool hidden = false;
  std::optional<bool> accessible;  // absent counts as true
  LiveRegion live_region = LiveRegion::Off;
  uint8_t role = 0;  // index into kAccessibilityRoleNames
  std::shared_ptr<const std::string> identifier;
  // The view may hold the window's keyboard focus.
  bool focusable = false;
  EdgeInsets hit_slop;
  bool allows_text_selection = false;
  PointerEvents pointer_events = PointerEvents::Auto;
};

// One animated-value override slot: an f32 (opacity, transform values) or a
// colour kept as its raw 32 bits, since not every colour survives a float.
class AnimatedValue {
 public:
  enum class Tag : uint8_t { Number = 0, Color = 1 };

  static constexpr AnimatedValue number(float v) { return AnimatedValue(Tag::Number, std::bit_cast<uint32_t>(v)); }
  static constexpr AnimatedValue color(uint32_t rgba) { return AnimatedValue(Tag::Color, rgba); }

  constexpr Tag tag() const { return tag_; }
  constexpr std::optional<float> as_number() const {
    if (tag_ != Tag::Number) return std::nullopt;
    return std::bit_cast<float>(bits_);
  }
  constexpr std::optional<uint32_t> as_color() const {
    if (tag_ != Tag::Color) return std::nullopt;
    return bits_;
  }
  friend constexpr bool operator==(const AnimatedValue&, const AnimatedValue&) = default;

 private:
  constexpr AnimatedValue(Tag tag, uint32_t bits) : tag_(tag), bits_(bits) {}
  Tag tag_;
  uint32_t bits_;
};

// The view's twenty override slots (slot 1 is index 0).
inline constexpr int kAnimatedSlotCount = 20;
using AnimatedOverrides = std::array<std::optional<AnimatedValue>, kAnimatedSlotCount>;

}  // namespace vyx
