/*
 * Pins both menus the window can show: the fallback list from viewer_menu_items and the live list
 * from live_menu_items. Nested items are flattened to text lines and compared as whole lists, so
 * wording, order, command kinds, reasons and check marks are all covered. The live tests start
 * from one ready host, change a few of its fields and then look items up by position. Separators
 * count in those positions, so adding or moving an item shifts the indices used throughout.
 */
#include "desktop/core/viewer_menu_model.hpp"

#include <gtest/gtest.h>

namespace corvanta::viewer {
namespace {

using MenuItemKind = ViewerMenuItem::Kind;

// One line per item: "label|kind|reason|state", submenus' items indented.
std::vector<std::string> menu_lines(const std::vector<ViewerMenuItem>& items, const std::string& indent = "") {
  std::vector<std::string> lines;
  for (const ViewerMenuItem& item : items) {
    if (item.kind == MenuItemKind::Separator) {
      lines.push_back(indent + "---");
      continue;
    }
    // An absent reason and an empty one print alike. A submenu prints kind 0 because its own
    // command stays at the default, which is why Quality reads 1 in the fallback list, where it is
    // an entry, and 0 in the live one.
    std::string line = indent + item.label + "|" + std::to_string(item.command.kind) + "|" + item.reason.value_or("");
    // Only toggles get a fourth field, so an unchecked toggle ("Show Meter|3||0") cannot pass for
    // a plain entry.
    if (item.kind == MenuItemKind::Toggle) line += "|" + std::to_string(item.state);
    lines.push_back(line);
    // Each level adds two spaces of indent. The loop keeps the returned vector alive, so its
    // strings can be moved out.
    for (std::string& sub : menu_lines(item.items, indent + "  ")) lines.push_back(std::move(sub));
  }
  return lines;
}

TEST(ViewerMenuModel, CommandsPackKindQualityAndDisplay) {
  const ViewerCommand command{.kind = 7, .quality = 3, .display = 0xDEADBEEF};
  // 7 fills the lowest byte, 3 shifted by 8 gives 0x300, and the display id takes the upper half;
  // bits 16 to 31 stay zero.
  EXPECT_EQ(command.packed(), 0xDEADBEEF00000307u);
  EXPECT_EQ(ViewerCommand::unpack(command.packed()), command);
  // Bits 16 to 31 are dropped on unpacking, so this value would pack again as 0xFFFFFFFF0000FFFF.
  EXPECT_EQ(ViewerCommand::unpack(0xFFFFFFFFFFFFFFFF), (ViewerCommand{255, 255, 0xFFFFFFFF}));
}

TEST(ViewerMenuModel, FallbackListHasTenEntriesAndNamesTheHost) {
  const std::vector<std::string> expected = {
      "Capture Pointer  Ctrl+Alt|0|Remote control is not available in this Linux build yet. Sessions open view only.",
      "---",
      "Quality|1|Choosing a quality is not available in this Linux build yet.",
      "Natural Scrolling|2|Scrolling is not sent in this Linux build yet. Sessions open view only.",
      "Show Meter|3|The stream meter is not available in this Linux build yet.",
      "Mute Sound|4|Sound playback is not available in this Linux build yet.",
      "---",
      "Enter Full Screen  F11|5|",
      "---",
      "Disconnect from Office\u2026  Ctrl+W|6|",
  };
  EXPECT_EQ(menu_lines(viewer_menu_items("Office", false)), expected);
  for (const ViewerMenuItem& item : viewer_menu_items("Office", false)) {
    EXPECT_NE(item.kind, MenuItemKind::Toggle) << "the fallback holds entries only";
  }
  // Separators sit at 1, 6 and 8, which puts the full screen entry at 7.
  EXPECT_EQ(viewer_menu_items("Office", true)[7].label, "Exit Full Screen  F11");
}

TEST(ViewerMenuModel, QualityEntriesAreLabelledForTheDisplayAndKeepTheirContext) {
  // For a 1920 by 1080 display at scale 1, Standard keeps the full size and Data Saver takes three
  // quarters of each side: 1440 by 810. The pair {7, 9} only has to come back on both choices.
  const std::vector<QualityChoice> choices = quality_menu_entries(
      {Quality::Standard, Quality::DataSaver}, HostDisplay{1920, 1080, 1.0f}, Quality::DataSaver, {7, 9});
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0], (QualityChoice{"Standard \u00B7 1920\u00D71080", 8, Quality::Standard, false, {7, 9}}));
  EXPECT_EQ(choices[1], (QualityChoice{"Data Saver \u00B7 1440\u00D7810", 8, Quality::DataSaver, true, {7, 9}}));
  // With no display there is no size to work out, so the label is the bare level name.
  EXPECT_EQ(quality_menu_entries({Quality::Native}, std::nullopt, Quality::Standard)[0].label, "Native");
}

