// The settings page in the real window, over the real start-up and the
// stand-in daemon program, as the test user: a mesh on the stand-in's own
// rendezvous (so with its password row) and one on the built-in rendezvous,
// each started from the header and opened with the gear; what is typed on
// the page, and the focus, survive the status polls.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/gui/app/support/sim_window_test.hpp"
#include "tests/gui/app/support/window_views.hpp"
#include "tests/support/app_run.hpp"
#include "tests/support/widget_harness.hpp"

namespace corvanta::app::native {
namespace {

using testing::AppRun;
using testing::view_texts;
using testing::view_with_label;
using testing::view_with_text;
using testing::ViewText;

constexpr const char* kLockedReason = ". This setting can't be changed in this Linux build yet.";

// A text field of the page: the accessible label of the framework view
// around it, its text and whether it holds the window's focus.
struct SettingsField {
  std::string label;
  std::string text;
  bool focused = false;
};

void collect_settings_fields(GtkWidget* widget, GtkWindow* window, std::string label,
                             std::vector<SettingsField>& out) {
  if (!gtk_widget_get_mapped(widget)) return;
  if (VYX_IS_VIEW(widget)) {
    auto state = vyx::host::view_state(VYX_VIEW(widget));
    if (state->props.label) label = *state->props.label;
  }
  if (GTK_IS_TEXT(widget)) {
    out.push_back({label, gtk_editable_get_text(GTK_EDITABLE(widget)), gtk_window_get_focus(window) == widget});
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    collect_settings_fields(child, window, label, out);
  }
}

std::optional<SettingsField> settings_field(GtkWindow* window, const std::string& label) {
  std::vector<SettingsField> fields;
  collect_settings_fields(GTK_WIDGET(window), window, {}, fields);
  for (const SettingsField& field : fields) {
    if (field.label == label) return field;
  }
  return std::nullopt;
}

class SettingsWindowTest : public testing::SimWindowTest {
 protected:
  // Starts the only mesh from the header, waits for it to connect (the own
  // role comes with the running daemon), then opens its settings with the
  // gear; `on_page` runs on every later step until it returns false.
  void run_to_settings(const std::string& mesh_name, const std::function<bool(GtkWindow*, const std::vector<ViewText>&)>& on_page) {
    startup::StartupResult started = sim_.start_up();
    ASSERT_TRUE(started) << started.error();
    AppRun app;
    ASSERT_TRUE(app.startup.send(std::move(started)));
    enum { Stopped, Starting, Connected, Settings, Done } phase = Stopped;
    std::chrono::steady_clock::time_point clicked_at;
    std::string seen;
    const bool finished = app.run(
        [&](GtkWindow* window) {
          if (!testing::shows(window)) return true;
          const std::vector<ViewText> views = view_texts(window);
          seen = testing::describe_views(views);
          switch (phase) {
            case Stopped:
              if (!view_with_label(views, "Start")) return true;
              EXPECT_TRUE(testing::click_view_centre(window, *view_with_label(views, "Start")));
              clicked_at = std::chrono::steady_clock::now();
              phase = Starting;
              return true;
            case Starting:
              // A click that a busy display lost is given again.
              if (view_with_text(views, "Stopped") && view_with_label(views, "Start") &&
                  std::chrono::steady_clock::now() - clicked_at > std::chrono::seconds(5)) {
                phase = Stopped;
                return true;
              }
              if (!view_with_text(views, "Connected") || !view_with_text(views, "Owner")) return true;
              EXPECT_TRUE(testing::click_view_centre(window, *view_with_label(views, "Settings for " + mesh_name)));
              phase = Connected;
              return true;
            case Connected:
              if (!view_with_text(views, "General")) return true;
              phase = Settings;
              [[fallthrough]];
            case Settings:
              if (on_page(window, views)) return true;
              app.activate_action("quit");
              phase = Done;
              return false;
            case Done:
              return false;
          }
          return false;
        },
        std::chrono::seconds(120));
    EXPECT_TRUE(finished);
    EXPECT_EQ(phase, Done) << seen;
  }
};

TEST_F(SettingsWindowTest, TheDemoMeshsSettingsKeepWhatIsTypedAcrossStatusPolls) {
  ASSERT_TRUE(sim_.run({"mesh", "create", "--instance=demo", "--mesh-name=Demo Mesh", "--name=Alpha"}));
  enum { Look, TypePassword, TypeName, Polls, Checked } step = Look;
  std::chrono::steady_clock::time_point typed_at;
  run_to_settings("Demo Mesh", [&](GtkWindow* window, const std::vector<ViewText>& views) {
    const std::string seen = testing::describe_views(views);
    switch (step) {
      case Look: {
        if (!testing::save_window_png(window, "settings_demo.png")) return true;
        const std::vector<std::string> texts = testing::shown_texts(views);
        for (const char* text : {"Mesh", "Display name", "Rendezvous", "Password", "Mesh name",
                                 "Move every member of this mesh to another rendezvous.", "Move Mesh…",
                                 "Exposing this computer", "Remote Desktop", "Network", "General",
                                 "Password cache unavailable. The configured password is retained."}) {
          EXPECT_NE(view_with_text(views, text), nullptr) << text << "\n" << seen;
        }
        bool access_block = false;
        for (const std::string& text : texts) {
          access_block = access_block || text.starts_with(
                                             "Choose which devices can use this computer’s shell, files, ports and "
                                             "Remote Desktop.");
        }
        EXPECT_TRUE(access_block) << seen;
        EXPECT_NE(view_with_label(views, "Move Mesh…. Moving a mesh is not available in this Linux build yet."), nullptr)
            << seen;
        const std::optional<SettingsField> rendezvous = settings_field(window, std::string("Rendezvous") + kLockedReason);
        EXPECT_EQ(rendezvous.value_or(SettingsField{}).text, "corvanta://rendezvous.corvanta-sim.invalid") << seen;
        EXPECT_EQ(settings_field(window, "Mesh name").value_or(SettingsField{}).text, "Demo Mesh") << seen;
        EXPECT_TRUE(testing::click_view_centre(window, *view_with_label(views, "Replacement rendezvous password")));
        step = TypePassword;
        return true;
      }
      case TypePassword:
        if (!settings_field(window, "Replacement rendezvous password").value_or(SettingsField{}).focused) return true;
        EXPECT_TRUE(vyx::host::testing::xdotool("type --delay 30 hunter2"));
        EXPECT_TRUE(testing::click_view_centre(window, *view_with_label(views, "Display name")));
        step = TypeName;
        return true;
      case TypeName:
        if (!settings_field(window, "Display name").value_or(SettingsField{}).focused) return true;
        EXPECT_TRUE(vyx::host::testing::xdotool("key --clearmodifiers ctrl+a"));
        EXPECT_TRUE(vyx::host::testing::xdotool("type --delay 30 Xy"));
        typed_at = std::chrono::steady_clock::now();
        step = Polls;
        return true;
      case Polls: {
        // Three status polls of the running mesh come and go meanwhile.
        if (std::chrono::steady_clock::now() - typed_at < std::chrono::milliseconds(6500)) return true;
        if (!testing::save_window_png(window, "settings_typed.png")) return true;
        const SettingsField password = settings_field(window, "Replacement rendezvous password").value_or(SettingsField{});
        const SettingsField name = settings_field(window, "Display name").value_or(SettingsField{});
        EXPECT_EQ(password.text, "hunter2");
        EXPECT_EQ(name.text, "Xy");
        EXPECT_TRUE(name.focused);
        step = Checked;
        return false;
      }
      case Checked:
        return false;
    }
    return false;
  });
  EXPECT_EQ(step, Checked);
}

TEST_F(SettingsWindowTest, AMeshOnTheBuiltInRendezvousHasOnlyItsNamesAndMoveMesh) {
  ASSERT_TRUE(sim_.run({"mesh", "create", "--instance=home", "--mesh-name=home", "--name=Alpha",
                        "--rendezvous=corvanta://rendezvous.corvanta.net:6800"}));
  bool looked = false;
  run_to_settings("home", [&](GtkWindow* window, const std::vector<ViewText>& views) {
    if (!testing::save_window_png(window, "settings_default_rendezvous.png")) return true;
    const std::string seen = testing::describe_views(views);
    for (const char* text : {"Display name", "Mesh name", "Move Mesh…"}) {
      EXPECT_NE(view_with_text(views, text), nullptr) << text << "\n" << seen;
    }
    EXPECT_EQ(view_with_text(views, "Password"), nullptr) << seen;
    EXPECT_EQ(view_with_label(views, std::string("Rendezvous") + kLockedReason), nullptr) << seen;
    looked = true;
    return false;
  });
  EXPECT_TRUE(looked);
}

}  // namespace
}  // namespace corvanta::app::native
