// The settings page in the real window, over the real start-up and the
// stand-in daemon program, as the test user: a mesh on the stand-in's own
// rendezvous (so with its password row) and one on the built-in rendezvous,
// each started from the header and opened with the gear; what is typed on
// the page, and the focus, survive the status polls.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/testing/temp_dir.hpp"
#include "host/text_input.hpp"
#include "src/app/view/palette.hpp"
#include "tests/gui/app/support/window_steps.hpp"
#include "tests/gui/app/support/window_views.hpp"
#include "tests/support/app_run.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/widget_harness.hpp"
#include "tests/support/listening_socket.hpp"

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
    if (state->props->label) label = *state->props->label;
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

class SettingsWindowTest : public testing::StepWindowTest {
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
              if (!testing::laid_out_view(views, "Start")) return true;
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
              if (!view_with_text(views, "Connected") || !view_with_text(views, "Owner") ||
                  !testing::laid_out_view(views, "Settings for " + mesh_name)) {
                return true;
              }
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
  // With a password, which the missing secret store cannot keep.
  ASSERT_TRUE(testing::rewrite_config(sim_.home(), "display_name = \"Alpha\"",
                                      "display_name = \"Alpha\"\npassword = \"configured\""));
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
        if (!testing::laid_out_view(views, "Password")) return true;
        EXPECT_TRUE(testing::click_view_centre(window, *view_with_label(views, "Password")));
        step = TypePassword;
        return true;
      }
      case TypePassword:
        if (!settings_field(window, "Password").value_or(SettingsField{}).focused ||
            !testing::laid_out_view(views, "Display name")) {
          return true;
        }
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
        const SettingsField password = settings_field(window, "Password").value_or(SettingsField{});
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

// The settings action bar, the switches and the selectors over the real
// workflow: with the secret service stand-in on the bus, so that a save has
// no cache warning.

using testing::click_back;
using testing::grow_window;
using testing::read_whole_file;
using testing::rewrite_config;
using testing::shoot;
using testing::start_until_connected;
using testing::wait_for_text;
using testing::WindowStep;

constexpr const char* kSavedForRestart =
    "Saved. These changes take effect the next time the service running this mesh starts.";
constexpr const char* kConflictNotice = "Settings conflict with changes made outside this editor: {DisplayName}";
constexpr const char* kChangedElsewhere = "Settings changed elsewhere. Reload discards these edits; Reapply keeps them.";
constexpr const char* kCacheWarning = "Saved with a cache warning. The config write committed.";
constexpr const char* kPasswordField = "Password";
constexpr const char* kReloadSettings = "Reload settings from disk and discard current edits";

// Clicks into the field labelled `label`, then, once it has the focus,
// replaces its text with `text`.
std::vector<WindowStep> type_over_field(std::string label, std::string text) {
  return {
      testing::click(label),
      [label, text](GtkWindow* window, const std::vector<ViewText>&) {
        if (!settings_field(window, label).value_or(SettingsField{}).focused) return false;
        return vyx::host::testing::xdotool("key --clearmodifiers ctrl+a") &&
               vyx::host::testing::xdotool("type --delay 30 '" + text + "'");
      },
  };
}

// Whether the header shows the mesh and device names as "mesh  /  device".
bool header_names(const std::vector<ViewText>& views, const std::string& mesh, const std::string& device) {
  const std::vector<std::string> texts = testing::shown_texts(views);
  for (size_t i = 0; i + 2 < texts.size(); ++i) {
    if (texts[i] == mesh && texts[i + 1] == "  /  " && texts[i + 2] == device) return true;
  }
  return false;
}

