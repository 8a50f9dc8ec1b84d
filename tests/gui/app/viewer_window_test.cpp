// A peer's remote desktop from the real window, over the real start-up and
// the stand-in daemon's demo mesh, as the test user on a 1280 x 800 display:
// the first peer's "Desktop" opens one viewer window of 75 % of the screen
// whose picture shows the stand-in's test bars while its sound fills the file
// device; a second click brings the same window forward; Ctrl+W asks, Escape
// keeps the session and "Disconnect" ends it; Ctrl+Q with a window open quits
// through the workflow's exit and the viewer's exit says nothing. (How fast
// is the benchmarks' business: the limits here only end a stuck run.)
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/glib/glib_ptr.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "src/app/workflow/workflow_loop.hpp"
#include "tests/gui/app/support/sim_window_test.hpp"
#include "tests/gui/app/support/window_views.hpp"
#include "tests/support/app_run.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/listening_socket.hpp"

namespace corvanta::app::native {
namespace {

using namespace std::chrono_literals;
using testing::AppRun;
using testing::view_texts;
using testing::view_with_label;
using testing::ViewText;


constexpr const char* kFirstPeer = "Atlas Workstation";
constexpr const char* kFirstPeerRow = "Atlas Workstation, Online. Show device details";

// The viewer window's class (its header pulls in names that X11's macros break).
constexpr const char* kViewerClassOfWindow = "corvanta-viewer";

bool is_viewer(GtkWindow* window) { return gtk_widget_has_css_class(GTK_WIDGET(window), kViewerClassOfWindow); }

// The application's windows: its main window and its viewer windows.
struct AppWindows {
  GtkWindow* main = nullptr;
  std::vector<GtkWindow*> viewers;
};

AppWindows app_windows(GtkApplication* application) {
  AppWindows found;
  for (GList* item = gtk_application_get_windows(application); item; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (is_viewer(window)) {
      if (gtk_widget_get_visible(GTK_WIDGET(window))) found.viewers.push_back(window);
    } else if (!found.main && gtk_window_get_transient_for(window) == nullptr) {
      found.main = window;
    }
  }
  return found;
}

template <typename T>
T* descendant_of_type(GtkWidget* widget, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return reinterpret_cast<T*>(widget);
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (T* found = descendant_of_type<T>(child, type)) return found;
  }
  return nullptr;
}

// The open disconnect prompt of `viewer`, if any.
GtkMessageDialog* open_prompt(GtkWindow* viewer) {
  GListModel* toplevels = gtk_window_get_toplevels();
  GtkMessageDialog* prompt = nullptr;
  for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !prompt; ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
    if (GTK_IS_MESSAGE_DIALOG(window) && gtk_window_get_transient_for(window) == viewer &&
        gtk_widget_get_visible(GTK_WIDGET(window))) {
      prompt = GTK_MESSAGE_DIALOG(window);
    }
    g_object_unref(window);
  }
  return prompt;
}

std::string string_property(gpointer object, const char* name) {
  gchar* value = nullptr;
  g_object_get(object, name, &value, nullptr);
  std::string text = value ? value : "";
  g_free(value);
  return text;
}

std::vector<std::string> button_labels(GtkWidget* widget) {
  std::vector<std::string> labels;
  if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget))) {
    labels.emplace_back(gtk_button_get_label(GTK_BUTTON(widget)));
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    for (std::string& label : button_labels(child)) labels.push_back(std::move(label));
  }
  return labels;
}

bool near_bar_colour(const uint8_t* rgba, int r, int g, int b) {
  constexpr int kTolerance = 16;
  return std::abs(rgba[0] - r) <= kTolerance && std::abs(rgba[1] - g) <= kTolerance &&
         std::abs(rgba[2] - b) <= kTolerance && rgba[3] == 255;
}

// The picture as drawn shows the stand-in's first bar (white) beside the
// second (yellow) along a row through the bars.
bool picture_shows_bars(GtkPicture* picture) {
  if (!gtk_picture_get_paintable(picture) || gtk_widget_get_width(GTK_WIDGET(picture)) <= 0) return false;
  vyx::host::RenderNodePtr node = vyx::host::testing::render_node_of(GTK_WIDGET(picture));
  if (!node) return false;
  const graphene_rect_t viewport =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(gtk_widget_get_width(GTK_WIDGET(picture))),
                         static_cast<float>(gtk_widget_get_height(GTK_WIDGET(picture))));
  const vyx::host::testing::Pixels pixels = vyx::host::testing::render_pixels(GTK_WIDGET(picture), node.get(), viewport);
  bool white = false;
  bool yellow = false;
  for (int x = 0; x < pixels.width; ++x) {
    const uint8_t* px = pixels.at(x, pixels.height / 4);
    white |= near_bar_colour(px, 255, 255, 255);
    yellow |= near_bar_colour(px, 255, 255, 0);
  }
  return white && yellow;
}

std::string xid_of(GtkWindow* window) {
  return vyx::host::testing::x11_window_id(GTK_NATIVE(window));
}

// The first size a viewer window maps at, with its bar's height then.
struct MappedSize {
  int width = 0, height = 0, bar = 0;
};

void note_mapped_size(GtkWidget* widget, gpointer data) {
  auto* size = static_cast<MappedSize*>(data);
  if (size->width != 0 || !is_viewer(GTK_WINDOW(widget))) return;
  gtk_window_get_default_size(GTK_WINDOW(widget), &size->width, &size->height);
  if (GtkWidget* bar = gtk_window_get_titlebar(GTK_WINDOW(widget))) {
    gtk_widget_measure(bar, GTK_ORIENTATION_VERTICAL, -1, nullptr, &size->bar, nullptr, nullptr);
  }
}

// A window joins the application before it is styled as a viewer.
void watch_viewer_map(GtkApplication*, GtkWindow* window, gpointer data) {
  g_signal_connect(window, "map", G_CALLBACK(note_mapped_size), data);
}

// The hex of a journalled record's payload from `at`, `count` characters.
std::string payload_hex(const std::string& line, size_t at, size_t count) {
  const size_t start = line.find(' ', line.find(' ') + 1);
  return start == std::string::npos ? "" : line.substr(start + 1 + at, count);
}

float hex_f32(const std::string& hex) {
  const uint32_t bits = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool shortcuts_inhibited(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  gboolean inhibited = FALSE;
  if (surface && GDK_IS_TOPLEVEL(surface)) g_object_get(surface, "shortcuts-inhibited", &inhibited, nullptr);
  return inhibited;
}

// Sound goes to a file; ALSA reads its configuration from this HOME.
std::filesystem::path sound_to_file(const std::filesystem::path& home) {
  const std::filesystem::path capture = home / "sound.raw";
  std::ofstream(home / ".asoundrc") << "pcm.!default { type file slave.pcm \"null\" file \"" << capture.string()
                                    << "\" format \"raw\" }\n";
  return capture;
}

// A click at the widget's centre, on the surface it is drawn in (a window or a popover).
bool click_viewer_widget(GtkWidget* widget) {
  GtkNative* native = gtk_widget_get_native(widget);
  if (!native || gtk_widget_get_width(widget) <= 0) return false;
  const graphene_point_t centre =
      GRAPHENE_POINT_INIT(gtk_widget_get_width(widget) / 2.0f, gtk_widget_get_height(widget) / 2.0f);
  graphene_point_t in_native;
  if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &centre, &in_native)) return false;
  double sx = 0, sy = 0;
  gtk_native_get_surface_transform(native, &sx, &sy);
  const std::string xid = vyx::host::testing::x11_window_id(native);
  return vyx::host::testing::xdotool("mousemove --window " + xid + " " + std::to_string(static_cast<int>(in_native.x + sx)) +
                                     " " + std::to_string(static_cast<int>(in_native.y + sy)) + " click 1");
}

// The viewer's menu: its "Remote Desktop" button, and the items of an open
// (sub)menu once drawn, each as "label" or "✓ label" ("---" a separator).
struct ShownMenuRow {
  GtkWidget* widget = nullptr;
  std::string text;
};

GtkMenuButton* viewer_menu_button(GtkWindow* viewer) {
  return descendant_of_type<GtkMenuButton>(gtk_window_get_titlebar(viewer), GTK_TYPE_MENU_BUTTON);
}

// The rows of the page the menu shows (a submenu is a page of the same
// popover, under a back row that is left out here).
std::vector<ShownMenuRow> shown_menu_rows(GtkMenuButton* button) {
  GtkPopover* popover = gtk_menu_button_get_popover(button);
  if (!popover || !gtk_widget_get_mapped(GTK_WIDGET(popover))) return {};
  std::vector<ShownMenuRow> items;
  GtkWidget* pages = gtk_popover_get_child(popover);
  // Not while the pages slide: the rows are not where they will be clicked.
  if (GTK_IS_STACK(pages) && gtk_stack_get_transition_running(GTK_STACK(pages))) return {};
  GtkWidget* box = GTK_IS_STACK(pages) ? gtk_stack_get_visible_child(GTK_STACK(pages)) : pages;
  if (!box) return {};
  for (GtkWidget* child = gtk_widget_get_first_child(box); child; child = gtk_widget_get_next_sibling(child)) {
    if (gtk_widget_get_width(child) <= 0) return {};
    if (gtk_widget_has_css_class(child, "corvanta-viewer-back")) continue;
    if (GTK_IS_SEPARATOR(child)) {
      if (!items.empty()) items.push_back({child, "---"});
      continue;
    }
    GtkWidget* row = gtk_button_get_child(GTK_BUTTON(child));
    GtkWidget* mark = gtk_widget_get_first_child(row);
    const std::string checked = gtk_label_get_text(GTK_LABEL(mark));
    const std::string label = gtk_label_get_text(GTK_LABEL(gtk_widget_get_next_sibling(mark)));
    items.push_back({child, checked.empty() ? label : checked + " " + label});
  }
  return items;
}

