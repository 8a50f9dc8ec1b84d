#pragma once
// Window tests as a list of steps over the real start-up and the stand-in:
// each step looks at the window's views and answers whether it is done; the
// run quits after the last. A test fixture on the stand-in's HOME derives
// from StepWindowTest and calls run_window.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/gui/app/support/sim_window_test.hpp"
#include "tests/gui/app/support/window_views.hpp"
#include "tests/support/app_run.hpp"

namespace corvanta::app::native::testing {

using WindowStep = std::function<bool(GtkWindow*, const std::vector<ViewText>&)>;

inline WindowStep wait_for_text(std::string text) {
  return [text](GtkWindow*, const std::vector<ViewText>& views) { return view_with_text(views, text) != nullptr; };
}

inline WindowStep click(std::string label) {
  return [label](GtkWindow* window, const std::vector<ViewText>& views) {
    const ViewText* view = view_with_label(views, label);
    return view && click_view_centre(window, *view);
  };
}

// The last view labelled `label`: a form's submit button comes after the
// tab of the same name.
inline const ViewText* last_labelled(const std::vector<ViewText>& views, const std::string& label) {
  const ViewText* found = nullptr;
  for (const ViewText& v : views) {
    if (v.label == label) found = &v;
  }
  return found;
}

// Clicks the last view labelled `label` every few frames until `until` shows:
// a button enables only once the typed text has reached the form, and a
// click given before the window takes input is lost.
inline WindowStep click_until(std::string label, std::string until) {
  auto frames = std::make_shared<int>(0);
  return [label, until, frames](GtkWindow* window, const std::vector<ViewText>& views) {
    if (view_with_text(views, until)) return true;
    if ((*frames)++ % 10 == 0) {
      if (const ViewText* button = last_labelled(views, label)) click_view_centre(window, *button);
    }
    return false;
  };
}

// Once drawn, the window as `name`.
inline WindowStep shoot(std::string name) {
  return [name](GtkWindow* window, const std::vector<ViewText>&) { return save_window_png(window, name.c_str()); };
}

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the first `from` in the shared config file; false when it is not there.
inline bool rewrite_config(const std::filesystem::path& home, const std::string& from, const std::string& to) {
  const std::filesystem::path config = home / ".corvanta/config.toml";
  std::string text = read_whole_file(config);
  const size_t at = text.find(from);
  if (at == std::string::npos) return false;
  text.replace(at, from.size(), to);
  std::ofstream(config, std::ios::trunc) << text;
  return true;
}

// Starts the mesh from the header until it is connected with its own role;
// a click a busy display lost is given again.
inline WindowStep start_until_connected() {
  auto clicked_at = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  return [clicked_at](GtkWindow* window, const std::vector<ViewText>& views) {
    if (view_with_text(views, "Connected") && view_with_text(views, "Owner")) return true;
    const ViewText* start = view_with_label(views, "Start");
    const auto now = std::chrono::steady_clock::now();
    if (start && (!*clicked_at || now - **clicked_at > std::chrono::seconds(5))) {
      click_view_centre(window, *start);
      *clicked_at = now;
    }
    return false;
  };
}

// Invite, clicked once the header has settled: the buttons move while the
// mesh connects, and a click on a moving Invite can land on Stop.
inline WindowStep invite_once_connected() {
  auto last = std::make_shared<std::optional<graphene_rect_t>>();
  auto same_for = std::make_shared<int>(0);
  return [last, same_for](GtkWindow* window, const std::vector<ViewText>& views) {
    const ViewText* invite = view_with_label(views, "Invite");
    if (!view_with_text(views, "Connected") || !invite) {
      last->reset();
      return false;
    }
    const bool same = *last && graphene_rect_equal(&**last, &invite->frame);
    *last = invite->frame;
    *same_for = same ? *same_for + 1 : 0;
    return *same_for >= 10 && click_view_centre(window, *invite);
  };
}

// Makes the window `height` tall (the test display has no window manager
// to ask) and waits until it is.
inline WindowStep grow_window(int height) {
  return [height](GtkWindow* window, const std::vector<ViewText>&) {
    if (gtk_widget_get_height(GTK_WIDGET(window)) >= height - 40) return true;
    const std::string xid = vyx::host::testing::x11_window_id(GTK_NATIVE(window));
    vyx::host::testing::xdotool("windowsize " + xid + " " + std::to_string(gtk_widget_get_width(GTK_WIDGET(window))) +
                                " " + std::to_string(height));
    return false;
  };
}

// The pointer rests on the view labelled `label` until its hint's bubble
// ("help:<hint>") shows, then the window as `shot`: the bubble and its text
// lie wholly inside the window, beside the view, and the text is wider than
// `wider_than` (a narrow column the bubble must not be cut to).
inline WindowStep hint_shows_whole(std::string label, std::string hint, std::string shot, float wider_than = 0) {
  auto moves = std::make_shared<int>(0);
  return [label, hint, shot, wider_than, moves](GtkWindow* window, const std::vector<ViewText>& views) {
    const ViewText* target = view_with_label(views, label);
    if (!target) return false;
    const ViewText* bubble = nullptr;
    for (const ViewText& v : views) {
      if (v.id == "help:" + hint) bubble = &v;
    }
    const ViewText* text = view_with_text(views, hint);
    if (!bubble || !text) {
      // The pointer comes to rest on the element, a pixel off now and then:
      // a motion the window missed while busy is made again.
      if ((*moves)++ % 10 == 0) {
        GtkNative* native = GTK_NATIVE(window);
        double sx = 0;
        double sy = 0;
        gtk_native_get_surface_transform(native, &sx, &sy);
        const int nudge = (*moves / 10) % 2;
        const int x = static_cast<int>(target->frame.origin.x + target->frame.size.width / 2 + sx) + nudge;
        const int y = static_cast<int>(target->frame.origin.y + target->frame.size.height / 2 + sy);
        const std::string xid = vyx::host::testing::x11_window_id(native);
        vyx::host::testing::xdotool("mousemove --window " + xid + " " + std::to_string(x) + " " + std::to_string(y));
      }
      return false;
    }
    if (!save_window_png(window, shot.c_str())) return false;
    const float width = static_cast<float>(gtk_widget_get_width(GTK_WIDGET(window)));
    const float height = static_cast<float>(gtk_widget_get_height(GTK_WIDGET(window)));
    const graphene_rect_t& b = bubble->frame;
    EXPECT_GE(b.origin.x, 0) << hint;
    EXPECT_GE(b.origin.y, 0) << hint;
    EXPECT_LE(b.origin.x + b.size.width, width) << hint;
    EXPECT_LE(b.origin.y + b.size.height, height) << hint;
    const graphene_rect_t& t = text->frame;
    EXPECT_GE(t.origin.x, b.origin.x) << hint;
    EXPECT_LE(t.origin.x + t.size.width, b.origin.x + b.size.width) << hint;
    EXPECT_GT(t.size.width, wider_than) << hint;
    // Beside its element: it does not cover what it explains.
    const graphene_rect_t& e = target->frame;
    EXPECT_TRUE(b.origin.y >= e.origin.y + e.size.height || b.origin.y + b.size.height <= e.origin.y) << hint;
    return true;
  };
}

inline GtkWidget* back_button_of(GtkWidget* widget) {
  if (!gtk_widget_get_mapped(widget)) return nullptr;
  if (GTK_IS_BUTTON(widget)) {
    const char* tip = gtk_widget_get_tooltip_text(widget);
    if (tip && std::string(tip) == "Back") return widget;
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = back_button_of(child)) return found;
  }
  return nullptr;
}