std::vector<WindowStep> joined_steps(std::vector<std::vector<WindowStep>> parts) {
  std::vector<WindowStep> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The demo mesh's daemon, started by the test and not the application (so
// the mesh is service-managed), once its control socket is there.
corvanta::testing::ChildProcess start_demo_daemon(const testing::SimHome& sim) {
  const std::filesystem::path socket = sim.home() / ".corvanta/peer/demo/control.sock";
  corvanta::testing::ChildProcess daemon({sim.program(), "mesh", "start", "--instance=demo"},
                                         {{"HOME", sim.home().string()}});
  EXPECT_TRUE(corvanta::testing::wait_until_listening(socket)) << "the stand-in never listened at " << socket;
  return daemon;
}

TEST_F(SettingsWindowTest, ADisplayNameSavedThenAppliedRestartsTheMeshUnderItsNewName) {
  corvanta::testing::PrivateSessionBus bus;
  corvanta::testing::ChildProcess secrets = corvanta::testing::start_dbusmock_template("secret_service.py");
  ASSERT_TRUE(bus.wait_for_name("org.freedesktop.secrets"));
  ASSERT_TRUE(sim_.run({"mesh", "create", "--instance=home", "--mesh-name=home", "--name=Alpha"}));
  const std::filesystem::path config = sim_.home() / ".corvanta/config.toml";
  auto saved_as = [config](std::string name) {
    return [config, name](GtkWindow*, const std::vector<ViewText>&) {
      return read_whole_file(config).find("display_name = \"" + name + "\"") != std::string::npos;
    };
  };
  // Save and Apply once the edit is in the draft (Apply enables with it).
  auto press_once_changed = [](std::string label) {
    return [label](GtkWindow* window, const std::vector<ViewText>& views) {
      const ViewText* button = view_with_label(views, label);
      return view_with_label(views, "Apply") && button && testing::click_view_centre(window, *button);
    };
  };
  run_window(joined_steps({
      {start_until_connected(), testing::click_until("Settings for home", "General")},
      // Saved: written to the file; the running mesh keeps its name.
      type_over_field("Display name", "Bet"),
      {press_once_changed("Save"), saved_as("Bet"), shoot("settings_saved.png")},
      // Applied: saved, and the mesh restarts under the new name.
      type_over_field("Display name", "Beta"),
      {
          press_once_changed("Apply"),
          saved_as("Beta"),
          [](GtkWindow*, const std::vector<ViewText>& views) {
            return view_with_label(views, "Apply. No changes since the last apply.") != nullptr;
          },
          click_back(),
          [](GtkWindow*, const std::vector<ViewText>& views) {
            return header_names(views, "home", "Beta") && view_with_text(views, "Connected") != nullptr;
          },
          shoot("settings_applied.png"),
      },
  }), std::chrono::seconds(150));
}

// Clear empties the field with the draft's password, and Save, which then
// removes the password from the file, says so in grey until the next edit.
TEST_F(SettingsWindowTest, ClearEmptiesThePasswordFieldAndASaveSaysSaved) {
  corvanta::testing::PrivateSessionBus bus;
  corvanta::testing::ChildProcess secrets = corvanta::testing::start_dbusmock_template("secret_service.py");
  ASSERT_TRUE(bus.wait_for_name("org.freedesktop.secrets"));
  ASSERT_TRUE(sim_.run({"mesh", "create", "--instance=home", "--mesh-name=home", "--name=Alpha"}));
  ASSERT_TRUE(rewrite_config(sim_.home(), "display_name = \"Alpha\"", "display_name = \"Alpha\"\npassword = \"configured\""));
  const std::filesystem::path config = sim_.home() / ".corvanta/config.toml";
  const uint32_t secondary = view::theme_palette().text_secondary.light.rgba;
  auto password_reads = [](std::string text) {
    return [text](GtkWindow* window, const std::vector<ViewText>&) {
      return settings_field(window, kPasswordField).value_or(SettingsField{}).text == text;
    };
  };
  run_window(joined_steps({
      {start_until_connected(), testing::click_until("Settings for home", "General")},
      type_over_field(kPasswordField, "hunter2"),
      {password_reads("hunter2"), testing::click("Clear"), password_reads(""), shoot("settings_password_cleared.png")},
      {
          testing::click("Save"),
          [config](GtkWindow*, const std::vector<ViewText>&) {
            return read_whole_file(config).find("password") == std::string::npos;
          },
          wait_for_text("Saved."),
          [secondary](GtkWindow*, const std::vector<ViewText>& views) {
            EXPECT_EQ(view_with_text(views, "Saved.")->colour, secondary) << "information, not a warning";
            EXPECT_EQ(view_with_label(views, "Clear"), nullptr) << "no password left to clear";
            return true;
          },
          shoot("settings_saved_note.png"),
      },
      type_over_field("Display name", "Bet"),
      {[](GtkWindow*, const std::vector<ViewText>& views) { return view_with_text(views, "Saved.") == nullptr; }},
  }), std::chrono::seconds(150));
}

TEST_F(SettingsWindowTest, AServiceManagedMeshSaysItsChangesWaitForTheService) {
  corvanta::testing::PrivateSessionBus bus;
  corvanta::testing::ChildProcess secrets = corvanta::testing::start_dbusmock_template("secret_service.py");
  ASSERT_TRUE(bus.wait_for_name("org.freedesktop.secrets"));
  corvanta::testing::ChildProcess daemon = start_demo_daemon(sim_);
  ASSERT_TRUE(std::filesystem::exists(sim_.home() / ".corvanta/peer/demo/control.sock"));
  const uint32_t secondary = view::theme_palette().text_secondary.light.rgba;
  run_window(joined_steps({
      {wait_for_text("Connected"), testing::click_until("Settings for Demo Mesh", "General")},
      type_over_field("Display name", "Kiosk"),
      {
          [](GtkWindow* window, const std::vector<ViewText>& views) {
            const ViewText* apply = view_with_label(views, "Apply");
            return apply && testing::click_view_centre(window, *apply);
          },
          wait_for_text(kSavedForRestart),
          [secondary](GtkWindow*, const std::vector<ViewText>& views) {
            // Information, not a warning: the secondary text colour.
            EXPECT_EQ(view_with_text(views, kSavedForRestart)->colour, secondary);
            return true;
          },
          shoot("settings_service_saved.png"),
      },
  }), std::chrono::seconds(120));
}

// No secret store on the bus and a mesh without a password: nothing could be
// kept, so nothing warns; saving ends without a message, applying in grey.
TEST_F(SettingsWindowTest, AMeshWithoutAPasswordSavesWithoutACacheWarning) {
  corvanta::testing::PrivateSessionBus bus;  // and no secret service on it
  corvanta::testing::ChildProcess daemon = start_demo_daemon(sim_);
  ASSERT_TRUE(std::filesystem::exists(sim_.home() / ".corvanta/peer/demo/control.sock"));
  const std::filesystem::path config = sim_.home() / ".corvanta/config.toml";
  const uint32_t secondary = view::theme_palette().text_secondary.light.rgba;
  auto polls_pass = [] {
    auto since = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    return [since](GtkWindow*, const std::vector<ViewText>&) {
      if (!*since) *since = std::chrono::steady_clock::now();
      return std::chrono::steady_clock::now() - **since > std::chrono::seconds(5);
    };
  };
  auto no_warning = [](GtkWindow*, const std::vector<ViewText>& views) {
    EXPECT_EQ(view_with_text(views, kCacheWarning), nullptr) << testing::describe_views(views);
    return true;
  };
  run_window(joined_steps({
      {wait_for_text("Connected"), testing::click_until("Settings for Demo Mesh", "General"),
       [](GtkWindow*, const std::vector<ViewText>& views) {
         EXPECT_NE(view_with_label(views, kPasswordField), nullptr);
         EXPECT_EQ(view_with_label(views, "Clear"), nullptr) << "no password to clear";
         EXPECT_EQ(view_with_text(views, "Password cache unavailable. The configured password is retained."), nullptr);
         return true;
       }},
      type_over_field("Display name", "Kiosk"),
      {
          [](GtkWindow* window, const std::vector<ViewText>& views) {
            const ViewText* save = view_with_label(views, "Save");
            return view_with_label(views, "Apply") && save && testing::click_view_centre(window, *save);
          },
          [config](GtkWindow*, const std::vector<ViewText>&) {
            return read_whole_file(config).find("display_name = \"Kiosk\"") != std::string::npos;
          },
          polls_pass(),
          no_warning,
          shoot("settings_saved_without_password.png"),
      },
      type_over_field("Display name", "Kiosk Two"),
      {
          [](GtkWindow* window, const std::vector<ViewText>& views) {
            const ViewText* apply = view_with_label(views, "Apply");
            return apply && testing::click_view_centre(window, *apply);
          },
          wait_for_text(kSavedForRestart),
          polls_pass(),
          [secondary](GtkWindow*, const std::vector<ViewText>& views) {
            const ViewText* saved = view_with_text(views, kSavedForRestart);
            EXPECT_TRUE(saved && saved->colour == secondary) << testing::describe_views(views);
            return true;
          },
          no_warning,
      },
  }), std::chrono::seconds(120));
}

TEST_F(SettingsWindowTest, AFileChangedBehindAPendingEditOffersReloadAndReapply) {
  corvanta::testing::PrivateSessionBus bus;
  corvanta::testing::ChildProcess secrets = corvanta::testing::start_dbusmock_template("secret_service.py");
  ASSERT_TRUE(bus.wait_for_name("org.freedesktop.secrets"));
  ASSERT_TRUE(sim_.run({"mesh", "create", "--instance=home", "--mesh-name=home", "--name=Alpha"}));
  const std::filesystem::path home = sim_.home();
  run_window(joined_steps({
      {testing::click_until("Settings for home", "General")},
      type_over_field(kPasswordField, "s3cret"),
      type_over_field("Display name", "Beta"),
      {
          [](GtkWindow*, const std::vector<ViewText>& views) { return view_with_label(views, "Apply") != nullptr; },
          [home](GtkWindow*, const std::vector<ViewText>&) {
            return rewrite_config(home, "display_name = \"Alpha\"", "display_name = \"Gamma\"");
          },
          testing::click("Save"),
          [](GtkWindow*, const std::vector<ViewText>& views) {
            // The outcome's own sentence, not the save's text with its internal group names.
            if (!view_with_text(views, kChangedElsewhere) || !view_with_label(views, kReloadSettings) ||
                !view_with_label(views, "Reapply")) {
              return false;
            }
            EXPECT_EQ(view_with_text(views, kConflictNotice), nullptr);
            return true;
          },
          shoot("settings_changed_elsewhere.png"),
          testing::click(kReloadSettings),
          [](GtkWindow* window, const std::vector<ViewText>&) {
            return settings_field(window, "Display name").value_or(SettingsField{}).text == "Gamma";
          },
          [](GtkWindow* window, const std::vector<ViewText>&) {
            // The draft's password went with the Reload, and the field lets go of it too.
            EXPECT_EQ(settings_field(window, kPasswordField).value_or(SettingsField{"", "(none)"}).text, "");
            return true;
          },
      },
  }));
  EXPECT_EQ(read_whole_file(home / ".corvanta/config.toml").find("s3cret"), std::string::npos);
}

// What stands for the page's text field labelled `label` in the
// accessibility tree; null when there is no such field.
GtkWidget* field_accessible(GtkWidget* widget, const std::string& label) {
  if (VYX_IS_VIEW(widget)) {
    VyxView* view = VYX_VIEW(widget);
    const bool labelled = [&] {
      auto state = vyx::host::view_state(view);
      return state->kind == vyx::ViewKind::TextInput && state->props->label && *state->props->label == label;
    }();
    if (labelled) return vyx::host::text_field_accessible(view);
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = field_accessible(child, label)) return found;
  }
  return nullptr;
}