GtkWidget* shown_menu_row(const std::vector<ShownMenuRow>& items, std::string_view text) {
  for (const ShownMenuRow& item : items) {
    if (item.text == text) return item.widget;
  }
  return nullptr;
}

GtkWidget* viewer_widget_with_class(GtkWidget* widget, const char* css_class) {
  if (gtk_widget_has_css_class(widget, css_class)) return widget;
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = viewer_widget_with_class(child, css_class)) return found;
  }
  return nullptr;
}

// Clicks the peer detail's enabled "Desktop" button once it has not moved
// since the last look (`last_frame`): a click before the detail settled
// lands beside it. `seen` gets the views for a failure message.
bool click_settled_desktop(GtkWindow* main, graphene_rect_t& last_frame, std::string& seen) {
  const std::vector<ViewText> views = view_texts(main);
  seen = testing::describe_views(views);
  auto button = std::ranges::find(views, std::string("peer-desktop:enabled"), &ViewText::id);
  if (button == views.end()) return false;
  const bool settled = button->frame.size.width > 0 && graphene_rect_equal(&button->frame, &last_frame);
  last_frame = button->frame;
  return settled && testing::click_view_centre(main, *button);
}

// The first peer's viewer window opened from the main window: its row
// clicked open (again when that click came too early), its "Desktop" clicked
// once settled, until a viewer window holding a picture shows.
class FirstPeerViewerOpening {
 public:
  // One look a tick of the run; true once `viewer` and `picture` are set. A
  // step that takes too long leaves what failed in `failure`.
  bool step(GtkWindow* main, const std::vector<GtkWindow*>& viewers, std::string& seen) {
    using namespace std::chrono_literals;
    ++ticks_;
    switch (step_) {
      case Step::List: {
        const std::vector<ViewText> views = view_texts(main);
        seen = testing::describe_views(views);
        const ViewText* row = view_with_label(views, kFirstPeerRow);
        if (row && ticks_ > 4 && testing::click_view_centre(main, *row)) next(Step::Detail);
        if (!row) give_up_after(60s, "the mesh's peers never showed");
        return false;
      }
      case Step::Detail:
        if (click_settled_desktop(main, last_frame_, seen)) {
          next(Step::Opening);
        } else if (ticks_ > 20) {
          next(Step::List);
        }
        return false;
      case Step::Opening:
        if (viewers.empty()) {
          give_up_after(30s, "no viewer window opened");
          return false;
        }
        viewer = viewers[0];
        picture = descendant_of_type<GtkPicture>(GTK_WIDGET(viewer), GTK_TYPE_PICTURE);
        if (!picture) failure = "the viewer window holds no picture";
        return picture != nullptr;
    }
    return false;
  }

  GtkWindow* viewer = nullptr;
  GtkPicture* picture = nullptr;
  std::optional<std::string> failure;

 private:
  enum class Step { List, Detail, Opening };
  void next(Step to) {
    step_ = to;
    ticks_ = 0;
    began_ = std::chrono::steady_clock::now();
  }
  void give_up_after(std::chrono::seconds limit, const char* what) {
    if (std::chrono::steady_clock::now() - began_ >= limit) failure = what;
  }

  Step step_ = Step::List;
  int ticks_ = 0;
  std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
  graphene_rect_t last_frame_{};
};

class ViewerWindowTest : public testing::SimWindowTest {
 protected:
  // After the window went live: the prompt's path, the remote control's, or the menu's.
  void run_viewer(bool control, bool menu = false);
};

TEST_F(ViewerWindowTest, TheFirstPeersDesktopOpensOneWindowThatShowsPlaysAsksAndQuitsWithTheApp) { run_viewer(false); }

// Remote control of the live window: a click at the picture's centre, a key
// pressed and one held, a paste, a wheel notch, the secondary button, then
// the release combination after which typing sends nothing until a click,
// also once the window lost the focus and got it back.
TEST_F(ViewerWindowTest, ClicksKeysPasteAndWheelReachTheHostUntilTheReleaseCombination) { run_viewer(true); }

// The "Remote Desktop" menu of the live window: its items for the stand-in's
// one display, a quality that restarts the stream at its size and is saved
// for the peer, the meter, muting, natural scrolling and the disconnect row.
TEST_F(ViewerWindowTest, TheMenuChoosesQualityShowsTheMeterMutesScrollsNaturallyAndAsks) { run_viewer(false, true); }

