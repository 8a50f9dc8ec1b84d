/*
 * Builds the viewer's menus as plain item trees. One builder gives a fixed menu that needs only
 * the host name and the full screen state; the other derives labels, check marks and reasons from
 * a snapshot of the host state. The live menu takes its closing items from the fixed one, so both
 * end alike. A reason on an item says why its command is not on offer, and an item without one has
 * nothing against it.
 */
#include "desktop/core/viewer_menu_model.hpp"

#include <algorithm>
#include <utility>

namespace corvanta::viewer {

namespace {

namespace model_kind = menu_command_kind;

constexpr std::string_view kMenuDisplayNotReady = "The host display is not ready.";
constexpr std::string_view kMenuNoDisplayMetadata = "Host display metadata is not available yet.";
constexpr std::string_view kMenuNoPointerCapture =
    "Relative pointer capture needs an actual compositor grant and is not available.";
constexpr std::string_view kMenuNoRemoteControl = "Remote control is currently unavailable.";
constexpr std::string_view kMenuAudioClearFailed = "A required native audio clear failed; silence remains unknown.";
constexpr std::string_view kMenuSoundStopped = "Sound stopped on this computer.";

ViewerCommand menu_command_of(uint8_t command_kind) { return ViewerCommand{.kind = command_kind}; }

// Copies the text, so the item owns its reason and does not depend on what the view pointed to; no
// reason stays no reason.
std::optional<std::string> menu_reason_text(std::optional<std::string_view> reason) {
  return reason ? std::optional<std::string>(*reason) : std::nullopt;
}

// The position counts from 0, so an unnamed primary display at position 0 reads "Display 1
// (Main)".
std::string menu_display_label(const desktop::DisplayEntry& display, size_t position) {
  std::string label = display.name.empty() ? "Display " + std::to_string(position + 1) : display.name;
  if (display.primary) label += " (Main)";
  return label;
}

}  // namespace

ViewerMenuItem ViewerMenuItem::toggle(std::string label, ViewerCommand command, std::optional<std::string> reason,
                                      bool checked) {
  ViewerMenuItem item;
  item.kind = Kind::Toggle;
  item.label = std::move(label);
  item.command = command;
  item.reason = std::move(reason);
  // Among these factories only the toggle sets a state; the others leave the member's default.
  item.state = checked ? 1 : 0;
  return item;
}

ViewerMenuItem ViewerMenuItem::entry(std::string label, ViewerCommand command, std::optional<std::string> reason) {
  ViewerMenuItem item;
  item.kind = Kind::Entry;
  item.label = std::move(label);
  item.command = command;
  item.reason = std::move(reason);
  return item;
}

// A default-constructed item serves as the separator, so changing the member defaults changes what
// a separator is.
ViewerMenuItem ViewerMenuItem::separator() { return ViewerMenuItem{}; }

// The command keeps its default; the commands to run sit on the items inside.
ViewerMenuItem ViewerMenuItem::submenu(std::string label, std::vector<ViewerMenuItem> items,
                                       std::optional<std::string> reason) {
  ViewerMenuItem item;
  item.kind = Kind::Submenu;
  item.label = std::move(label);
  item.items = std::move(items);
  item.reason = std::move(reason);
  return item;
}

// The order matters beyond this menu: live_menu_items copies everything from the full screen entry
// to the end, so an entry added after it shows up in both menus, and one added before it only
// here.
std::vector<ViewerMenuItem> viewer_menu_items(std::string_view host_name, bool full_screen) {
  return {
      ViewerMenuItem::entry("Capture Pointer  Ctrl+Alt", menu_command_of(model_kind::kCapturePointer),
                            "Remote control is not available in this Linux build yet. Sessions open view only."),
      ViewerMenuItem::separator(),
      ViewerMenuItem::entry("Quality", menu_command_of(model_kind::kQuality),
                            "Choosing a quality is not available in this Linux build yet."),
      ViewerMenuItem::entry("Natural Scrolling", menu_command_of(model_kind::kNaturalScrolling),
                            "Scrolling is not sent in this Linux build yet. Sessions open view only."),
      ViewerMenuItem::entry("Show Meter", menu_command_of(model_kind::kShowMeter),
                            "The stream meter is not available in this Linux build yet."),
      ViewerMenuItem::entry("Mute Sound", menu_command_of(model_kind::kMuteSound),
                            "Sound playback is not available in this Linux build yet."),
      ViewerMenuItem::separator(),
      ViewerMenuItem::entry(full_screen ? "Exit Full Screen  F11" : "Enter Full Screen  F11",
                            menu_command_of(model_kind::kFullScreen), std::nullopt),
      ViewerMenuItem::separator(),
      ViewerMenuItem::entry("Disconnect from " + std::string(host_name) + "\u2026  Ctrl+W",
                            menu_command_of(model_kind::kDisconnect), std::nullopt),
  };
}

// Keeps the order of the given qualities and marks those equal to the current one. If the current
// quality is not in the list, nothing is selected. Every choice receives the same context.
std::vector<QualityChoice> quality_menu_entries(const std::vector<Quality>& qualities,
                                                const std::optional<HostDisplay>& display, Quality current,
                                                std::array<uint64_t, 2> context) {
  std::vector<QualityChoice> choices;
  choices.reserve(qualities.size());
  for (Quality quality : qualities) {
    choices.push_back(QualityChoice{.label = quality_label(quality, display),
                                    .quality = quality,
                                    .selected = quality == current,
                                    .context = context});
  }
  return choices;
}

std::vector<ViewerMenuItem> live_menu_items(const MenuHostState& host, std::string_view host_name,
                                            bool full_screen) {
  // A pending revocation overrides a status of 4. The result decides the reason on the display and
  // quality items and also limits remote control below.
  const bool display_ready = !host.revocation_pending && host.display_status == 4;
  const std::optional<std::string_view> display_reason =
      display_ready ? std::nullopt : std::optional<std::string_view>(kMenuDisplayNotReady);
  // Points into host.displays and stays null when nothing is selected or the selected id is not in
  // the list.
  const desktop::DisplayEntry* selected = nullptr;
  if (host.selected_display) {
    auto found = std::ranges::find(host.displays, *host.selected_display, &desktop::DisplayEntry::id);
    if (found != host.displays.end()) selected = &*found;
  }

  std::vector<ViewerMenuItem> items;
  // This reason is fixed and does not depend on the host state.
  items.push_back(ViewerMenuItem::entry("Capture Pointer  Ctrl+Alt", menu_command_of(model_kind::kCapturePointer),
                                        std::string(kMenuNoPointerCapture)));
  items.push_back(ViewerMenuItem::separator());

  // With fewer than two displays there is nothing to switch between, so the submenu is left out
  // altogether.
  if (host.displays.size() >= 2) {
    std::vector<ViewerMenuItem> displays;
    for (size_t i = 0; i < host.displays.size(); ++i) {
      const desktop::DisplayEntry& display = host.displays[i];
      // Comparing the optional selection with an id is false when nothing is selected, so then no
      // display is checked.
      displays.push_back(ViewerMenuItem::toggle(
          menu_display_label(display, i), ViewerCommand{.kind = model_kind::kSelectDisplay, .display = display.id},
          menu_reason_text(display_reason), host.selected_display == display.id));
    }
    items.push_back(ViewerMenuItem::submenu("Display", std::move(displays), menu_reason_text(display_reason)));
  }

  std::optional<std::string_view> quality_reason = display_reason;
  // A display that is not ready takes precedence; the missing metadata is named only once the
  // display is ready but none is selected.
  if (!quality_reason && !host.selected_display) quality_reason = kMenuNoDisplayMetadata;
  std::optional<HostDisplay> shown;
  if (selected) shown = HostDisplay{selected->width, selected->height, selected->scale};
  // Until the host state carries settings, the defaults decide the check marks for quality,
  // scrolling and meter.
  const ViewerSettings settings = host.settings.value_or(ViewerSettings{});
  std::vector<ViewerMenuItem> qualities;
  for (const QualityChoice& choice :
       quality_menu_entries(quality_choices(shown, settings.quality), shown, settings.quality)) {
    // The submenu and each of its entries get the same reason, so an entry can be judged without
    // looking at its parent.
    qualities.push_back(ViewerMenuItem::toggle(
        choice.label, ViewerCommand{.kind = choice.command, .quality = static_cast<uint8_t>(choice.quality)},
        menu_reason_text(quality_reason), choice.selected));
  }
  items.push_back(ViewerMenuItem::submenu("Quality", std::move(qualities), menu_reason_text(quality_reason)));

  // Remote control granted by the host still counts as unavailable while the display is not ready,
  // and the item then names remote control, not the display, as the reason.
  const bool remote_control = host.remote_control && display_ready;
  items.push_back(ViewerMenuItem::toggle(
      "Natural Scrolling", menu_command_of(model_kind::kNaturalScrolling),
      remote_control ? std::nullopt : std::optional<std::string>(kMenuNoRemoteControl), settings.natural_scroll));
  items.push_back(
      ViewerMenuItem::toggle("Show Meter", menu_command_of(model_kind::kShowMeter), std::nullopt, settings.show_meter));

  // The first matching case wins: a failed clear hides a stopped sound, and both apply whether or
  // not the sound is muted. With neither, a muted host without audio state gets no reason, while
  // an unmuted one is told there is no sound output.
  std::optional<std::string_view> mute_reason;
  if (host.audio_clear_failed) {
    mute_reason = kMenuAudioClearFailed;
  } else if (host.audio && host.audio->stopped) {
    mute_reason = kMenuSoundStopped;
  } else if (!host.muted && !(host.audio && host.audio->output_configured)) {
    // Unmuting is always offered; muting needs an output to silence.
    mute_reason = menu_refusal::kNoSoundOutput;
  }
  // The check mark follows host.muted even when a reason is present.
  items.push_back(
      ViewerMenuItem::toggle("Mute Sound", menu_command_of(model_kind::kMuteSound), menu_reason_text(mute_reason),
                             host.muted));

  std::vector<ViewerMenuItem> fallback = viewer_menu_items(host_name, full_screen);
  // Finds the first item with this command kind. Separators come earlier in the list and carry a
  // default command, so that default must not equal kFullScreen.
  auto full_screen_item = std::ranges::find(fallback, model_kind::kFullScreen,
                                            [](const ViewerMenuItem& item) { return item.command.kind; });
  items.push_back(ViewerMenuItem::separator());
  // Moves the full screen entry, a separator and the disconnect entry out of the local list, which
  // is not used afterwards.
  items.insert(items.end(), std::make_move_iterator(full_screen_item), std::make_move_iterator(fallback.end()));
  return items;
}

}  // namespace corvanta::viewer