// Whether the accessible label reads `text` (the test backend only answers
// whether a value matches).
bool accessible_label_is(GtkWidget* widget, const std::string& text) {
  char* mismatch = gtk_test_accessible_check_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str());
  g_free(mismatch);
  return mismatch == nullptr;
}

// With GTK's test accessibility backend, which keeps what the page told it.
class SettingsAccessibilityTest : public SettingsWindowTest {
 protected:
  void SetUp() override {
    ::setenv("GTK_A11Y", "test", 1);
    SettingsWindowTest::SetUp();
  }
};

// A screen reader finds each text field as a text box named by its label,
// holding what was typed; the password's box holds no text to hand out.
TEST_F(SettingsAccessibilityTest, TypedValuesReachTheTextBoxesButAPasswordDoesNot) {
  ASSERT_TRUE(sim_.run({"mesh", "create", "--instance=home", "--mesh-name=home", "--name=Alpha"}));
  run_window(joined_steps({
      {testing::click_until("Settings for home", "General")},
      type_over_field("Display name", "Typed Name"),
      type_over_field(kPasswordField, "hunter2"),
      {
          [](GtkWindow* window, const std::vector<ViewText>&) {
            GtkWidget* name = field_accessible(GTK_WIDGET(window), "Display name");
            return name && std::string(gtk_editable_get_text(GTK_EDITABLE(name))) == "Typed Name";
          },
          [](GtkWindow* window, const std::vector<ViewText>&) {
            GtkWidget* name = field_accessible(GTK_WIDGET(window), "Display name");
            EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(name)), GTK_ACCESSIBLE_ROLE_TEXT_BOX);
            EXPECT_TRUE(accessible_label_is(name, "Display name"));
            GtkWidget* password = field_accessible(GTK_WIDGET(window), kPasswordField);
            EXPECT_TRUE(password && GTK_IS_TEXT(password)) << "no editable box that hands out its text";
            EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(password)), GTK_ACCESSIBLE_ROLE_TEXT_BOX);
            EXPECT_TRUE(accessible_label_is(password, kPasswordField));
            return true;
          },
      },
  }));
}