void ViewerWindowTest::run_viewer(bool control, bool menu) {
  corvanta::testing::ScopedEnv home("HOME", sim_.home().c_str());
  const std::filesystem::path capture = sound_to_file(sim_.home());
  const std::filesystem::path journal = sim_.home() / "journal";
  const std::filesystem::path cache = sim_.home() / ".cache/corvanta";  // the viewer's preferences files
  std::filesystem::create_directories(journal);
  const std::filesystem::path socket = sim_.home() / ".corvanta/peer/demo/control.sock";
  corvanta::testing::ChildProcess daemon(
      {sim_.program(), "mesh", "start", "--instance=demo"},
      {{"HOME", sim_.home().string()}, {"CORVANTA_SIM_FAULTS", R"({"journal":")" + journal.string() + R"("})"}});
  ASSERT_TRUE(corvanta::testing::wait_until_listening(socket)) << "the stand-in never listened at " << socket;
  auto journal_lines = [&](std::string_view prefix) {
    std::ifstream in(journal / "desktop.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(prefix)) lines.push_back(line);
    }
    return lines;
  };
  // The pressed bytes ("01", "00") of the journalled records of "a" (code 0x0000).
  auto a_key_states = [&] {
    std::vector<std::string> states;
    for (const std::string& line : journal_lines("22 ")) {
      if (payload_hex(line, 8, 4) == "0000") states.push_back(payload_hex(line, 12, 2));
    }
    return states;
  };
  auto capture_bytes = [&] {
    std::error_code ignored;
    const auto size = std::filesystem::file_size(capture, ignored);
    return ignored ? 0 : size;
  };

  startup::StartupResult started = sim_.start_up();
  ASSERT_TRUE(started) << started.error();
  corvanta::testing::StderrCapture errors;
  AppRun app;
  ASSERT_TRUE(app.startup.send(std::move(started)));
  MappedSize mapped;
  g_signal_connect(app.application(), "window-added", G_CALLBACK(watch_viewer_map), &mapped);

  enum {
    List, Detail, Opening, Live, Again, Asking, Kept, Disconnecting, Reopening,
    Focusing, Clicked, Typed, Held, Pasted, Wheeled, Secondary, Released, SwitchedAway, SwitchedBack, Quitting, Resumed,
    MenuShown, QualityShown, QualityPicked, QualityLive, MeterPicking, MeterShown, Muting, Muted, Unmuting, Unmuted, Scrolling,
    ScrollFocusing, Scrolled, DisconnectPicking, MenuAsking, Done
  } phase = List;
  size_t keys_before = 0;
  std::string seen;
  GtkWindow* viewer = nullptr;
  GtkPicture* picture = nullptr;
  auto phase_began = std::chrono::steady_clock::now();
  int ticks = 0;
  size_t closes_before = 0;
  uintmax_t sound_at_mute = 0;
  size_t scrolls_before = 0;
  size_t buttons_before = 0;
  auto quality_picked = std::chrono::steady_clock::now();
  auto desktop_clicked = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration first_picture_took{};
  std::pair<int, int> live_size;
  auto next = [&](auto to) {
    phase = to;
    phase_began = std::chrono::steady_clock::now();
    ticks = 0;
  };
  auto waited = [&] { return std::chrono::steady_clock::now() - phase_began; };
  // True while `limit` has not passed; past it, the failure, and the application quits.
  auto still = [&](std::chrono::seconds limit, const char* what) {
    if (waited() < limit) return true;
    ADD_FAILURE() << what << "\n" << seen;
    phase = Done;
    app.activate_action("quit");
    return false;
  };
  // The detail's enabled "Desktop" button, once the detail stopped growing.
  graphene_rect_t last_frame{};
  auto click_desktop = [&](GtkWindow* main) { return click_settled_desktop(main, last_frame, seen); };

  const bool finished = app.run(
      [&](GtkWindow*) {
        const AppWindows windows = app_windows(app.application());
        GtkWindow* main = windows.main;
        if (!testing::shows(main)) return true;
        ++ticks;
        switch (phase) {
          case List: {
            const std::vector<ViewText> views = view_texts(main);
            seen = testing::describe_views(views);
            // The row once drawn; a click that came too early is repeated.
            const ViewText* row = view_with_label(views, kFirstPeerRow);
            if (row && ticks > 4 && testing::save_window_png(main, "viewer-list.png") &&
                testing::click_view_centre(main, *row)) {
              next(Detail);
            }
            return true;
          }
          case Detail:
            if (click_desktop(main)) {
              desktop_clicked = std::chrono::steady_clock::now();
              next(Opening);
            } else if (ticks > 20) {
              next(List);
            }
            return true;
          case Opening: {
            if (windows.viewers.empty()) return still(30s, "no viewer window opened");
            EXPECT_EQ(windows.viewers.size(), 1u);
            viewer = windows.viewers[0];
            picture = descendant_of_type<GtkPicture>(GTK_WIDGET(viewer), GTK_TYPE_PICTURE);
            EXPECT_STREQ(gtk_window_get_title(viewer), kFirstPeer);
            GtkWidget* bar = gtk_window_get_titlebar(viewer);
            GtkWidget* title = bar ? gtk_header_bar_get_title_widget(GTK_HEADER_BAR(bar)) : nullptr;
            const std::string tooltip = title && gtk_widget_get_tooltip_text(title) ? gtk_widget_get_tooltip_text(title)
                                                                                    : "";
            EXPECT_TRUE(tooltip.starts_with(std::string(kFirstPeer) + " \u2014 ") && tooltip.size() > 24) << tooltip;
            if (!picture) return still(0s, "the viewer window holds no picture");
            next(Live);
            return true;
          }
          case Live: {
            if (windows.viewers.empty()) return still(0s, "the viewer window closed before it went live");
            // Live: the bars in the picture, one start record, sound in the file.
            const bool live = picture_shows_bars(picture) && !journal_lines("16 ").empty() && capture_bytes() > 0;
            if (!live) {
              seen = "bars " + std::to_string(picture_shows_bars(picture)) + ", start records " +
                     std::to_string(journal_lines("16 ").size()) + ", sound bytes " + std::to_string(capture_bytes());
              for (const std::string& line : journal_lines("")) {
                if (!line.starts_with("2")) seen += "\n" + line.substr(0, 120);
              }
              return still(60s, "the window never showed the stream");
            }
            if (first_picture_took == std::chrono::steady_clock::duration{}) {
              first_picture_took = std::chrono::steady_clock::now() - desktop_clicked;
            }
            if (!testing::save_window_png(viewer, "viewer-live.png") || !testing::save_window_png(main, "viewer-main.png")) {
              return still(60s, "no pictures of the windows");
            }
            EXPECT_EQ(journal_lines("16 ").size(), 1u) << "one start record";
            EXPECT_EQ(mapped.width, 960) << "75 % of the screen's width";
            EXPECT_EQ(mapped.height, 600 + mapped.bar) << "75 % of its height, plus the bar of " << mapped.bar;
            EXPECT_GT(mapped.bar, 0);
            if (control) {
              next(Focusing);
              return true;
            }
            if (menu) {
              EXPECT_TRUE(click_viewer_widget(GTK_WIDGET(viewer_menu_button(viewer))));
              next(MenuShown);
              return true;
            }
            // The main window comes forward (no window manager here), and its button is clicked again.
            EXPECT_TRUE(vyx::host::testing::xdotool("windowraise " + xid_of(main)));
            next(Again);
            return true;
          }
          case Again:
            if (ticks == 2) {
              EXPECT_TRUE(click_desktop(main)) << seen;
            }
            if (ticks < 12) return true;
            EXPECT_EQ(windows.viewers.size(), 1u) << "one viewer toplevel";
            EXPECT_TRUE(windows.viewers.size() == 1 && windows.viewers[0] == viewer) << "the same window came forward";
            EXPECT_TRUE(vyx::host::testing::xdotool("windowfocus --sync " + xid_of(viewer) +
                                                    " key --clearmodifiers ctrl+w"));
            next(Asking);
            return true;
          case Asking: {
            GtkMessageDialog* prompt = open_prompt(viewer);
            if (!prompt) return still(30s, "Ctrl+W showed no prompt");
            EXPECT_EQ(string_property(prompt, "text"), std::string("Disconnect from ") + kFirstPeer + "?");
            EXPECT_EQ(string_property(prompt, "secondary-text"),
                      "The remote desktop session ends and this window closes.");
            const std::vector<std::string> labels = button_labels(GTK_WIDGET(prompt));
            EXPECT_NE(std::ranges::find(labels, "Disconnect"), labels.end());
            EXPECT_NE(std::ranges::find(labels, "Cancel"), labels.end());
            // Once drawn, the prompt's picture; then Escape.
            if (!testing::save_window_png(GTK_WINDOW(prompt), "viewer-prompt.png")) return still(30s, "no prompt drawn");
            EXPECT_TRUE(vyx::host::testing::xdotool("windowfocus --sync " + xid_of(GTK_WINDOW(prompt)) +
                                                    " key --clearmodifiers Escape"));
            next(Kept);
            return true;
          }
          case Kept: {
            if (open_prompt(viewer)) return still(30s, "Escape kept the prompt");
            if (ticks < 10) return true;
            EXPECT_EQ(app_windows(app.application()).viewers.size(), 1u) << "Escape keeps the window";
            if (!picture_shows_bars(picture)) return still(30s, "Escape kept no frames");
            EXPECT_TRUE(journal_lines("closed").empty()) << "and the session";
            closes_before = journal_lines("closed").size();
            // The window's close asks the same; Return answers "Disconnect", the default.
            gtk_window_close(viewer);
            next(Disconnecting);
            return true;
          }
          case Disconnecting: {
            if (GtkMessageDialog* prompt = open_prompt(viewer); prompt && ticks == 2) {
              EXPECT_TRUE(vyx::host::testing::xdotool("windowfocus --sync " + xid_of(GTK_WINDOW(prompt)) +
                                                      " key --clearmodifiers Return"));
            }
            const bool gone = windows.viewers.empty() && journal_lines("closed").size() > closes_before;
            if (!gone) return still(30s, "Disconnect did not end the session");
            viewer = nullptr;
            picture = nullptr;
            next(Reopening);
            return true;
          }
          case Reopening: {
            // Clicked again while no window came (a click before the button settled is lost).
            if (windows.viewers.empty() && ticks % 20 == 2) (void)click_desktop(main);
            if (windows.viewers.empty()) return still(30s, "no second window");
            viewer = windows.viewers[0];
            picture = descendant_of_type<GtkPicture>(GTK_WIDGET(viewer), GTK_TYPE_PICTURE);
            if (!picture || !picture_shows_bars(picture)) {
              return still(60s, "the reopened window shows nothing");
            }
            // Ctrl+Q with the window open quits the application.
            EXPECT_TRUE(vyx::host::testing::xdotool("windowfocus --sync " + xid_of(viewer) +
                                                    " key --clearmodifiers ctrl+q"));
            next(Quitting);
            return false;
          }
          case Focusing: {
            // The window gets the keyboard, then a click at the picture's centre.
            if (ticks == 1) {
              EXPECT_TRUE(vyx::host::testing::xdotool("windowfocus --sync " + xid_of(viewer)));
            }
            if (ticks < 4) return true;
            EXPECT_TRUE(click_viewer_widget(GTK_WIDGET(picture)));
            next(Clicked);
            return true;
          }
          case Clicked: {
            const std::vector<std::string> buttons = journal_lines("20 ");
            if (buttons.size() < 2) return still(30s, "the click reached no button records");
            const std::vector<std::string> moves = journal_lines("19 ");
            if (moves.empty()) return still(0s, "no pointer record came before the buttons");
            EXPECT_NEAR(hex_f32(payload_hex(moves.back(), 16, 8)), 0.5f, 0.02f) << moves.back();
            EXPECT_NEAR(hex_f32(payload_hex(moves.back(), 24, 8)), 0.5f, 0.02f) << moves.back();
            EXPECT_EQ(payload_hex(buttons[0], 24, 4), "0001") << "button 0 pressed: " << buttons[0];
            EXPECT_EQ(payload_hex(buttons[1], 24, 4), "0000") << "then released: " << buttons[1];
            EXPECT_TRUE(vyx::host::testing::xdotool("key a"));
            next(Typed);
            return true;
          }
          case Typed: {
            const std::vector<std::string> a_keys = a_key_states();
            if (a_keys.size() < 2) return still(30s, "the key reached no key records");
            EXPECT_EQ(a_keys, (std::vector<std::string>{"01", "00"})) << "\"a\" down, then up";
            // The paste comes before the held key: a hold can fill the capture's
            // queue on a loaded machine, and a release while the clipboard is
            // read drops the paste.
            gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(viewer)), "hello");
            keys_before = journal_lines("22 ").size();
            EXPECT_TRUE(vyx::host::testing::xdotool("key ctrl+v"));
            next(Pasted);
            return true;
          }
          case Pasted: {
            const std::vector<std::string> texts = journal_lines("23 ");
            if (texts.empty()) return still(30s, "the paste reached no text record");
            EXPECT_EQ(texts, (std::vector<std::string>{"23 7 000568656c6c6f"}));
            const std::vector<std::string> keys = journal_lines("22 ");
            for (size_t i = keys_before; i < keys.size(); ++i) {
              // Control goes down and up around it; no "v" is pressed.
              EXPECT_TRUE(payload_hex(keys[i], 12, 2) == "00" || payload_hex(keys[i], 8, 4) != "0009") << keys[i];
            }
            // Held, the key repeats: further downs, then one up. The X server
            // waits 660 ms before its first repeat, and a loaded one repeats
            // late, so the hold lasts well past that.
            EXPECT_TRUE(vyx::host::testing::xdotool("keydown a sleep 2 keyup a"));
            next(Held);
            return true;
          }
          case Held: {
            const std::vector<std::string> a_keys = a_key_states();
            if (std::ranges::count(a_keys, "00") < 2 || a_keys.back() != "00") {
              return still(30s, "the held key never went up");
            }
            // One "down" came from the tap; the hold gives its own and at least
            // one repeat. A loaded machine can fill the capture's queue, which
            // then lets go of everything (an up) while the repeats go on and
            // press the key again; the hold still ends in one up after a down.
            std::string sequence;
            for (const std::string& state : a_keys) sequence += state + " ";
            EXPECT_GT(std::ranges::count(a_keys, "01"), 2) << "the held key repeats: " << sequence;
            EXPECT_EQ(a_keys[a_keys.size() - 2], "01") << "one up for the held key: " << sequence;
            EXPECT_TRUE(vyx::host::testing::xdotool("click 5"));
            next(Wheeled);
            return true;
          }
          case Wheeled: {
            bool notch = false;
            for (const std::string& line : journal_lines("21 ")) {
              notch = notch || (payload_hex(line, 24, 2) == "02" && payload_hex(line, 34, 8) == "bf800000");
            }
            if (!notch) return still(30s, "no scroll record with dy -1");
            // The secondary button (GDK's 3) is the host's button 1.
            EXPECT_TRUE(vyx::host::testing::xdotool("click 3"));
            next(Secondary);
            return true;
          }
          case Secondary: {
            std::vector<std::string> secondary;
            for (const std::string& line : journal_lines("20 ")) {
              if (payload_hex(line, 24, 2) == "01") secondary.push_back(payload_hex(line, 26, 2));
            }
            if (secondary.size() < 2) return still(30s, "no records of the secondary button");
            EXPECT_EQ(secondary, (std::vector<std::string>{"01", "00"}));
            EXPECT_TRUE(vyx::host::testing::xdotool("key ctrl+alt+shift+Escape"));
            next(Released);
            return true;
          }
          case Released: {
            // (With no window manager GDK never marks the window focused, so the
            // shortcuts are never inhibited here; the property can only be false.)
            if (shortcuts_inhibited(viewer)) return still(30s, "the release combination kept the shortcuts");
            if (ticks < 4) return true;
            // Away to the main window and back: the release holds until a click.
            EXPECT_TRUE(vyx::host::testing::xdotool("windowfocus --sync " + xid_of(main)));
            next(SwitchedAway);
            return true;
          }
          case SwitchedAway:
            if (ticks < 6) return true;
            EXPECT_TRUE(vyx::host::testing::xdotool("windowfocus --sync " + xid_of(viewer)));
            next(SwitchedBack);
            return true;
          case SwitchedBack:
            if (ticks < 6) return true;
            keys_before = journal_lines("22 ").size();
            EXPECT_TRUE(vyx::host::testing::xdotool("key b"));
            next(Quitting);
            return true;
          case Quitting: {
            if (!control || ticks < 10) return control;
            EXPECT_EQ(journal_lines("22 ").size(), keys_before) << "typing sends nothing until a click";
            EXPECT_TRUE(vyx::host::testing::xdotool("click 1 sleep 0.3 key a"));
            next(Resumed);
            return true;
          }
          case Resumed: {
            if (journal_lines("22 ").size() < keys_before + 2) return still(30s, "a click did not resume the keys");
            if (!testing::save_window_png(viewer, "viewer-control.png")) return still(30s, "no picture of the window");
            app.activate_action("quit");
            next(Done);
            return false;
          }
          case MenuShown: {
            const std::vector<ShownMenuRow> items = shown_menu_rows(viewer_menu_button(viewer));
            if (items.empty()) return still(30s, "the menu did not open");
            std::vector<std::string> texts;
            for (const ShownMenuRow& item : items) texts.push_back(item.text);
            EXPECT_EQ(texts, (std::vector<std::string>{"Capture Pointer  Ctrl+Alt", "---", "Quality",
                                                       "Natural Scrolling", "Show Meter", "Mute Sound", "---",
                                                       "Enter Full Screen  F11", "---",
                                                       std::string("Disconnect from ") + kFirstPeer + "\u2026  Ctrl+W"}))
                << "no Display submenu for one display";
            GtkWidget* capture = shown_menu_row(items, "Capture Pointer  Ctrl+Alt");
            EXPECT_FALSE(capture && gtk_widget_get_sensitive(capture));
            EXPECT_STREQ(capture ? gtk_widget_get_tooltip_text(capture) : "",
                         "Relative pointer capture needs an actual compositor grant and is not available.");
            EXPECT_TRUE(vyx::host::testing::save_png(
                GTK_WIDGET(gtk_menu_button_get_popover(viewer_menu_button(viewer))),
                testing::screenshot_path("viewer-menu.png")));
            EXPECT_TRUE(click_viewer_widget(shown_menu_row(items, "Quality")));
            next(QualityShown);
            return true;
          }
          case QualityShown: {
            // The Quality page in place of the menu's first page.
            const std::vector<ShownMenuRow> choices = shown_menu_rows(viewer_menu_button(viewer));
            if (choices.size() != 3) return still(30s, "the Quality submenu did not open");
            std::vector<std::string> texts;
            for (const ShownMenuRow& item : choices) texts.push_back(item.text);
            EXPECT_EQ(texts, (std::vector<std::string>{"\u2713 Standard \u00B7 1920\u00D71080",
                                                       "Data Saver \u00B7 1440\u00D7810", "Minimum \u00B7 960\u00D7540"}));
            EXPECT_TRUE(vyx::host::testing::save_png(GTK_WIDGET(gtk_menu_button_get_popover(viewer_menu_button(viewer))),
                                                     testing::screenshot_path("viewer-quality.png")));
            EXPECT_TRUE(click_viewer_widget(shown_menu_row(choices, "Data Saver \u00B7 1440\u00D7810")));
            quality_picked = std::chrono::steady_clock::now();
            gtk_window_get_default_size(viewer, &live_size.first, &live_size.second);
            next(QualityPicked);
            return true;
          }
          case QualityPicked: {
            // A new start record of that level's size (1440 x 810), and the level saved for the peer.
            const std::vector<std::string> starts = journal_lines("16 ");
            const bool restarted = starts.size() >= 2 && payload_hex(starts.back(), 16, 16) == "000005a00000032a";
            const std::string saved = corvanta::testing::read_file(cache / "meshes/demo/DesktopViewer.json").value_or("");
            if (!restarted || saved.find(R"("quality":"dataSaver")") == std::string::npos) {
              seen = (starts.empty() ? std::string("no start") : starts.back()) + "\n" + saved;
              for (const std::string& line : journal_lines("")) {
                if (!line.starts_with("19 ") && !line.starts_with("2")) seen += "\n" + line.substr(0, 160);
              }
              return still(30s, "the quality was not restarted and saved");
            }
            EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(gtk_menu_button_get_popover(viewer_menu_button(viewer)))))
                << "the pick closed the menu";
            next(QualityLive);
            return true;
          }
          case QualityLive: {
            // The restarted session's picture, at its new size, as soon as its frames decode.
            GdkPaintable* shown = gtk_picture_get_paintable(picture);
            const bool live = shown && gdk_paintable_get_intrinsic_width(shown) == 1440 && picture_shows_bars(picture);
            if (!live) return still(60s, "the new quality's picture never showed");
            // How long it took is a figure to read, not a verdict: a loaded
            // machine stretches it. The frame count that held the picture back
            // for as long as the old session had run is covered by the engine's
            // own test.
            const auto took = std::chrono::steady_clock::now() - quality_picked;
            std::cout << "the picture came back " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms after the pick; the first one "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(first_picture_took).count()
                      << " ms after the click\n";
            int width = 0, height = 0;
            gtk_window_get_default_size(viewer, &width, &height);
            EXPECT_EQ(std::pair(width, height), live_size) << "a video of the same shape keeps the window's size";
            if (!testing::save_window_png(viewer, "viewer-quality-live.png")) return still(30s, "no picture of the window");
            EXPECT_TRUE(click_viewer_widget(GTK_WIDGET(viewer_menu_button(viewer))));
            next(MeterPicking);
            return true;
          }
          case MeterPicking: {
            GtkWidget* meter = shown_menu_row(shown_menu_rows(viewer_menu_button(viewer)), "Show Meter");
            if (!meter) return still(30s, "the menu did not open again");
            EXPECT_TRUE(click_viewer_widget(meter));
            next(MeterShown);
            return true;
          }
          case MeterShown: {
            // Bottom right, the video's size and the session's time; no rates without the unlock marker.
            GtkWidget* label = viewer_widget_with_class(GTK_WIDGET(viewer), "cv-meter");
            const std::string text = label && gtk_widget_get_visible(label) ? gtk_label_get_text(GTK_LABEL(label)) : "";
            const std::string shared = corvanta::testing::read_file(cache / "DesktopViewer.json").value_or("");
            if (!std::regex_match(text, std::regex("1440x810 \u00B7 00:0[0-9]:[0-5][0-9]")) ||
                shared.find(R"("showMeter":true)") == std::string::npos) {
              seen = "meter \"" + text + "\"\n" + shared;
              return still(30s, "the meter did not show or was not saved");
            }
            EXPECT_EQ(gtk_widget_get_halign(label), GTK_ALIGN_END);
            EXPECT_EQ(gtk_widget_get_valign(label), GTK_ALIGN_END);
            // A window being redrawn (the stream restarted at its new size) has no picture for a moment.
            if (!testing::save_window_png(viewer, "viewer-meter.png")) return still(30s, "no picture of the meter");
            next(Muting);
            return true;
          }
          case Muting: {
            // Once the reopened menu offers muting (the restarted stream's sound plays again).
            if (ticks % 20 == 1) {
              gtk_popover_popdown(gtk_menu_button_get_popover(viewer_menu_button(viewer)));
              EXPECT_TRUE(click_viewer_widget(GTK_WIDGET(viewer_menu_button(viewer))));
              return true;
            }
            GtkWidget* mute = shown_menu_row(shown_menu_rows(viewer_menu_button(viewer)), "Mute Sound");
            if (!mute || !gtk_widget_get_sensitive(mute)) return still(30s, "muting was never offered");
            EXPECT_TRUE(click_viewer_widget(mute));
            next(Muted);
            return true;
          }
          case Muted: {
            // What was on its way is written within a second; then nothing for two.
            if (waited() < 1s) return true;
            if (sound_at_mute == 0) sound_at_mute = capture_bytes();
            if (waited() < 3s) return true;
            EXPECT_EQ(capture_bytes(), sound_at_mute) << "the file device stopped growing";
            EXPECT_TRUE(click_viewer_widget(GTK_WIDGET(viewer_menu_button(viewer))));
            next(Unmuting);
            return true;
          }
          case Unmuting: {
            GtkWidget* mute = shown_menu_row(shown_menu_rows(viewer_menu_button(viewer)), "\u2713 Mute Sound");
            if (!mute) return still(30s, "the reopened menu shows no checked Mute Sound");
            EXPECT_TRUE(click_viewer_widget(mute));
            next(Unmuted);
            return true;
          }
          case Unmuted: {
            if (capture_bytes() <= sound_at_mute) return still(30s, "the sound did not come back");
            EXPECT_TRUE(click_viewer_widget(GTK_WIDGET(viewer_menu_button(viewer))));
            next(Scrolling);
            return true;
          }
          case Scrolling: {
            GtkWidget* scrolling = shown_menu_row(shown_menu_rows(viewer_menu_button(viewer)), "Natural Scrolling");
            if (!scrolling) return still(30s, "the menu did not open for scrolling");
            EXPECT_TRUE(click_viewer_widget(scrolling));
            next(ScrollFocusing);
            return true;
          }
          case ScrollFocusing: {
            // Into the picture (its input starts with a click), then one notch down.
            if (ticks == 4) {
              buttons_before = journal_lines("20 ").size();
              EXPECT_TRUE(vyx::host::testing::xdotool("windowfocus --sync " + xid_of(viewer)));
              EXPECT_TRUE(click_viewer_widget(GTK_WIDGET(picture)));
            }
            if (ticks <= 4) return true;
            if (journal_lines("20 ").size() < buttons_before + 2) return still(30s, "the click reached no button records");
            scrolls_before = journal_lines("21 ").size();
            EXPECT_TRUE(vyx::host::testing::xdotool("click 5"));
            next(Scrolled);
            return true;
          }
          case Scrolled: {
            const std::vector<std::string> scrolls = journal_lines("21 ");
            bool up = false;
            for (size_t i = scrolls_before; i < scrolls.size(); ++i) {
              up = up || (payload_hex(scrolls[i], 24, 2) == "02" && payload_hex(scrolls[i], 34, 8) == "3f800000");
            }
            if (!up) {
              seen.clear();
              for (size_t i = scrolls_before; i < scrolls.size(); ++i) seen += scrolls[i] + "\n";
              return still(30s, "no scroll record with dy +1");
            }
            EXPECT_TRUE(click_viewer_widget(GTK_WIDGET(viewer_menu_button(viewer))));
            next(DisconnectPicking);
            return true;
          }
          case DisconnectPicking: {
            GtkWidget* disconnect = shown_menu_row(shown_menu_rows(viewer_menu_button(viewer)),
                                              std::string("Disconnect from ") + kFirstPeer + "\u2026  Ctrl+W");
            if (!disconnect) return still(30s, "the menu did not open for disconnecting");
            EXPECT_TRUE(click_viewer_widget(disconnect));
            next(MenuAsking);
            return true;
          }
          case MenuAsking: {
            GtkMessageDialog* prompt = open_prompt(viewer);
            if (!prompt) return still(30s, "the disconnect row showed no prompt");
            EXPECT_EQ(string_property(prompt, "text"), std::string("Disconnect from ") + kFirstPeer + "?");
            app.activate_action("quit");
            next(Done);
            return false;
          }
          case Done:
            return false;
        }
        return false;
      },
      std::chrono::seconds(240));
  const std::string text = errors.text();
  EXPECT_TRUE(finished) << text;
  ASSERT_EQ(phase, control || menu ? Done : Quitting) << seen << "\n" << text;
  // The quit went through the workflow's exit, not its backstop.
  EXPECT_EQ(text.find("Quit backstop"), std::string::npos) << text;
  EXPECT_EQ(text.find("Native viewer exit:"), std::string::npos) << text;
  EXPECT_EQ(text.find("Native viewer could not open"), std::string::npos) << text;
  // The first session connects at once: none waits out a failed first attempt.
  EXPECT_EQ(text.find("desktop: open failed"), std::string::npos) << text;
  // Ctrl+W, the close button, "Disconnect" and the quit let go of the prompt
  // and the window in order: GLib has nothing to say about either.
  for (const char* complaint : {"GLib-GObject-WARNING", "GLib-GObject-CRITICAL", "Gtk-CRITICAL"}) {
    EXPECT_EQ(text.find(complaint), std::string::npos) << text;
  }
  if (HasFailure()) ADD_FAILURE() << "standard error of the run:\n" << text;
}

