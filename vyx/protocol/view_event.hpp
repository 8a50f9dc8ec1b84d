/*
 * Ties one event number to three uses: an enumerator, a position in the name table and a bit in a
 * 128-bit mask. A handler prop name goes through view_event_kind to its kind, and that number can
 * then set or test a bit in EventMask or be turned back into the name. The enum, the count and the
 * name table therefore have to change together, and the static asserts catch several ways they can
 * drift apart.
 */
#pragma once
// View event kinds: the number is both the kind sent with a view event and
// the bit of the view's event mask; the name is the handler prop of the kind.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vyx {

// The numbers are written out because they index kViewEventNames and choose mask bits; renumbering
// a kind changes both. EventMask has room for numbers up to 127.
enum class ViewEventKind : uint32_t {
  Press = 0, LongPress = 1, PanStart = 2, PanEnd = 3, Refresh = 4, LoadMore = 5,
  ScrollEnd = 6, Load = 7, Error = 8, ChangeText = 9, SubmitEditing = 10, Focus = 11,
  Blur = 12, PressIn = 13, PressOut = 14, Layout = 15, PinchStart = 16, PinchEnd = 17,
  RotationStart = 18, RotationEnd = 19, AccessibilityAction = 20, Dismiss = 21,
  RequestClose = 22, Show = 23, Insets = 24, LoadStart = 25, Message = 26,
  NavigationStateChange = 27, Progress = 28, End = 29, Buffer = 30,
  ViewableItemsChange = 31, BackPress = 32, Scroll = 33, ScrollDragStart = 34,
  ScrollDragEnd = 35, MomentumStart = 36, MomentumEnd = 37, Dialog = 38, Touch = 39,
  SelectionChange = 40, KeyPress = 41, LoadEnd = 42, ImageInfo = 43, TextLayout = 44,
  ContentSizeChange = 45, BackRequest = 46, NativeEvent = 47, Clipboard = 48,
  KeyCommand = 49, Menu = 50, MouseEnter = 51, MouseLeave = 52, FileDragEnter = 53,
  FileDragLeave = 54, FileDrop = 55, MouseMove = 56, ContextMenu = 57,
  CompositionChange = 58, PressOutside = 59, Cancel = 60, Position = 61, Host = 62,
  Pick = 63, LoadMoreAtStart = 64, OpenUrl = 65, CaretMove = 66, Paste = 67,
  ScreenColor = 68, FileRequest = 69, Speech = 70, Download = 71,
};

inline constexpr uint32_t kViewEventKindCount = 72;

// Entry k belongs to the kind numbered k. A table with too few names would still compile as an
// array, with empty views at the end, which the check on entry 71 below turns into an error.
inline constexpr std::array<std::string_view, kViewEventKindCount> kViewEventNames = {
    "onPress", "onLongPress", "onPanStart", "onPanEnd", "onRefresh", "onLoadMore",
    "onScrollEnd", "onLoad", "onError", "onChangeText", "onSubmitEditing", "onFocus",
    "onBlur", "onPressIn", "onPressOut", "onLayout", "onPinchStart", "onPinchEnd",
    "onRotationStart", "onRotationEnd", "onAccessibilityAction", "onDismiss",
    "onRequestClose", "onShow", "onInsets", "onLoadStart", "onMessage",
    "onNavigationStateChange", "onProgress", "onEnd", "onBuffer", "onViewableItemsChange",
    "onBackPress", "onScroll", "onScrollDragStart", "onScrollDragEnd", "onMomentumStart",
    "onMomentumEnd", "onDialog", "onTouch", "onSelectionChange", "onKeyPress", "onLoadEnd",
    "onImageInfo", "onTextLayout", "onContentSizeChange", "onBackRequest", "onNativeEvent",
    "onClipboard", "onKeyCommand", "onMenu", "onMouseEnter", "onMouseLeave",
    "onFileDragEnter", "onFileDragLeave", "onFileDrop", "onMouseMove", "onContextMenu",
    "onCompositionChange", "onPressOutside", "onCancel", "onPosition", "onHost", "onPick",
    "onLoadMoreAtStart", "onOpenUrl", "onCaretMove", "onPaste", "onScreenColor",
    "onFileRequest", "onSpeech", "onDownload",
};

// These pin chosen positions at compile time, so a name inserted or dropped ahead of a checked
// entry stops the build.
static_assert(static_cast<uint32_t>(ViewEventKind::Press) == 0);
static_assert(static_cast<uint32_t>(ViewEventKind::BackPress) == 32);
static_assert(static_cast<uint32_t>(ViewEventKind::KeyCommand) == 49);
static_assert(static_cast<uint32_t>(ViewEventKind::FileDrop) == 55);
static_assert(static_cast<uint32_t>(ViewEventKind::Download) + 1 == kViewEventKindCount);
static_assert(kViewEventNames[49] == "onKeyCommand");
static_assert(kViewEventNames[71] == "onDownload");

// The handler prop name of a kind; empty for a kind outside the table.
constexpr std::string_view view_event_name(uint32_t kind) {
  // The kind arrives as a raw number, so the bound is tested before indexing; 72 already yields
  // the empty view.
  return kind < kViewEventKindCount ? kViewEventNames[kind] : std::string_view{};
}

// The kind of a handler prop name.
constexpr std::optional<ViewEventKind> view_event_kind(std::string_view name) {
  // A linear scan with an exact, case-sensitive match; "onPress" gives kind 0, while "press" gives
  // nullopt.
  for (uint32_t k = 0; k < kViewEventKindCount; ++k) {
    if (kViewEventNames[k] == name) return static_cast<ViewEventKind>(k);
  }
  return std::nullopt;
}

// Which event kinds a view listens to (bit k for kind k).
struct EventMask {
  uint64_t low = 0;
  uint64_t high = 0;

  // Numbers from 128 up report false, which also keeps each shift below the 64-bit width, where it
  // would be undefined. Kind 71 reads bit 7 of high.
  constexpr bool has(uint32_t kind) const {
    if (kind >= 128) return false;
    return kind < 64 ? (low >> kind) & 1 : (high >> (kind - 64)) & 1;
  }
  constexpr bool has(ViewEventKind kind) const { return has(static_cast<uint32_t>(kind)); }
  // Changes one bit and leaves the others alone; numbers from 128 up are ignored, matching has.
  constexpr void set(uint32_t kind, bool on = true) {
    if (kind >= 128) return;
    uint64_t& word = kind < 64 ? low : high;
    // The one is 64 bits wide because a plain int could not be shifted up to 63. Kind 64 lands on
    // bit 0 of high.
    uint64_t bit = uint64_t{1} << (kind % 64);
    word = on ? (word | bit) : (word & ~bit);
  }
  constexpr void set(ViewEventKind kind, bool on = true) { set(static_cast<uint32_t>(kind), on); }
  friend constexpr bool operator==(const EventMask&, const EventMask&) = default;
};

// Interaction-state bits, as tracked by the host and reported to the engine.
inline constexpr uint32_t kInteractionPressed = 1;
// Each state is a separate bit, so states combine by or: pressed with focused is 1 | 4 = 5.
inline constexpr uint32_t kInteractionHovered = 2;
inline constexpr uint32_t kInteractionFocused = 4;

}  // namespace vyx
