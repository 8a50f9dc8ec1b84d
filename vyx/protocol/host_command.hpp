/*
 * Gives each command its own struct with a kTag and gathers them in the HostCommand variant. A
 * command's number is its position in that list, and the checks at the end stop the build if a
 * kTag and its position differ. New commands therefore go at the end, with the count raised;
 * inserting one earlier would renumber all that follow.
 */
#pragma once
// View commands the engine sends to the host inside a Command operation. The
// variant's alternative index is the command's 8-bit tag.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "vyx/protocol/layout_animation.hpp"
#include "vyx/protocol/value.hpp"

namespace vyx {
namespace cmd {

// Records of commands that the host passes on to its own services (status
// bar, theme tokens, dialogs, clipboard images, pickers, desktop requests)
// travel as framework values; the service that runs the command reads them.
struct Focus { static constexpr uint8_t kTag = 0; };
struct Blur { static constexpr uint8_t kTag = 1; };
struct ScrollTo { static constexpr uint8_t kTag = 2; float x = 0; float y = 0; bool animated = false; };
struct LayoutAnimation { static constexpr uint8_t kTag = 3; LayoutTransitionSpec transition; };
struct ExitApp { static constexpr uint8_t kTag = 4; };
struct Back { static constexpr uint8_t kTag = 5; };
struct Reload { static constexpr uint8_t kTag = 6; };
struct GoBack { static constexpr uint8_t kTag = 7; };
struct GoForward { static constexpr uint8_t kTag = 8; };
struct StopLoading { static constexpr uint8_t kTag = 9; };
struct InjectJavaScript { static constexpr uint8_t kTag = 10; std::string script; };
struct PostMessage { static constexpr uint8_t kTag = 11; std::string message; };
struct SendInput { static constexpr uint8_t kTag = 12; Value input; };
struct Seek { static constexpr uint8_t kTag = 13; double position = 0; };
struct ScrollToIndex {
  static constexpr uint8_t kTag = 14;
  uint32_t index = 0;
  float view_position = 0;
  float view_offset = 0;
  bool animated = false;
};
struct ZoomTo {
  static constexpr uint8_t kTag = 15;
  float scale = 1;
  // No center is a state of its own, distinct from the point (0, 0).
  std::optional<std::pair<float, float>> center;
  bool animated = false;
};
struct ScrollToEnd { static constexpr uint8_t kTag = 16; bool animated = false; };
struct StatusBar { static constexpr uint8_t kTag = 17; Value config; };
struct Tokens { static constexpr uint8_t kTag = 18; Value tokens; };
// Same shape as StatusBar; only the type, and so tag 19 against 17, tells the two apart. A visitor
// must match on the type and not on the presence of a config member.
struct SetStatusBar { static constexpr uint8_t kTag = 19; Value config; };
struct Dialog { static constexpr uint8_t kTag = 20; Value dialog; };
struct SetJsResponder { static constexpr uint8_t kTag = 21; Value block; };
struct ClearJsResponder { static constexpr uint8_t kTag = 22; };
struct SetSelection { static constexpr uint8_t kTag = 23; uint32_t start = 0; uint32_t end = 0; };
struct Announce { static constexpr uint8_t kTag = 24; std::string text; };
struct ImageInfo { static constexpr uint8_t kTag = 25; uint32_t id = 0; std::string uri; };
struct AccessibilityFocus { static constexpr uint8_t kTag = 26; };
struct Measure { static constexpr uint8_t kTag = 27; Value call; };
struct SetClipboard { static constexpr uint8_t kTag = 28; std::string text; };
struct ReadClipboard { static constexpr uint8_t kTag = 29; uint32_t id = 0; bool has_only = false; };
struct SetClipboardImage { static constexpr uint8_t kTag = 30; Value image; };
struct ReadClipboardImage { static constexpr uint8_t kTag = 31; uint32_t id = 0; bool has_only = false; };
struct ReadClipboardFiles { static constexpr uint8_t kTag = 32; uint32_t id = 0; };
// The request stays an untyped value here; PickRequest and pick_request_from_value() in
// file_request.hpp give its typed form.
struct PickImages { static constexpr uint8_t kTag = 33; uint32_t id = 0; Value request; };
struct OpenUrl { static constexpr uint8_t kTag = 34; uint32_t id = 0; std::string url; };
struct PickScreenColor { static constexpr uint8_t kTag = 35; uint32_t id = 0; };
// Shares its name with the vyx::FileRequest variant of file_request.hpp. Inside namespace cmd the
// plain name means this struct, which carries the request as an unread value.
struct FileRequest { static constexpr uint8_t kTag = 36; uint32_t id = 0; Value request; };
struct Speech { static constexpr uint8_t kTag = 37; Value request; };
struct Desktop { static constexpr uint8_t kTag = 38; Value request; };
struct HostCallFileDrop { static constexpr uint8_t kTag = 39; uint32_t id = 0; std::string name; Value args; };
// Has the name and args of HostCallFileDrop but no id.
struct Native { static constexpr uint8_t kTag = 40; std::string name; Value args; };

}  // namespace cmd

using HostCommand = std::variant<
    cmd::Focus, cmd::Blur, cmd::ScrollTo, cmd::LayoutAnimation, cmd::ExitApp, cmd::Back,
    cmd::Reload, cmd::GoBack, cmd::GoForward, cmd::StopLoading, cmd::InjectJavaScript,
    cmd::PostMessage, cmd::SendInput, cmd::Seek, cmd::ScrollToIndex, cmd::ZoomTo,
    cmd::ScrollToEnd, cmd::StatusBar, cmd::Tokens, cmd::SetStatusBar, cmd::Dialog,
    cmd::SetJsResponder, cmd::ClearJsResponder, cmd::SetSelection, cmd::Announce,
    cmd::ImageInfo, cmd::AccessibilityFocus, cmd::Measure, cmd::SetClipboard,
    cmd::ReadClipboard, cmd::SetClipboardImage, cmd::ReadClipboardImage,
    cmd::ReadClipboardFiles, cmd::PickImages, cmd::OpenUrl, cmd::PickScreenColor,
    cmd::FileRequest, cmd::Speech, cmd::Desktop, cmd::HostCallFileDrop, cmd::Native>;

// Tags run from 0 to 40, so the last one is one less than this count.
inline constexpr uint8_t kHostCommandCount = 41;

namespace detail {
// Expands to one comparison per index joined by &&, so a single mismatch makes it false. For index
// 2 it takes cmd::ScrollTo and compares its kTag of 2 with 2.
template <typename Variant, std::size_t... I>
constexpr bool tags_follow_index(std::index_sequence<I...>) {
  return ((std::variant_alternative_t<I, Variant>::kTag == I) && ...);
}
}  // namespace detail

// Needed beside the tag check: with a 42nd alternative and the count still 41, that check would
// cover indexes 0 to 40 only and miss the new one.
static_assert(std::variant_size_v<HostCommand> == kHostCommandCount);
// Swapping cmd::Back and cmd::Reload in the list, for example, would put tag 6 at index 5 and fail
// here.
static_assert(detail::tags_follow_index<HostCommand>(std::make_index_sequence<kHostCommandCount>{}));

// Reads the number from the variant's position without visiting it; the checks above make it equal
// to kTag. A variant left valueless by an exception has index npos, which the cast turns into 255,
// outside the tags in use.
inline uint8_t host_command_tag(const HostCommand& command) {
  return static_cast<uint8_t>(command.index());
}

}  // namespace vyx