// What the viewer's status card shows, read from its widgets: every label
// in order (title, message, rows, button labels), the buttons, the symbol's
// tone class and whether it spins.
struct ShownCard {
  std::vector<std::string> labels;
  std::vector<GtkWidget*> buttons;
  std::string tone;
  bool spinner = false;
};

void read_card(GtkWidget* widget, ShownCard& card) {
  if (!gtk_widget_get_visible(widget)) return;
  if (GTK_IS_LABEL(widget)) card.labels.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  if (GTK_IS_BUTTON(widget)) card.buttons.push_back(widget);
  if (GTK_IS_SPINNER(widget)) card.spinner = true;
  if (gtk_widget_has_css_class(widget, "cv-symbol")) {
    for (const char* tone : {"teal", "amber", "red"}) {
      if (gtk_widget_has_css_class(widget, tone)) card.tone = tone;
    }
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    read_card(child, card);
  }
}

// None while the card layer shows no card.
std::optional<ShownCard> shown_card(GtkWindow* viewer) {
  GtkWidget* layer = viewer_widget_with_class(GTK_WIDGET(viewer), "cv-dim");
  if (!layer || !gtk_widget_get_visible(layer)) return std::nullopt;
  GtkWidget* card = viewer_widget_with_class(layer, "cv-card");
  if (!card) return std::nullopt;
  ShownCard shown;
  read_card(card, shown);
  return shown;
}