desktop::DisplayEntry listed_display(uint32_t id, bool primary, std::string name = "") {
  return {.id = id, .width = 1920, .height = 1080, .scale = 1.0f, .primary = primary, .name = std::move(name)};
}

// A live host with one ready 1080p display, playing sound.
MenuHostState ready_menu_host() {
  // Fields not set here keep their defaults: no revocation pending, not muted, no failed audio
  // clear. The tests below rely on this baseline giving no reason on the display, quality,
  // scrolling or mute items.
  MenuHostState host;
  host.display_status = 4;
  host.displays = {listed_display(1, true, "Simulated Display")};
  host.selected_display = 1;
  host.settings = ViewerSettings{};
  host.remote_control = true;
  host.audio = MenuHostState::Audio{.stopped = false, .output_configured = true};
  return host;
}

TEST(ViewerMenuModel, LiveListForAReadyHostWithOneDisplay) {
  const std::vector<std::string> expected = {
      "Capture Pointer  Ctrl+Alt|0|Relative pointer capture needs an actual compositor grant and is not available.",
      "---",
      "Quality|0|",
      "  Standard \u00B7 1920\u00D71080|8||1",
      "  Data Saver \u00B7 1440\u00D7810|8||0",
      "  Minimum \u00B7 960\u00D7540|8||0",
      "Natural Scrolling|2||0",
      "Show Meter|3||0",
      "Mute Sound|4||0",
      "---",
      "Enter Full Screen  F11|5|",
      "---",
      "Disconnect from Atlas\u2026  Ctrl+W|6|",
  };
  // Native and Sharp are absent for this display size, and the default settings put the check on
  // Standard.
  EXPECT_EQ(menu_lines(live_menu_items(ready_menu_host(), "Atlas", false)), expected);
  const std::vector<ViewerMenuItem> items = live_menu_items(ready_menu_host(), "Atlas", true);
  // The second row carries code 3, not 1: the code is the numeric value of Quality::DataSaver, not
  // the row's position.
  EXPECT_EQ(items[2].items[1].command, (ViewerCommand{.kind = 8, .quality = 3}));
  EXPECT_EQ(items[7].label, "Exit Full Screen  F11");
}

TEST(ViewerMenuModel, DisplaySubmenuOnlyForTwoDisplays) {
  MenuHostState host = ready_menu_host();
  // The ids differ from the list positions on purpose: labels count from 1 by position, while the
  // command must carry the id, here 10 for "Display 1".
  host.displays = {listed_display(10, false), listed_display(11, true)};
  host.selected_display = 11;
  const std::vector<ViewerMenuItem> items = live_menu_items(host, "Atlas", false);
  // The Display submenu goes in at index 2, so the ten items become eleven and those after it move
  // down by one.
  ASSERT_EQ(items.size(), 11u);
  EXPECT_EQ(menu_lines({items[2]}), (std::vector<std::string>{"Display|0|", "  Display 1|7||0",
                                                                "  Display 2 (Main)|7||1"}));
  EXPECT_EQ(items[2].items[0].command, (ViewerCommand{.kind = 7, .display = 10}));
  EXPECT_EQ(items[3].label, "Quality");
  EXPECT_EQ(items[7].kind, MenuItemKind::Separator) << "between Mute Sound and the full screen entry";
}

