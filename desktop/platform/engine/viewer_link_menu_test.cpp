/*
 * Checks the menu a link offers and the outcome of its commands against a scripted host, with
 * exact labels and refusal texts as the expected values. The fixture starts without a host entry;
 * live_host, describe and revoke then move the host through the states under test. What a command
 * did is read from the owner's stream, the started transports and the saved settings. Those last
 * two lists grow through a test, so the order of its commands matters to the counts.
 */
#include "desktop/platform/engine/viewer_link_menu.hpp"

#include <gtest/gtest.h>

#include "desktop/platform/engine/viewer_engine.hpp"
#include "desktop/platform/engine/viewer_window_link.hpp"
#include "desktop/session/host_entry_ops.hpp"
#include "desktop/session/host_stream_engine.hpp"
#include "desktop/platform/engine/testing/menu_host_fixture.hpp"

namespace corvanta::viewer {
namespace {

namespace menu_test_kind = menu_command_kind;
using MenuKind = ViewerMenuItem::Kind;

using testing::kLiveViewOnly;
using testing::kLiveWithInput;
using testing::kMenuHost;
using testing::menu_display;
using MenuFixture = testing::MenuHostFixture;

// Writes separators as "---" so that order and grouping can be compared as one flat list. Submenus
// are not followed.
std::vector<std::string> labels_of(const std::vector<ViewerMenuItem>& items) {
  std::vector<std::string> labels;
  for (const ViewerMenuItem& item : items) labels.push_back(item.kind == MenuKind::Separator ? "---" : item.label);
  return labels;
}

// The pointer leads into the given vector, so the vector must outlive it. Null when no item has
// the label.
const ViewerMenuItem* item_labelled(const std::vector<ViewerMenuItem>& items, std::string_view label) {
  for (const ViewerMenuItem& item : items) {
    if (item.label == label) return &item;
  }
  return nullptr;
}

// Covers three ways to lose the live list: no host entry, a closed link and an engine that is
// gone. Only the last two also refuse commands as closed.
TEST(ViewerLinkMenu, WithoutALiveHostTheFallbackListIsShown) {
  MenuFixture f;
  EXPECT_EQ(f.link.menu_items("Atlas", false), viewer_menu_items("Atlas", false)) << "no host entry";
  f.live_host({menu_display(1, true)});
  EXPECT_NE(f.link.menu_items("Atlas", false), viewer_menu_items("Atlas", false));

  // The engine in f.state is still alive here, so the fallback comes from closing the link alone.
  ViewerWindowLink replaced{kMenuHost, f.state, std::make_shared<int>(1)};
  replaced.close_link();
  EXPECT_EQ(replaced.menu_items("Atlas", true), viewer_menu_items("Atlas", true)) << "a closed link";
  EXPECT_EQ(replaced.menu_command(ViewerCommand{.kind = menu_test_kind::kShowMeter}.packed()), "The viewer has closed.");
  // An empty weak pointer can never yield an engine, which stands for a window that outlives it.
  ViewerWindowLink orphan{kMenuHost, std::weak_ptr<ViewerEngineState>(), nullptr};
  EXPECT_EQ(orphan.menu_items("Atlas", false).size(), 10u) << "no engine";
  EXPECT_EQ(orphan.menu_command(ViewerCommand{.kind = menu_test_kind::kShowMeter}.packed()), "The viewer has closed.");
}

// Compares whole label lists, so an added, missing or moved item fails the test as well as a wrong
// one.
TEST(ViewerLinkMenu, TheLiveListReadsTheOwnersHost) {
  const char* kNotReady = "The host display is not ready.";
  struct Case {
    const char* name;
    std::vector<desktop::DisplayEntry> displays;
    bool revoked;
    std::vector<std::string> labels;
    const char* quality_reason;
  };
  const std::vector<std::string> one = {"Capture Pointer  Ctrl+Alt", "---", "Quality", "Natural Scrolling",
                                        "Show Meter", "Mute Sound", "---", "Enter Full Screen  F11", "---",
                                        "Disconnect from Atlas\u2026  Ctrl+W"};
  std::vector<std::string> two = one;
  // Index 2 is right after the pointer item and its separator, so "Display" lands before
  // "Quality". With a single display the item is left out.
  two.insert(two.begin() + 2, "Display");
  const Case cases[] = {
      {"one display", {menu_display(1, true)}, false, one, ""},
      {"two displays", {menu_display(1, false), menu_display(2, true)}, false, two, ""},
      {"revocation pending", {menu_display(1, false), menu_display(2, true)}, true, two, kNotReady},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuFixture f;
    f.live_host(c.displays);
    if (c.revoked) f.revoke();
    const std::vector<ViewerMenuItem> items = f.link.menu_items("Atlas", false);
    EXPECT_EQ(labels_of(items), c.labels);
    const ViewerMenuItem* quality = item_labelled(items, "Quality");
    ASSERT_TRUE(quality);
    // An empty expected text means the item is enabled, as value_or turns a missing reason into
    // "".
    EXPECT_EQ(quality->reason.value_or(""), c.quality_reason);
    // Three levels are listed for a 1920 by 1080 display: full size, three quarters (1440 by 810)
    // and half (960 by 540).
    EXPECT_EQ(labels_of(quality->items), (std::vector<std::string>{"Standard \u00B7 1920\u00D71080",
                                                                     "Data Saver \u00B7 1440\u00D7810",
                                                                     "Minimum \u00B7 960\u00D7540"}));
    if (const ViewerMenuItem* display = item_labelled(items, "Display")) {
      EXPECT_EQ(labels_of(display->items), (std::vector<std::string>{"Display 1", "Display 2 (Main)"}));
      EXPECT_EQ(display->items[1].state, 1) << "the main display is selected";
    }
    // No sound worker plays for the scripted host.
    EXPECT_EQ(item_labelled(items, "Mute Sound")->reason.value_or(""),
              "No configured native sound output is available.");
    // The host allows input, so in these cases only the revocation gives this item a reason.
    EXPECT_EQ(item_labelled(items, "Natural Scrolling")->reason.has_value(), c.revoked);
  }

  MenuFixture f;  // attached, nothing described yet
  // Attaching alone is enough for the live list, but there are no displays and the display state
  // is not ready, so the items appear with reasons.
  ASSERT_TRUE(f.owner().attach_host(kMenuHost));
  const std::vector<ViewerMenuItem> items = f.link.menu_items("Atlas", false);
  EXPECT_EQ(item_labelled(items, "Quality")->reason.value_or(""), kNotReady);
  EXPECT_EQ(item_labelled(items, "Quality")->items.size(), 5u) << "no display: all five levels";
  EXPECT_EQ(item_labelled(items, "Natural Scrolling")->reason.value_or(""), "Remote control is currently unavailable.");
}

// The cases share one fixture, which works because a refused command must change nothing; the
// checks after the loop confirm that.
TEST(ViewerLinkMenu, CommandsRefuseWhatTheHostCannotDo) {
  struct Case {
    const char* name;
    ViewerCommand command;
    const char* refusal;
  };
  const char* kNotImplemented = "This native viewer control is not implemented.";
  // Quality 5 is the first code past the valid 0 to 4, and display 3 is not in the host's list,
  // which holds only display 1.
  const Case cases[] = {
      {"capture pointer", {.kind = menu_test_kind::kCapturePointer}, kNotImplemented},
      {"the fallback's quality", {.kind = menu_test_kind::kQuality}, kNotImplemented},
      {"full screen is the window's", {.kind = menu_test_kind::kFullScreen}, kNotImplemented},
      {"disconnect is the window's", {.kind = menu_test_kind::kDisconnect}, kNotImplemented},
      {"unknown kind", {.kind = 9}, kNotImplemented},
      {"unknown quality code", {.kind = menu_test_kind::kChooseQuality, .quality = 5},
       kNotImplemented},
      {"unlisted display", {.kind = menu_test_kind::kSelectDisplay, .display = 3}, "This host display is unavailable."},
      {"mute without a sound output", {.kind = menu_test_kind::kMuteSound},
       "No configured native sound output is available."},
  };
  MenuFixture f;
  // Show Meter is exempt from the revocation check, so this reaches the session check directly. No
  // entry and an entry without settings get the same refusal.
  EXPECT_EQ(f.command({.kind = menu_test_kind::kShowMeter}), "The session no longer exists.") << "no host entry";
  ASSERT_TRUE(f.owner().attach_host(kMenuHost));
  EXPECT_EQ(f.command({.kind = menu_test_kind::kShowMeter}), "The session no longer exists.") << "no settings yet";
  // Removes the bare entry so that live_host starts from the same empty owner as in the other
  // tests.
  f.owner().detach_host(kMenuHost);
  f.live_host({menu_display(1, true)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.command(c.command), c.refusal);
  }
  EXPECT_FALSE(host_entry_muted(f.owner(), kMenuHost)) << "a refused mute leaves the flag";
  EXPECT_EQ(f.stream().settings, ViewerSettings{});
  EXPECT_TRUE(f.saved.empty());
}

TEST(ViewerLinkMenu, SettingsCommandsApplyAndSaveAndTheMeterIgnoresRevocations) {
  MenuFixture f;
  f.live_host({menu_display(1, true)});
  ASSERT_TRUE(f.entry().start_sent);
  // Creates the open viewer that save_menu_settings looks for; without it there would be no
  // reported value to bring up to date.
  f.state->opens.open_viewers[kMenuHost].reported = ViewerSettings{};
  // Taken after the host went live, so only restarts caused by the commands below are counted.
  const size_t started = f.transports.started.size();

  // Changing the scrolling starts no transport. The count checked after both commands grows by
  // one, and that one belongs to the quality.
  EXPECT_EQ(f.command({.kind = menu_test_kind::kNaturalScrolling}), std::nullopt);
  EXPECT_TRUE(f.stream().settings->natural_scroll);
  EXPECT_EQ(f.command({.kind = menu_test_kind::kChooseQuality, .quality = static_cast<uint8_t>(Quality::DataSaver)}),
            std::nullopt);
  EXPECT_EQ(f.stream().settings->quality, Quality::DataSaver);
  EXPECT_EQ(f.transports.started.size(), started + 1) << "a new quality starts the stream again";
  ASSERT_EQ(f.saved.size(), 2u);
  EXPECT_EQ(f.saved[1].first, kMenuHost);
  // The second save holds both changes, since each command starts from the settings the owner has
  // at that moment.
  EXPECT_EQ(f.saved[1].second, (ViewerSettings{.quality = Quality::DataSaver, .natural_scroll = true}));
  // With one display, index 2 is "Quality", and its second entry is Data Saver.
  EXPECT_EQ(f.link.menu_items("Atlas", false)[2].items[1].state, 1) << "Data Saver is checked now";
  EXPECT_EQ(f.state->opens.open_viewers[kMenuHost].reported, f.saved[1].second)
      << "the viewer's pass reports nothing again";

  // A new session's description is pending acknowledgement: only the meter changes.
  f.describe({menu_display(1, true)});
  f.revoke();
  const char* kRevoked = "The host has revoked this session; wait for the ordered state before changing it.";
  // Quality 0 and display 1 would be valid otherwise, so these refusals can only come from the
  // revocation.
  EXPECT_EQ(f.command({.kind = menu_test_kind::kNaturalScrolling}), kRevoked);
  EXPECT_EQ(f.command({.kind = menu_test_kind::kChooseQuality, .quality = 0}), kRevoked);
  EXPECT_EQ(f.command({.kind = menu_test_kind::kSelectDisplay, .display = 1}), kRevoked);
  EXPECT_EQ(f.command({.kind = menu_test_kind::kShowMeter}), std::nullopt);
  EXPECT_TRUE(f.stream().settings->show_meter);
  EXPECT_TRUE(f.entry().meter_visible);
  // Grows from two to three: the three refused commands saved nothing and the meter saved once.
  ASSERT_EQ(f.saved.size(), 3u);
  EXPECT_TRUE(f.saved[2].second.show_meter);
}

TEST(ViewerLinkMenu, ViewOnlyHostsRefuseScrollingAndUnmutingAlwaysWorks) {
  MenuFixture f;
  f.live_host({menu_display(1, true)}, kLiveViewOnly);
  EXPECT_EQ(f.command({.kind = menu_test_kind::kNaturalScrolling}), "Remote control is unavailable.");
  // Sets the flag in the owner directly, because the mute command would be refused without a sound
  // output.
  ASSERT_TRUE(set_host_entry_muted(f.owner(), kMenuHost, true));
  // Index 5 is "Mute Sound" in the list for one display. State 1 shows it as checked while the
  // host is muted.
  EXPECT_EQ(f.link.menu_items("Atlas", false)[5].reason, std::nullopt) << "unmuting is offered";
  EXPECT_EQ(f.link.menu_items("Atlas", false)[5].state, 1);
  EXPECT_EQ(f.command({.kind = menu_test_kind::kMuteSound}), std::nullopt);
  EXPECT_FALSE(host_entry_muted(f.owner(), kMenuHost));
  EXPECT_TRUE(f.saved.empty()) << "sound is not a saved setting";
}

TEST(ViewerLinkMenu, SelectingAnotherDisplayRestartsTheStreamOnIt) {
  MenuFixture f;
  f.live_host({menu_display(1, true), menu_display(2, false, 1280, 720)});
  // Kept from before the restart, so the old transport can still be inspected once a new one is
  // last in the list.
  const SpawnedTransport first = f.transports.started.back();
  // Choosing the current display succeeds without doing anything, so the count stays at one.
  EXPECT_EQ(f.command({.kind = menu_test_kind::kSelectDisplay, .display = 1}), std::nullopt) << "the selected one again";
  EXPECT_EQ(f.transports.started.size(), 1u) << "nothing to restart";

  EXPECT_EQ(f.command({.kind = menu_test_kind::kSelectDisplay, .display = 2}), std::nullopt);
  EXPECT_EQ(f.stream().selected, 2u);
  EXPECT_EQ(f.transports.started.size(), 2u) << "the stream starts again";
  {
    // The inner block releases this lock before the host is described again.
    TransportLock lock(*first.handle);
    EXPECT_EQ(lock->stream_id1, 2u) << "the old transport was told before it closed";
  }
  // The restarted stream gets its own description, and the new transport's display is checked
  // after that.
  f.describe({menu_display(1, true), menu_display(2, false, 1280, 720)});
  TransportLock lock(*f.transports.started.back().handle);
  EXPECT_EQ(lock->stream_id1, 2u) << "the new start names the chosen display";
  // With two displays "Display" takes index 2 and "Quality" moves to 3. Its sizes now follow the
  // chosen display, 1280 by 720.
  EXPECT_EQ(f.link.menu_items("Atlas", false)[3].items[0].label, "Standard \u00B7 1280\u00D7720");
}

// The host lists display 1 and the codes are valid, so both refusals come from the display not
// being ready.
TEST(ViewerLinkMenu, QualityNeedsAReadyDisplay) {
  MenuFixture f;
  f.live_host({menu_display(1, true)}, 0x01);  // accepted, no display offered
  EXPECT_EQ(f.command({.kind = menu_test_kind::kChooseQuality, .quality = 0}), "Host display metadata is unavailable.");
  EXPECT_EQ(f.command({.kind = menu_test_kind::kSelectDisplay, .display = 1}), "This host display is unavailable.");
}

}  // namespace
}  // namespace corvanta::viewer