std::string describe_card(const std::optional<ShownCard>& card) {
  if (!card) return "no card";
  std::string text = "card (" + card->tone + (card->spinner ? ", spinning" : "") + "):";
  for (const std::string& label : card->labels) text += " [" + label + "]";
  return text;
}

// The viewer's status card against a host the stand-in's script shapes.
struct CardScenario {
  std::string desktop;              // the script's "desktop" object
  std::vector<std::string> labels;  // what the card says, in order
  std::string tone;                 // the symbol's tone; empty: a spinner
  const char* picture;              // the card's PNG
  // MeshStopped: the application starts the mesh, and the card shows once a
  // live window's mesh is stopped from the main window, with remote control
  // off in the menu; Start brings the frames back in the same window, and the
  // restarted daemon (describing another display and stream) gets the clicks
  // and keys addressed to its own display and stream.
  enum Then { AskAgain, TakeOverAfterPrompt, FramesFollow, Stop, MeshStopped } then;
};

class ViewerCardWindowTest : public ViewerWindowTest {
 protected:
  void run_card(const CardScenario& scenario);
};

TEST_F(ViewerCardWindowTest, ARefusingHostIsNotAllowedAndTryAgainAsksIt) {
  run_card({R"({"reply":"refused","code":"refused"})",
            {"Not Allowed", "Atlas Workstation declined the connection.", "Try Again"},
            "red",
            "viewer-card-refused.png",
            CardScenario::AskAgain});
}