TEST(ViewerMenuModel, ReasonsFollowTheHostState) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(MenuHostState&);
    const char* display;  // the Display and Quality submenus' reason ("" none)
    const char* quality;
    const char* scrolling;
    const char* mute;
  };
  const char* kNotReady = "The host display is not ready.";
  const char* kNoControl = "Remote control is currently unavailable.";
  const char* kNoOutput = "No configured native sound output is available.";
  // The mute rows also fix which reason wins. A failed clear outranks a stopped sound, a stopped
  // sound outranks being muted, and being muted lifts the missing output reason. Scrolling is
  // refused without remote control, with a display that is not ready or with a revocation pending,
  // but not merely because no display is selected.
  const Case cases[] = {
      {"ready", [](MenuHostState&) {}, "", "", "", ""},
      {"display not ready", [](MenuHostState& h) { h.display_status = 3; }, kNotReady, kNotReady, kNoControl, ""},
      {"revocation pending", [](MenuHostState& h) { h.revocation_pending = true; }, kNotReady, kNotReady, kNoControl,
       ""},
      {"no display selected", [](MenuHostState& h) { h.selected_display.reset(); }, "",
       "Host display metadata is not available yet.", "", ""},
      {"view only", [](MenuHostState& h) { h.remote_control = false; }, "", "", kNoControl, ""},
      {"no sound status", [](MenuHostState& h) { h.audio.reset(); }, "", "", "", kNoOutput},
      {"no configured output", [](MenuHostState& h) { h.audio->output_configured = false; }, "", "", "", kNoOutput},
      {"muted without output: unmuting is offered",
       [](MenuHostState& h) {
         h.audio.reset();
         h.muted = true;
       },
       "", "", "", ""},
      {"sound stopped", [](MenuHostState& h) { h.audio->stopped = true; }, "", "", "",
       "Sound stopped on this computer."},
      {"muted but stopped",
       [](MenuHostState& h) {
         h.audio->stopped = true;
         h.muted = true;
       },
       "", "", "", "Sound stopped on this computer."},
      {"audio clear failed",
       [](MenuHostState& h) {
         // The sound is stopped as well, so this row shows the failed clear taking precedence.
         h.audio->stopped = true;
         h.audio_clear_failed = true;
       },
       "", "", "", "A required native audio clear failed; silence remains unknown."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuHostState host = ready_menu_host();
    // A second display is needed for the Display submenu to exist; without it index 2 would be
    // Quality and the lookups below would be off by one.
    host.displays.push_back(listed_display(2, false));
    c.change(host);
    const std::vector<ViewerMenuItem> items = live_menu_items(host, "Atlas", false);
    // Stops the test before the fixed indices below could run past a shorter list.
    ASSERT_EQ(items.size(), 11u);
    auto reason = [](const ViewerMenuItem& item) { return item.reason.value_or(""); };
    EXPECT_EQ(reason(items[2]), c.display);
    // The reason must be repeated on each choice, not just on the submenu that holds them.
    for (const ViewerMenuItem& choice : items[2].items) EXPECT_EQ(reason(choice), c.display);
    EXPECT_EQ(reason(items[3]), c.quality);
    for (const ViewerMenuItem& choice : items[3].items) EXPECT_EQ(reason(choice), c.quality);
    EXPECT_EQ(reason(items[4]), c.scrolling);
    EXPECT_EQ(reason(items[5]), "") << "the meter is always offered";
    EXPECT_EQ(reason(items[6]), c.mute);
  }
}

TEST(ViewerMenuModel, TogglesShowTheSettingsAndUnknownSizesOfferAllFiveLevels) {
  MenuHostState host = ready_menu_host();
  host.settings = ViewerSettings{.quality = Quality::Minimum, .natural_scroll = true, .show_meter = true};
  host.muted = true;
  // A zero width counts as an unknown size, so no level can be ruled out: all five are listed,
  // without sizes in their labels.
  host.displays[0].width = 0;
  std::vector<ViewerMenuItem> items = live_menu_items(host, "Atlas", false);
  EXPECT_EQ(menu_lines({items[2]}),
            (std::vector<std::string>{"Quality|0|", "  Native|8||0", "  Sharp|8||0", "  Standard|8||0",
                                      "  Data Saver|8||0", "  Minimum|8||1"}));
  EXPECT_EQ(items[3].state, 1);
  EXPECT_EQ(items[4].state, 1);
  // Mute Sound follows the host's muted flag, while the two toggles before it follow the settings.
  EXPECT_EQ(items[5].state, 1);

  host.settings.reset();  // a host whose settings are not known yet reads the defaults
  items = live_menu_items(host, "Atlas", false);
  // The width is still zero, so five levels are listed and row 2 is Standard.
  EXPECT_EQ(items[2].items[2].state, 1) << "Standard";
  EXPECT_EQ(items[3].state, 0);
}

}  // namespace
}  // namespace corvanta::viewer
