// Names at the forms' limits in the real window, over the real start-up and
// the stand-in daemon program, as the test user: a 48-byte mesh name, this
// device's and its peers' 64-byte names, in the 560 px window (and once
// more at scale 2, GDK_SCALE=2). The mesh header, the peer rows and the
// peer detail, the settings page's fields and an access level list, and
// the add-device wizard's joined page: every text lies inside its box and
// the views around it, none overlaps another, cut names stay whole in
// their text and hint, a field without the focus shows the start of its
// text, and a list opens at its selector. Each state leaves a screenshot.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Before X11's headers (through window_views.hpp), whose None macro breaks
// the update headers that app_run.hpp brings in.
#include "tests/support/app_run.hpp"
// clang-format off
#include "tests/gui/app/support/layout_checks.hpp"
#include "tests/gui/app/support/window_steps.hpp"
#include "tests/gui/app/support/window_views.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/listening_socket.hpp"
// clang-format on

namespace corvanta::app::native {
// Named: the test target compiles its sources in batches.
namespace long_names_window {

using testing::layout_faults;
using testing::lines_of;
using testing::part_holding;
using testing::shoot;
using testing::text_field_faults;
using testing::view_with_label;
using testing::view_with_text;
using testing::ViewText;
using testing::WindowStep;

// 48 and 64 bytes: the longest names the create form and the settings accept.
const std::string kMeshName = "The Extraordinarily Long Family Mesh Name Abcdef";
const std::string kDeviceName = "Workstation of Grandmother Eleanor in the basement by the boiler";
// The stand-in's demo devices, renamed to the longest names too.
const std::vector<std::string> kPeerNames = {
    "Atlas Workstation in the upstairs study beside the north window",
    "Birch Laptop that travels between the office and the kitchen tab",
    "Cedar Phone of the youngest daughter who borrows it for her games",
    "Dune Server humming in the garage rack behind the winter bicycles",
};

// Screenshots of a run at scale 2 say so in their names.
std::string shot(const std::string& name) {
  const char* scale = std::getenv("GDK_SCALE");
  return scale && std::string(scale) == "2" ? "scale2_" + name : name;
}

bool move_pointer_to(GtkWindow* window, const ViewText& view) {
  return vyx::host::testing::xdotool(testing::pointer_to_centre(window, view));
}

// A step that expects nothing of the part holding `a` and `b` to be out of
// place; it waits for the part, and for `ready` to show.
WindowStep part_fits(std::string a, std::string b, std::string what) {
  return [a, b, what](GtkWindow* window, const std::vector<ViewText>&) {
    GtkWidget* part = part_holding(window, a, b);
    if (!part) return false;
    const std::vector<std::string> faults = layout_faults(window, part);
    EXPECT_TRUE(faults.empty()) << what << ":\n" << lines_of(faults);
    return true;
  };
}

// Clicks the view labelled `label` every few frames until `until` shows.
WindowStep click_until(std::string label, std::function<bool(const std::vector<ViewText>&)> until) {
  auto frames = std::make_shared<int>(0);
  return [label, until, frames](GtkWindow* window, const std::vector<ViewText>& views) {
    if (until(views)) return true;
    if ((*frames)++ % 10 == 0) {
      if (const ViewText* v = view_with_label(views, label)) testing::click_view_centre(window, *v);
    }
    return false;
  };
}

const ViewText* view_with_id(const std::vector<ViewText>& views, const std::string& id) {
  for (const ViewText& v : views) {
    if (v.id == id) return &v;
  }
  return nullptr;
}

// The window's own text view showing `text`, as the host holds it.
const testing::PlacedView* placed_text(const std::vector<testing::PlacedView>& views, const std::string& text) {
  for (const testing::PlacedView& v : views) {
    if (v.text == text && v.lines) return &v;
  }
  return nullptr;
}

// The access level selector of the settings row `row`: the first control
// after the row's label, in document order, named by the row.
const ViewText* selector_of(const std::vector<ViewText>& views, const std::string& row) {
  const ViewText* label = view_with_text(views, row);
  if (!label) return nullptr;
  for (const ViewText* v = label + 1; v != views.data() + views.size(); ++v) {
    if (v->label == row && v->frame.origin.x > label->frame.origin.x) return v;
  }
  return nullptr;
}

// Turns the wheel over the page until the row `row` shows in the upper half
// of the window, where the pointer can reach its selector at scale 2 too.
WindowStep scroll_until_shown(std::string row) {
  auto frames = std::make_shared<int>(0);
  return [row, frames](GtkWindow* window, const std::vector<ViewText>& views) {
    const ViewText* label = view_with_text(views, row);
    const float height = static_cast<float>(gtk_widget_get_height(GTK_WIDGET(window)));
    if (label && label->frame.origin.y > 60 && label->frame.origin.y < height * 0.45f) return true;
    if ((*frames)++ % 5 == 0) {
      ViewText middle;
      middle.frame = GRAPHENE_RECT_INIT(static_cast<float>(gtk_widget_get_width(GTK_WIDGET(window))) / 2,
                                        height / 2, 1, 1);
      if (move_pointer_to(window, middle)) {
        const bool down = !label || label->frame.origin.y >= height * 0.45f;
        vyx::host::testing::xdotool(down ? "click 5" : "click 4");
      }
    }
    return false;
  };
}

// Clicks the selector of `row` every few frames until its list shows.
WindowStep open_selector_of(std::string row) {
  auto frames = std::make_shared<int>(0);
  return [row, frames](GtkWindow* window, const std::vector<ViewText>& views) {
    if (view_with_text(views, "Members") && view_with_text(views, "Admins")) return true;
    if ((*frames)++ % 10 == 0) {
      if (const ViewText* trigger = selector_of(views, row)) testing::click_view_centre(window, *trigger);
    }
    return false;
  };
}

// Makes the window `width` wide (the test display has no window manager to
// ask) and waits until it is.
WindowStep widen_window(int width) {
  return [width](GtkWindow* window, const std::vector<ViewText>&) {
    if (gtk_widget_get_width(GTK_WIDGET(window)) >= width - 20) return true;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    const std::string xid = vyx::host::testing::x11_window_id(GTK_NATIVE(window));
    vyx::host::testing::xdotool("windowsize " + xid + " " + std::to_string(width * scale) + " " +
                                std::to_string(gtk_widget_get_height(GTK_WIDGET(window)) * scale));
    return false;
  };
}

class LongNamesWindowTest : public testing::StepWindowTest {
 protected:
  // A mesh of this name with this device's name, its peers renamed.
  void make_mesh() {
    ASSERT_TRUE(sim_.run({"mesh", "create", "--instance=demo", "--mesh-name=" + kMeshName, "--name=" + kDeviceName}));
    const std::filesystem::path members = sim_.home() / ".corvanta/peer/demo/members.bin";
    std::string list = testing::read_whole_file(members);
    for (const std::string& name : kPeerNames) {
      const std::string short_name = name.substr(0, name.find(' ', name.find(' ') + 1));
      const std::string from = "\"name\": \"" + short_name + "\"";
      const size_t at = list.find(from);
      ASSERT_NE(at, std::string::npos) << "the demo mesh has no " << short_name;
      list.replace(at, from.size(), "\"name\": \"" + name + "\"");
    }
    std::ofstream(members, std::ios::trunc) << list;
  }
};

// The pointer rests on the cut device name until its hint shows: the hint
// holds both names whole and lies inside the window.
WindowStep header_hint_shows_the_names_whole() {
  auto moves = std::make_shared<int>(0);
  return [moves](GtkWindow* window, const std::vector<ViewText>& views) {
    const std::string hint = kMeshName + " / " + kDeviceName;
    const ViewText* bubble = view_with_id(views, "help:" + hint);
    if (!bubble) {
      // Five seconds: the hint shows after a moment's rest.
      if (*moves == 100) {
        ADD_FAILURE() << "no hint shows the names whole";
        return true;
      }
      if ((*moves)++ % 10 == 0) {
        if (const ViewText* device = view_with_text(views, kDeviceName)) move_pointer_to(window, *device);
      }
      return false;
    }
    const std::vector<std::string> faults = layout_faults(window, part_holding(window, hint, hint));
    EXPECT_TRUE(faults.empty()) << lines_of(faults);
    return testing::save_window_png(window, shot("long_names_header_hint.png").c_str());
  };
}

TEST_F(LongNamesWindowTest, TheHeaderPeersAndSettingsFitNamesAtTheFormsLimits) {
  make_mesh();
  run_window(
      {
          testing::start_until_connected(),
          // The header: both names cut to one line each, the role pill and
          // the gear beside them, the status line under them.
          part_fits("  /  ", "Invite", "the mesh header"),
          [](GtkWindow* window, const std::vector<ViewText>&) {
            const std::vector<testing::PlacedView> views = testing::placed_views(window, GTK_WIDGET(window));
            const testing::PlacedView* mesh = placed_text(views, kMeshName);
            const testing::PlacedView* device = placed_text(views, kDeviceName);
            if (!mesh || !device) return false;
            EXPECT_TRUE(device->ellipsized) << "the device name is cut with an ellipsis";
            EXPECT_TRUE(mesh->ellipsized) << "the mesh name is cut with an ellipsis";
            EXPECT_LE(device->lines->size.height, 26) << "one line";
            return true;
          },
          shoot(shot("long_names_header.png")),
          header_hint_shows_the_names_whole(),
          // The peer rows: each name on one line, cut, nothing over the
          // latency; opened, the row shows the name whole.
          part_fits(kPeerNames[0], kPeerNames[2], "the peer rows"),
          click_until(kPeerNames[0] + ", Online. Show device details",
                      [](const std::vector<ViewText>& views) { return view_with_text(views, "Peer ID") != nullptr; }),
          [](GtkWindow* window, const std::vector<ViewText>&) {
            const std::vector<testing::PlacedView> views = testing::placed_views(window, GTK_WIDGET(window));
            const testing::PlacedView* name = placed_text(views, kPeerNames[0]);
            if (!name) return false;
            EXPECT_FALSE(name->ellipsized) << "the opened row shows its name whole";
            return true;
          },
          part_fits(kPeerNames[0], "Peer ID", "the opened peer row"),
          shoot(shot("long_names_peer_detail.png")),
          // The settings page's fields show the start of the long names.
          click_until("Settings for " + kMeshName,
                      [](const std::vector<ViewText>& views) { return view_with_text(views, "General") != nullptr; }),
          [](GtkWindow* window, const std::vector<ViewText>& views) {
            const ViewText* display = view_with_label(views, "Display name");
            const ViewText* password = view_with_label(views, "Password");
            if (!display || !password || !view_with_label(views, "Mesh name")) return false;
            GtkWidget* card = part_holding(window, "Display name", "Mesh name");
            const std::vector<std::string> faults = text_field_faults(window, card);
            EXPECT_TRUE(faults.empty()) << lines_of(faults);
            const std::vector<std::string> placed = layout_faults(window, card);
            EXPECT_TRUE(placed.empty()) << lines_of(placed);
            // The password field is a field like the others: as wide, with the same edges.
            EXPECT_FLOAT_EQ(password->frame.size.width, display->frame.size.width);
            EXPECT_FLOAT_EQ(password->frame.origin.x, display->frame.origin.x);
            return true;
          },
          shoot(shot("long_names_settings.png")),
          // The Desktop row's list opens under its selector, as wide as it,
          // over neither the row's explanation nor the window's edge.
          scroll_until_shown("Desktop"),
          open_selector_of("Desktop"),
          [](GtkWindow* window, const std::vector<ViewText>& views) {
            const ViewText* trigger = selector_of(views, "Desktop");
            GtkWidget* list = part_holding(window, "Owner", "Members");
            if (!trigger || !list) return false;
            graphene_rect_t box;
            if (!gtk_widget_compute_bounds(list, GTK_WIDGET(window), &box) || box.size.width <= 0) return false;
            EXPECT_NEAR(box.origin.x, trigger->frame.origin.x, 1) << "the list starts where its selector starts";
            EXPECT_NEAR(box.size.width, trigger->frame.size.width, 1) << "and is as wide";
            EXPECT_GE(box.origin.y, trigger->frame.origin.y + trigger->frame.size.height) << "under it";
            const std::vector<std::string> faults = layout_faults(window, list);
            EXPECT_TRUE(faults.empty()) << lines_of(faults);
            for (const ViewText& v : views) {
              if (!v.text.starts_with("Devices at this level")) continue;
              EXPECT_LE(v.frame.origin.x + v.frame.size.width, box.origin.x) << "the explanation stays clear";
            }
            return true;
          },
          shoot(shot("long_names_selector.png")),
          [](GtkWindow*, const std::vector<ViewText>&) { return vyx::host::testing::xdotool("key Escape"); },
          // Back on the mesh page in a window 900 px wide, the opened row's
          // Peer ID shows whole.
          testing::click_back(),
          widen_window(900),
          [](GtkWindow* window, const std::vector<ViewText>& views) {
            std::string id;
            for (const ViewText& v : views) {
              if (v.label.starts_with(kPeerNames[0]) && v.id.starts_with("peer:")) id = v.id.substr(5);
            }
            if (id.empty() || !view_with_text(views, "Peer ID")) return false;
            const std::vector<testing::PlacedView> placed = testing::placed_views(window, GTK_WIDGET(window));
            const testing::PlacedView* shown = placed_text(placed, id);
            if (!shown) return false;
            EXPECT_FALSE(shown->ellipsized) << id;
            return true;
          },
          part_fits(kPeerNames[0], "Peer ID", "the opened peer row at 900 px"),
          shoot(shot("long_names_peer_id_900.png")),
      },
      std::chrono::seconds(150));
}

TEST_F(LongNamesWindowTest, TheJoinedPageFitsALongDeviceName) {
  make_mesh();
  // The mesh's first join was shown before: a join ends on the joined page.
  const std::filesystem::path cache = sim_.home() / ".cache/corvanta/meshes/demo";
  std::filesystem::create_directories(cache);
  std::filesystem::permissions(sim_.home() / ".cache/corvanta", std::filesystem::perms::owner_all);
  std::filesystem::permissions(cache, std::filesystem::perms::owner_all);
  std::ofstream(cache / "FirstJoinShown").flush();
  const std::string joining = "Pixel of the neighbour who waters the plants while we are away!!";
  ASSERT_EQ(joining.size(), 64u);
  ::setenv("CORVANTA_SIM_FAULTS", (R"({"invite":{"device_name":")" + joining + R"(","scan_after_ms":1500}})").c_str(), 1);
  const std::filesystem::path socket = sim_.home() / ".corvanta/peer/demo/control.sock";
  corvanta::testing::ChildProcess daemon({sim_.program(), "mesh", "start", "--instance=demo"},
                                         {{"HOME", sim_.home().string()}});
  ASSERT_TRUE(corvanta::testing::wait_until_listening(socket)) << "the stand-in never listened at " << socket;
  run_window({
      testing::invite_once_connected(),
      testing::wait_for_text(" is in the mesh"),
      [joining](GtkWindow*, const std::vector<ViewText>& views) {
        return view_with_text(views, joining + "'s role") && view_with_label(views, "Done");
      },
      part_fits(" is in the mesh", "It's connected to this computer over " + kMeshName + ".", "the joined page"),
      shoot(shot("long_names_joined.png")),
  });
}

}  // namespace long_names_window
}  // namespace corvanta::app::native