TEST_F(ViewerCardWindowTest, ASessionTakenOverIsTakenBackOnlyAfterThePrompt) {
  // Every session the host grants ends this way, so the one taken back shows
  // its frames for four seconds before it is handed over again.
  run_card({R"({"actions":[{"at_ms":4000,"action":"end","reason":14}]})",
            {"Session Taken Over", "Another device took over the screen of Atlas Workstation.", "Take Over\u2026"},
            "red",
            "viewer-card-taken-over.png",
            CardScenario::TakeOverAfterPrompt});
}

TEST_F(ViewerCardWindowTest, ThisComputerCannotBeViewed) {
  run_card({R"({"reply":"refused","code":"self"})",
            {"This is this computer", "Choose another device to view.", "Try Again"},
            "teal",
            "viewer-card-self.png",
            CardScenario::Stop});
}

TEST_F(ViewerCardWindowTest, AStalledStreamSpinsUntilItsFramesArrive) {
  run_card({R"({"actions":[{"at_frame":0,"action":"stall","ms":4000}]})",
            {"Connecting to Atlas Workstation\u2026"},
            "",
            "viewer-card-connecting.png",
            CardScenario::FramesFollow});
}

TEST_F(ViewerCardWindowTest, StoppingTheMeshWaitsForItAndStartingItBringsTheFramesAndInputBack) {
  run_card({"{}",
            {"Waiting for this mesh\u2026", "The session resumes when the mesh is running again."},
            "",
            "viewer-card-mesh-stopped.png",
            CardScenario::MeshStopped});
}