TEST_F(SettingsWindowTest, TheWritesListOverFilesAtAdminsRefusesMembers) {
  // On the built-in rendezvous: no password rows, so that the list fits under Writes.
  ASSERT_TRUE(sim_.run({"mesh", "create", "--instance=home", "--mesh-name=home", "--name=Alpha",
                        "--rendezvous=corvanta://rendezvous.corvanta.net:6800"}));
  ASSERT_TRUE(rewrite_config(sim_.home(), "files_access = \"off\"",
                             "export_root = \"" + sim_.home().string() + "\"\nfiles_access = \"admin\""));
  run_window({
      grow_window(800),
      testing::click_until("Settings for home", "General"),
      testing::open_level_selector("Writes"),
      wait_for_text("Can't be wider than Files"),
      [](GtkWindow*, const std::vector<ViewText>& views) {
        for (const char* option : {"Off", "Owner", "Admins", "Members"}) {
          EXPECT_NE(view_with_text(views, option), nullptr) << option;
        }
        return true;
      },
      shoot("settings_writes_list.png"),
  });
}

// The colours down a short column across a field's top edge, at a third of
// its width: the field's border and what lies just above and below it.
constexpr int kEdgeReach = 5;
using EdgeColumn = std::array<std::array<int, 3>, 2 * kEdgeReach + 1>;