// The header bar's Back: from the settings page to the mesh page.
inline WindowStep click_back() {
  return [](GtkWindow* window, const std::vector<ViewText>&) {
    GtkWidget* back = back_button_of(GTK_WIDGET(window));
    graphene_rect_t bounds;
    if (!back || !gtk_widget_compute_bounds(back, GTK_WIDGET(window), &bounds)) return false;
    ViewText target;
    target.frame = bounds;
    return click_view_centre(window, target);
  };
}

// Opens the access level selector on the settings row labelled `row`: the
// first control after the label, in document order, that shows a level.
inline WindowStep open_level_selector(std::string row) {
  return [row](GtkWindow* window, const std::vector<ViewText>& views) {
    const ViewText* row_label = view_with_text(views, row);
    if (!row_label) return false;
    // The selector is named by its row.
    for (const ViewText* view = row_label + 1; view != views.data() + views.size(); ++view) {
      if (view->label == row && view->frame.origin.x > row_label->frame.origin.x) return click_view_centre(window, *view);
    }
    return false;
  };
}

class StepWindowTest : public SimWindowTest {
 protected:
  // The real start-up over this HOME, then the window, through `steps`.
  void run_window(std::vector<WindowStep> steps, std::chrono::seconds limit = std::chrono::seconds(90)) {
    startup::StartupResult started = sim_.start_up();
    ASSERT_TRUE(started) << started.error();
    AppRun app;
    ASSERT_TRUE(app.startup.send(std::move(started)));
    size_t at = 0;
    std::string seen;
    const bool finished = app.run(
        [&](GtkWindow* window) {
          if (!shows(window)) return true;
          const std::vector<ViewText> views = view_texts(window);
          seen = describe_views(views);
          if (at < steps.size() && steps[at](window, views)) ++at;
          if (at < steps.size()) return true;
          app.activate_action("quit");
          return false;
        },
        limit);
    EXPECT_TRUE(finished);
    EXPECT_EQ(at, steps.size()) << "stuck at step " << at << "\n" << seen;
  }
};

}  // namespace corvanta::app::native::testing