void ViewerCardWindowTest::run_card(const CardScenario& scenario) {
  corvanta::testing::ScopedEnv home("HOME", sim_.home().c_str());
  (void)sound_to_file(sim_.home());
  const std::filesystem::path journal = sim_.home() / "journal";
  std::filesystem::create_directories(journal);
  const std::filesystem::path socket = sim_.home() / ".corvanta/peer/demo/control.sock";
  const std::string faults = R"({"journal":")" + journal.string() + R"(","desktop":)" + scenario.desktop + "}";
  const bool app_starts_mesh = scenario.then == CardScenario::MeshStopped;
  corvanta::testing::ChildProcess daemon;
  if (app_starts_mesh) {
    ASSERT_TRUE(sim_.run({"mesh", "create", "--instance=demo", "--mesh-name=Demo Mesh", "--name=Alpha"}));
    // The daemon the application starts inherits the script.
    ::setenv("CORVANTA_SIM_FAULTS", faults.c_str(), 1);
  } else {
    daemon = corvanta::testing::ChildProcess({sim_.program(), "mesh", "start", "--instance=demo"},
                                             {{"HOME", sim_.home().string()}, {"CORVANTA_SIM_FAULTS", faults}});
    ASSERT_TRUE(corvanta::testing::wait_until_listening(socket)) << "the stand-in never listened at " << socket;
  }
  auto journal_count = [&](std::string_view needle, bool prefix) {
    std::ifstream in(journal / "desktop.log");
    size_t count = 0;
    for (std::string line; std::getline(in, line);) {
      count += prefix ? line.starts_with(needle) : line.find(needle) != std::string::npos;
    }
    return count;
  };
  auto desktop_requests = [&] { return journal_count(R"("method":"desktop")", false); };
  auto start_records = [&] { return journal_count("16 ", true); };
  auto journal_lines = [&](std::string_view prefix) {
    std::ifstream in(journal / "desktop.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(prefix)) lines.push_back(line);
    }
    return lines;
  };
  // The daemon started again describes display 4 and stream 9 (the first one 1 and 1).
  const std::string restarted_faults =
      R"({"journal":")" + journal.string() +
      R"(","desktop":{"description":{"stream_id":9,"displays":[{"id":4,"width":1920,"height":1080,"scale":1.0,"primary":true,"name":"Simulated Display"}]}}})";
  size_t buttons_before = 0;
  size_t keys_before = 0;

  startup::StartupResult started = sim_.start_up();
  ASSERT_TRUE(started) << started.error();
  corvanta::testing::StderrCapture errors;
  AppRun app;
  ASSERT_TRUE(app.startup.send(std::move(started)));

  enum {
    Starting, StartClicked, Opening, Live, Card, Retrying, Asking, Cancelled, Confirming, TakingOver,
    StoppedMenu, Restarting, Frames, LiveMenu, Pointing, Typing, Typed, Done
  } phase = app_starts_mesh ? Starting : Opening;
  FirstPeerViewerOpening opening;
  std::string seen;
  GtkWindow* viewer = nullptr;
  GtkPicture* picture = nullptr;
  size_t requests_before = 0;
  int start_clicks = 0;
  auto phase_began = std::chrono::steady_clock::now();
  int ticks = 0;
  auto next = [&](auto to) {
    phase = to;
    phase_began = std::chrono::steady_clock::now();
    ticks = 0;
  };
  auto still = [&](std::chrono::seconds limit, const char* what) {
    if (std::chrono::steady_clock::now() - phase_began < limit) return true;
    ADD_FAILURE() << what << "\n" << seen;
    phase = Done;
    app.activate_action("quit");
    return false;
  };
  auto finish = [&] {
    app.activate_action("quit");
    next(Done);
    return false;
  };
  graphene_rect_t last_frame{};
  // Clicks the header's `label` again when a click on it was lost.
  auto repeat_lost_click = [&](GtkWindow* main, const char* label) {
    const std::vector<ViewText> views = view_texts(main);
    if (const ViewText* button = view_with_label(views, label)) (void)testing::click_view_centre(main, *button);
  };
  // The card as the scenario expects it, once drawn.
  auto card_as_expected = [&](const std::optional<ShownCard>& card) {
    return card && card->labels == scenario.labels && gtk_widget_get_width(viewer_widget_with_class(GTK_WIDGET(viewer), "cv-card")) > 0;
  };

  const bool finished = app.run(
      [&](GtkWindow*) {
        const AppWindows windows = app_windows(app.application());
        GtkWindow* main = windows.main;
        if (!testing::shows(main)) return true;
        ++ticks;
        switch (phase) {
          case Starting: {
            // The header's Start, once the memberships are loaded and it stopped moving.
            const std::vector<ViewText> views = view_texts(main);
            seen = testing::describe_views(views);
            const ViewText* start = view_with_label(views, "Start");
            const bool settled = start && graphene_rect_equal(&start->frame, &last_frame);
            if (start) last_frame = start->frame;
            if (!settled || ticks < 4) return still(60s, "no Start for the stopped mesh");
            if (testing::click_view_centre(main, *start)) next(StartClicked);
            return true;
          }
          case StartClicked: {
            // Stop replaces Start once the daemon launches; a lost click is repeated.
            const std::vector<ViewText> views = view_texts(main);
            seen = testing::describe_views(views);
            if (view_with_label(views, "Stop")) {
              next(Opening);
            } else if (std::chrono::steady_clock::now() - phase_began > 10s && ++start_clicks < 4) {
              next(Starting);
            } else {
              return still(60s, "the mesh never started");
            }
            return true;
          }
          case Opening:
            if (!opening.step(main, windows.viewers, seen)) {
              return opening.failure ? still(0s, opening.failure->c_str()) : true;
            }
            viewer = opening.viewer;
            picture = opening.picture;
            next(app_starts_mesh ? Live : Card);
            return true;
          case Live: {
            seen = describe_card(shown_card(viewer));
            if (!picture_shows_bars(picture)) return still(60s, "the window never went live");
            // Stop in the main window's header.
            const std::vector<ViewText> views = view_texts(main);
            const ViewText* stop = view_with_label(views, "Stop");
            if (!stop) return still(30s, "no Stop for the running mesh");
            EXPECT_TRUE(vyx::host::testing::xdotool("windowraise " + xid_of(main)));
            if (testing::click_view_centre(main, *stop)) next(Card);
            return true;
          }
          case Card: {
            const std::optional<ShownCard> card = shown_card(viewer);
            seen = describe_card(card);
            if (!card_as_expected(card)) {
              if (app_starts_mesh && ticks % 40 == 39) repeat_lost_click(main, "Stop");
              return still(60s, "the card never said what the host answered");
            }
            EXPECT_EQ(card->tone, scenario.tone) << seen;
            EXPECT_EQ(card->spinner, scenario.tone.empty()) << seen;
            EXPECT_EQ(gtk_picture_get_paintable(picture), nullptr) << "the picture is empty under a card";
            if (!card->buttons.empty()) {
              EXPECT_TRUE(gtk_widget_has_css_class(card->buttons[0], "teal")) << "the first button is primary";
              EXPECT_TRUE(gtk_widget_get_sensitive(card->buttons[0]));
            }
            if (!testing::save_window_png(viewer, scenario.picture)) return still(30s, "no picture of the card");
            switch (scenario.then) {
              case CardScenario::AskAgain:
                requests_before = desktop_requests();
                EXPECT_TRUE(click_viewer_widget(card->buttons.at(0)));
                next(Retrying);
                return true;
              case CardScenario::TakeOverAfterPrompt:
                EXPECT_EQ(start_records(), 1u);
                EXPECT_TRUE(click_viewer_widget(card->buttons.at(0)));
                next(Asking);
                return true;
              case CardScenario::FramesFollow: next(Frames); return true;
              case CardScenario::Stop: return finish();
              case CardScenario::MeshStopped:
                // The viewer comes forward again (the main window was raised for Stop).
                EXPECT_TRUE(vyx::host::testing::xdotool("windowraise " + xid_of(viewer)));
                next(StoppedMenu);
                return true;
            }
            return finish();
          }
          case Retrying:
            seen = "desktop requests " + std::to_string(desktop_requests());
            if (desktop_requests() <= requests_before) return still(30s, "Try Again did not ask the host again");
            return finish();
          case Asking:
          case Confirming: {
            GtkMessageDialog* prompt = open_prompt(viewer);
            if (!prompt) return still(30s, "Take Over… showed no prompt");
            EXPECT_EQ(string_property(prompt, "text"), "Take over Atlas Workstation?");
            EXPECT_EQ(string_property(prompt, "secondary-text"),
                      "Someone else is viewing Atlas Workstation. Taking over ends their session.");
            const std::vector<std::string> labels = button_labels(GTK_WIDGET(prompt));
            EXPECT_NE(std::ranges::find(labels, "Take Over"), labels.end());
            EXPECT_NE(std::ranges::find(labels, "Cancel"), labels.end());
            if (phase == Asking) {
              if (!testing::save_window_png(GTK_WINDOW(prompt), "viewer-take-over-prompt.png")) {
                return still(30s, "no prompt drawn");
              }
              EXPECT_TRUE(vyx::host::testing::xdotool("windowfocus --sync " + xid_of(GTK_WINDOW(prompt)) +
                                                      " key --clearmodifiers Escape"));
              next(Cancelled);
            } else {
              // Return answers the default, "Take Over".
              EXPECT_TRUE(vyx::host::testing::xdotool("windowfocus --sync " + xid_of(GTK_WINDOW(prompt)) +
                                                      " key --clearmodifiers Return"));
              next(TakingOver);
            }
            return true;
          }
          case Cancelled: {
            if (open_prompt(viewer)) return still(30s, "Escape kept the prompt");
            if (ticks < 10) return true;
            const std::optional<ShownCard> card = shown_card(viewer);
            seen = describe_card(card);
            EXPECT_TRUE(card_as_expected(card)) << "Cancel keeps the card: " << seen;
            EXPECT_EQ(start_records(), 1u) << "and starts nothing";
            if (!card || card->buttons.empty()) return still(0s, "the card lost its button");
            EXPECT_TRUE(click_viewer_widget(card->buttons[0]));
            next(Confirming);
            return true;
          }
          case TakingOver:
            seen = "start records " + std::to_string(start_records()) + ", " + describe_card(shown_card(viewer));
            if (start_records() < 2 || !picture_shows_bars(picture)) {
              return still(60s, "Take Over brought no frames back");
            }
            return finish();
          case StoppedMenu: {
            // While the mesh is stopped the menu offers no remote control.
            GtkWidget* scrolling = shown_menu_row(shown_menu_rows(viewer_menu_button(viewer)), "Natural Scrolling");
            if (!scrolling) {
              if (ticks % 20 == 4) {
                EXPECT_TRUE(click_viewer_widget(GTK_WIDGET(viewer_menu_button(viewer))));
              }
              return still(30s, "the menu did not open over the card");
            }
            EXPECT_FALSE(gtk_widget_get_sensitive(scrolling)) << "remote control offered while the mesh is stopped";
            gtk_popover_popdown(gtk_menu_button_get_popover(viewer_menu_button(viewer)));
            // The daemon the Start launches inherits its script.
            ::setenv("CORVANTA_SIM_FAULTS", restarted_faults.c_str(), 1);
            next(Restarting);
            return true;
          }
          case Restarting: {
            const std::vector<ViewText> views = view_texts(main);
            seen = testing::describe_views(views);
            const ViewText* start = view_with_label(views, "Start");
            if (!start) return still(30s, "no Start for the stopped mesh");
            EXPECT_TRUE(vyx::host::testing::xdotool("windowraise " + xid_of(main)));
            if (testing::click_view_centre(main, *start)) next(Frames);
            return true;
          }
          case Frames:
            seen = describe_card(shown_card(viewer));
            if (!picture_shows_bars(picture) || shown_card(viewer)) {
              if (app_starts_mesh && ticks % 40 == 39) repeat_lost_click(main, "Start");
              return still(60s, "no frames came back");
            }
            EXPECT_TRUE(windows.viewers.size() == 1 && windows.viewers[0] == viewer) << "in the same window";
            if (!app_starts_mesh) return finish();
            EXPECT_TRUE(vyx::host::testing::xdotool("windowraise " + xid_of(viewer)));
            next(LiveMenu);
            return true;
          case LiveMenu: {
            // Once live again, the menu offers remote control; a lost open is repeated.
            GtkWidget* scrolling = shown_menu_row(shown_menu_rows(viewer_menu_button(viewer)), "Natural Scrolling");
            if (!scrolling || !gtk_widget_get_sensitive(scrolling)) {
              if (ticks % 20 == 4) {
                gtk_popover_popdown(gtk_menu_button_get_popover(viewer_menu_button(viewer)));
                EXPECT_TRUE(click_viewer_widget(GTK_WIDGET(viewer_menu_button(viewer))));
              }
              return still(30s, "the restarted session's menu offers no remote control");
            }
            gtk_popover_popdown(gtk_menu_button_get_popover(viewer_menu_button(viewer)));
            buttons_before = journal_lines("20 ").size();
            next(Pointing);
            return true;
          }
          case Pointing:
            // The window gets the keyboard, then a click at the picture's centre.
            if (ticks == 2) {
              EXPECT_TRUE(vyx::host::testing::xdotool("windowfocus --sync " + xid_of(viewer)));
            }
            if (ticks < 6) return true;
            EXPECT_TRUE(click_viewer_widget(GTK_WIDGET(picture)));
            next(Typing);
            return true;
          case Typing: {
            const std::vector<std::string> buttons = journal_lines("20 ");
            if (buttons.size() < buttons_before + 2) {
              if (ticks % 60 == 59) {
                EXPECT_TRUE(click_viewer_widget(GTK_WIDGET(picture)));
              }
              seen = "button records " + std::to_string(buttons.size()) + " (before " + std::to_string(buttons_before) + ")";
              return still(30s, "the click after the restart reached no button records");
            }
            // Display id, then stream id, after the button record's sequence.
            for (size_t i = buttons_before; i < buttons.size(); ++i) {
              EXPECT_EQ(payload_hex(buttons[i], 8, 16), "0000000400000009") << buttons[i];
            }
            const std::vector<std::string> moves = journal_lines("19 ");
            EXPECT_FALSE(moves.empty()) << "no pointer record before the click";
            if (!moves.empty()) {
              EXPECT_EQ(payload_hex(moves.back(), 0, 16), "0000000400000009") << moves.back();
            }
            keys_before = journal_lines("22 ").size();
            EXPECT_TRUE(vyx::host::testing::xdotool("key a"));
            next(Typed);
            return true;
          }
          case Typed:
            seen = "key records " + std::to_string(journal_lines("22 ").size()) + " (before " +
                   std::to_string(keys_before) + "):";
            for (const std::string& line : journal_lines("2")) seen += "\n" + line;
            if (journal_lines("22 ").size() < keys_before + 2) return still(30s, "the key after the restart was not sent");
            {
              // Whole: its press, then its release (pressed byte after the sequence and key code).
              const std::vector<std::string> keys = journal_lines("22 ");
              EXPECT_EQ(payload_hex(keys[keys_before], 12, 2), "01") << seen;
              EXPECT_EQ(payload_hex(keys[keys_before + 1], 12, 2), "00") << seen;
            }
            return finish();
          case Done:
            return false;
        }
        return false;
      },
      std::chrono::seconds(180));
  const std::string text = errors.text();
  EXPECT_TRUE(finished) << text;
  EXPECT_EQ(phase, Done) << seen;
  if (HasFailure()) ADD_FAILURE() << "standard error of the run:\n" << text;
}

// The main window beside a live 1080p60 viewer, drawn by the renderer the
// run names (GSK_RENDERER: cairo, or GTK's default GL renderer, in software
// here): for 30 s every advance of its uptime clock reaches the screen (the
// workflow asks the daemon for its status every 2 s while a viewer is open,
// so the clock never stands still on the screen for more than 3 s), and a
// click on Stop shows "Stopping…" within 250 ms of GTK receiving it (the
// daemon takes its time to stop, so the text stays; sanitized builds get
// six times as long). What the window draws is read when its frame clock
// paints, so a text the view holds but the window never drew does not count.
class MainWindowBesideViewerTest : public ViewerWindowTest {};