// None until the window has been drawn.
std::optional<EdgeColumn> top_edge_column(GtkWindow* window, const ViewText& field) {
  GtkWidget* widget = GTK_WIDGET(window);
  vyx::host::RenderNodePtr node = vyx::host::testing::render_node_of(widget);
  const graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(gtk_widget_get_width(widget)),
                                                 static_cast<float>(gtk_widget_get_height(widget)));
  const vyx::host::testing::Pixels pixels = vyx::host::testing::render_pixels(widget, node.get(), all);
  const int x = static_cast<int>(field.frame.origin.x + field.frame.size.width / 3);
  const int top = static_cast<int>(field.frame.origin.y);
  if (x < 0 || top < kEdgeReach || x >= pixels.width || top + kEdgeReach >= pixels.height) return std::nullopt;
  EdgeColumn column;
  for (int i = 0; i < static_cast<int>(column.size()); ++i) {
    const uint8_t* px = pixels.at(x, top - kEdgeReach + i);
    column[i] = {px[0], px[1], px[2]};
  }
  return column;
}

// How far focus moved the edge's colour, channel by channel, summed down the
// column: the border's change whichever rows a fractional position spreads
// it over. A teal ring over a grey border takes red away most.
std::array<int, 3> ring_shift(const EdgeColumn& resting, const EdgeColumn& focused) {
  std::array<int, 3> shift{};
  for (std::size_t i = 0; i < resting.size(); ++i) {
    for (int c = 0; c < 3; ++c) shift[c] += resting[i][c] - focused[i][c];
  }
  return shift;
}