// Sanitized, every thread between the click and the paint (the framework's
// engine, the workflow, layout and drawing) runs about four times slower, and
// on a machine loaded with other sanitized runs a hop between threads waits
// longer again (up to a second seen here); a window that is starved waits
// many seconds or for ever.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSanitizedSlowdown = 6;
#else
constexpr int kSanitizedSlowdown = 1;
#endif

// What the main window showed at one paint.
struct MainPaint {
  std::chrono::steady_clock::time_point at;
  std::string uptime;
  bool stopping = false;
};

// Held by the signal closures as well as the test: the window may outlive the run.
struct MainPaints {
  GtkWindow* window = nullptr;
  std::vector<MainPaint> paints;
  std::optional<std::chrono::steady_clock::time_point> released;  // the last button release GTK received
};
using SharedPaints = std::shared_ptr<MainPaints>;

void note_main_paint(GdkFrameClock*, gpointer data) {
  MainPaints* record = glib::unbox<SharedPaints>(data).get();
  static const std::regex uptime_form("[0-9][0-9]:[0-9][0-9]:[0-9][0-9]");
  MainPaint paint{std::chrono::steady_clock::now(), {}, false};
  for (const ViewText& view : view_texts(record->window)) {
    if (std::regex_match(view.text, uptime_form)) paint.uptime = view.text;
    paint.stopping |= view.text == "Stopping\u2026";
  }
  record->paints.push_back(std::move(paint));
}

gboolean note_release(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  if (gdk_event_get_event_type(event) == GDK_BUTTON_RELEASE) {
    glib::unbox<SharedPaints>(data)->released = std::chrono::steady_clock::now();
  }
  return FALSE;
}

std::string renderer_name(GtkWindow* window) {
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
  return renderer ? G_OBJECT_TYPE_NAME(renderer) : "none";
}

TEST_F(MainWindowBesideViewerTest, ItsClockIsDrawnEverySecondAndStopShowsAtOnce) {
  constexpr auto kWatched = 30s;
  constexpr auto kLongestClockGap = workflow::kActiveRefreshInterval + 1s;
  constexpr auto kStopShown = 250ms * kSanitizedSlowdown;
  const char* asked = std::getenv("GSK_RENDERER");
  const std::string expected_renderer = asked && std::string(asked) == "gl" ? "GskGLRenderer" : "GskCairoRenderer";
  corvanta::testing::ScopedEnv home("HOME", sim_.home().c_str());
  (void)sound_to_file(sim_.home());
  const std::filesystem::path socket = sim_.home() / ".corvanta/peer/demo/control.sock";
  corvanta::testing::ChildProcess daemon(
      {sim_.program(), "mesh", "start", "--instance=demo"},
      {{"HOME", sim_.home().string()},
       {"CORVANTA_SIM_FAULTS", R"({"replies":[{"method":"shutdown","action":"delay","delay_ms":3000}]})"}});
  ASSERT_TRUE(corvanta::testing::wait_until_listening(socket)) << "the stand-in never listened at " << socket;

  startup::StartupResult started = sim_.start_up();
  ASSERT_TRUE(started) << started.error();
  AppRun app;
  ASSERT_TRUE(app.startup.send(std::move(started)));

  enum { Opening, Live, Watching, Shooting, Stopping, Done } phase = Opening;
  FirstPeerViewerOpening opening;
  std::string seen;
  GtkWindow* viewer = nullptr;
  GtkPicture* picture = nullptr;
  auto record = std::make_shared<MainPaints>();
  const MainPaints& painted = *record;
  std::chrono::steady_clock::time_point watch_began;
  size_t first_watched = 0;
  auto phase_began = std::chrono::steady_clock::now();
  auto next = [&](auto to) {
    phase = to;
    phase_began = std::chrono::steady_clock::now();
  };
  auto still = [&](std::chrono::seconds limit, const char* what) {
    if (std::chrono::steady_clock::now() - phase_began < limit) return true;
    ADD_FAILURE() << what << "\n" << seen;
    phase = Done;
    app.activate_action("quit");
    return false;
  };

  const bool finished = app.run(
      [&](GtkWindow*) {
        const AppWindows windows = app_windows(app.application());
        GtkWindow* main = windows.main;
        if (!testing::shows(main)) return true;
        switch (phase) {
          case Opening:
            if (!opening.step(main, windows.viewers, seen)) {
              return opening.failure ? still(0s, opening.failure->c_str()) : true;
            }
            viewer = opening.viewer;
            picture = opening.picture;
            next(Live);
            return true;
          case Live: {
            seen = "the picture shows no bars";
            if (!picture_shows_bars(picture)) return still(60s, "the viewer never showed the stream");
            EXPECT_EQ(renderer_name(main), expected_renderer);
            EXPECT_EQ(renderer_name(viewer), expected_renderer);
            // The main window comes forward (no window manager here), so the click reaches it.
            EXPECT_TRUE(vyx::host::testing::xdotool("windowraise " + xid_of(main)));
            record->window = main;
            GdkFrameClock* clock = gdk_surface_get_frame_clock(gtk_native_get_surface(GTK_NATIVE(main)));
            g_signal_connect_data(clock, "paint", G_CALLBACK(note_main_paint), glib::box(record),
                                  glib::destroy_boxed_closure_data<SharedPaints>, G_CONNECT_AFTER);
            GtkEventController* releases = gtk_event_controller_legacy_new();
            gtk_event_controller_set_propagation_phase(releases, GTK_PHASE_CAPTURE);
            g_signal_connect_data(releases, "event", G_CALLBACK(note_release), glib::box(record),
                                  glib::destroy_boxed_closure_data<SharedPaints>, GConnectFlags(0));
            gtk_widget_add_controller(GTK_WIDGET(main), releases);
            watch_began = std::chrono::steady_clock::now();
            next(Watching);
            return true;
          }
          case Watching:
            if (std::chrono::steady_clock::now() - watch_began < kWatched) return true;
            first_watched = painted.paints.size();
            next(Shooting);
            return true;
          case Shooting: {
            if (!testing::save_window_png(main, "viewer-beside-main.png") ||
                !testing::save_window_png(viewer, "viewer-beside-viewer.png")) {
              return still(30s, "no pictures of the windows");
            }
            const std::vector<ViewText> views = view_texts(main);
            const ViewText* stop = view_with_label(views, "Stop");
            if (!stop) return still(0s, "no Stop for the running mesh");
            record->released.reset();
            EXPECT_TRUE(testing::click_view_centre(main, *stop));
            next(Stopping);
            return true;
          }
          case Stopping: {
            const bool shown = std::ranges::any_of(painted.paints, &MainPaint::stopping);
            seen = "no paint showed \u201cStopping\u2026\u201d; button releases seen: " + std::to_string(painted.released.has_value());
            if (!shown) return still(30s, "Stop never showed \u201cStopping\u2026\u201d");
            app.activate_action("quit");
            next(Done);
            return false;
          }
          case Done:
            return false;
        }
        return false;
      },
      std::chrono::seconds(240));
  EXPECT_TRUE(finished);
  EXPECT_EQ(phase, Done) << seen;

  // The clock: every change of its text that reached the screen while watched.
  std::vector<std::chrono::steady_clock::time_point> changes{watch_began};
  std::string last_uptime;
  std::string drawn;
  for (size_t i = 0; i < first_watched && i < painted.paints.size(); ++i) {
    const MainPaint& paint = painted.paints[i];
    if (paint.uptime.empty() || paint.uptime == last_uptime) continue;
    changes.push_back(paint.at);
    last_uptime = paint.uptime;
    drawn += " " + paint.uptime + " at " +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(paint.at - watch_began).count()) + " ms;";
  }
  changes.push_back(watch_began + kWatched);
  std::chrono::steady_clock::duration longest{};
  for (size_t i = 1; i < changes.size(); ++i) longest = std::max(longest, changes[i] - changes[i - 1]);
  EXPECT_LE(longest, kLongestClockGap)
      << "the clock stood still on the screen for "
      << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms; " << first_watched
      << " paints drew:" << drawn;
  EXPECT_GE(changes.size(), 2 + 12u) << "drawn:" << drawn;

  // Stop: from the button's release to the first paint that shows "Stopping…".
  ASSERT_TRUE(painted.released.has_value()) << "GTK never received the click on Stop";
  const auto released = *painted.released;
  auto shown = std::ranges::find_if(painted.paints, [&](const MainPaint& p) { return p.stopping && p.at >= released; });
  ASSERT_NE(shown, painted.paints.end());
  EXPECT_LE(shown->at - released, kStopShown)
      << "\u201cStopping\u2026\u201d took "
      << std::chrono::duration_cast<std::chrono::milliseconds>(shown->at - released).count() << " ms";
  std::cout << "drawn by " << expected_renderer << ": the clock stood still for at most "
            << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms, Stop showed in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(shown->at - released).count() << " ms\n";
}

}  // namespace
}  // namespace corvanta::app::native