// Clicks into the field labelled `label` until it holds the window's focus
// and its border has changed, and keeps how (`shift`); the window as `shot`.
std::vector<WindowStep> focus_ring_of(std::string label, std::shared_ptr<std::array<int, 3>> shift,
                                      std::string shot) {
  auto resting = std::make_shared<EdgeColumn>();
  auto frames = std::make_shared<int>(0);
  return {
      [label, resting](GtkWindow* window, const std::vector<ViewText>& views) {
        const ViewText* field = testing::laid_out_view(views, label);
        const std::optional<EdgeColumn> column = field ? top_edge_column(window, *field) : std::nullopt;
        if (!column) return false;
        *resting = *column;
        return true;
      },
      [label, resting, shift, frames](GtkWindow* window, const std::vector<ViewText>& views) {
        const ViewText* field = testing::laid_out_view(views, label);
        if (!field) return false;
        if (!settings_field(window, label).value_or(SettingsField{}).focused) {
          if ((*frames)++ % 10 == 0) testing::click_view_centre(window, *field);
          return false;
        }
        // Drawn at a frame after the focus came.
        const std::optional<EdgeColumn> column = top_edge_column(window, *field);
        if (!column) return false;
        *shift = ring_shift(*resting, *column);
        return (*shift)[0] > 60;
      },
      shoot(std::move(shot)),
  };
}

// A focused settings field shows the create page's fields' focus ring: its
// border turns the same teal.
TEST_F(SettingsWindowTest, AFocusedFieldShowsTheCreatePagesFocusRing) {
  ASSERT_TRUE(sim_.run({"mesh", "create", "--instance=home", "--mesh-name=home", "--name=Alpha"}));
  auto name = std::make_shared<std::array<int, 3>>();
  auto password = std::make_shared<std::array<int, 3>>();
  auto create = std::make_shared<std::array<int, 3>>();
  run_window(joined_steps({
      {testing::click_until("Settings for home", "General")},
      focus_ring_of("Display name", name, "settings_display_name_focused.png"),
      focus_ring_of(kPasswordField, password, "settings_password_focused.png"),
      {click_back(), testing::click_until("Create or join another mesh", "Create or join a mesh")},
      focus_ring_of("Mesh name", create, "create_mesh_name_focused.png"),
  }));
  EXPECT_GT((*create)[0], 60) << "the create page's ring takes red away";
  for (const auto& [field, shift] : {std::pair{"Display name", name}, std::pair{"Password", password}}) {
    // The same ring over a resting border of about the same grey.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR((*shift)[c], (*create)[c], 25) << field << ", channel " << c;
  }
}

}  // namespace
}  // namespace corvanta::app::native
