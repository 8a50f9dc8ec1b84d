// The uninstall window in the application as the window shell runs it, over
// the real workflow and the Linux uninstall platform: a fresh home with the
// agent helper's stand-in installed where the application looks for it
// (its behaviour rewritten between steps), and an autostart entry. Runs as
// the test user; buttons are clicked and windows closed through GTK.
#include "src/app/native/uninstall_dialog.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/process_setup.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "src/app/native/update_ui.hpp"
#include "src/app/startup/startup_worker.hpp"
#include "src/app/workflow/workflow_handle.hpp"
#include "tests/gui/app/support/window_views.hpp"
#include "tests/gui/app/widget_probe.hpp"
#include "tests/support/app_run.hpp"
#include "tests/support/widget_harness.hpp"

namespace corvanta::app::native {
namespace {

using testing::AppRun;
using testing::button_labelled;
using testing::find_widget;
using testing::screenshot_path;
using testing::shows;
namespace fs = std::filesystem;

// These tests drive the uninstall window in two ways. One feeds states straight to the window's
// record and collects the codes its buttons send. The fixture tests run the whole application over
// a temporary home, where a Script is ticked by the run loop and each step polls the window and
// the workflow's state before it acts. Steps steer the outcome by rewriting the helper's behaviour
// file, which has to happen before the click that runs the helper. The results are read back from
// the window's labels, the helper's log and the autostart entry on disk.
constexpr const char* kUninstallTitle = "Uninstall Corvanta";
constexpr const char* kDataKept = "Your Corvanta data in ~/.corvanta was kept.";
constexpr const char* kRemovePackage =
    "Quit Corvanta, then remove the corvanta-linux package with your package manager.";
// One JSON object split over two literals. The second blocker has neither id nor detail, so its
// line falls back to the kind: the window shows "• session 12 (open in a terminal)" and "• y".
constexpr const char* kTwoOverridable =
    R"({"ok":false,"blockers":[{"kind":"piSession","id":"session 12","detail":"open in a terminal",)"
    R"("overridable":true},{"kind":"y","overridable":true}]})";

// A home of its own: the helper's stand-in under the data root when asked,
// an autostart entry, and a workflow started over them.
struct UninstallHome {
  // The paths come from the default member initialisers, which run before this body. Creating
  // autostart also creates home and .config as its parents, and the loop then sets all three to
  // owner-only access.
  UninstallHome() {
    fs::create_directories(autostart);
    for (const fs::path& dir : {home, home / ".config", autostart}) fs::permissions(dir, fs::perms::owner_all);
    add_login_item();
  }
  // One test takes write permission away from autostart, and a file cannot be deleted from a
  // directory without it. The permission is given back here because dir, as a member, is destroyed
  // only after this body. The error code overload keeps a failure from throwing out of a
  // destructor.
  ~UninstallHome() {
    std::error_code ignored;
    fs::permissions(autostart, fs::perms::owner_all, ignored);
  }

  // Also called in the middle of a test, to put the entry back after an uninstall has removed it.
  // It needs a writable autostart directory.
  void add_login_item() const {
    corvanta::testing::write_file(entry, "[Desktop Entry]\nType=Application\nName=Corvanta\nExec=/usr/bin/true\n");
  }
  // Call this before the uninstall window is opened, as without a helper the confirmation has
  // another text. It also resets the behaviour, so a test's own behave call has to come after it.
  void install_helper() const {
    fs::create_directories(helper_dir);
    fs::copy_file(CORVANTA_HELPER_STANDIN, helper_dir / "corvanta-helper", fs::copy_options::overwrite_existing);
    // Sets the mode outright to 0755, so the copy is executable whatever mode the source file has.
    fs::permissions(helper_dir / "corvanta-helper", fs::perms::owner_all | fs::perms::group_read |
                                                        fs::perms::group_exec | fs::perms::others_read |
                                                        fs::perms::others_exec);
    // No extra settings: the file then holds just the log line, so runs are logged from the first
    // one on.
    behave("");
  }
  // The helper's behaviour from its next run on; every run is logged.
  void behave(const std::string& lines) const {
    // The log line goes in with each behaviour, so a change of behaviour in the middle of a test
    // does not stop the log that uninstall_runs reads.
    corvanta::testing::write_file(helper_dir / "corvanta-helper.behaviour", "log=" + log.string() + "\n" + lines);
  }
  // The uninstall command lines the helper ran, in order.
  std::vector<std::string> uninstall_runs() const {
    std::vector<std::string> runs;
    // A log that cannot be read, as when no helper has run yet, counts as no runs.
    std::istringstream lines(corvanta::testing::read_file(log).value_or(""));
    for (std::string line; std::getline(lines, line);) {
      // Other commands in the log are left out, and so is a line like "uninstall --all --check
      // answered", so that a run is counted once, by its command line.
      if (line.starts_with("uninstall") && !line.ends_with(" answered")) runs.push_back(line);
    }
    return runs;
  }

  // The workflow over this home, handed to the application's start-up.
  std::optional<workflow::WorkflowHandle> start(AppRun& app) const {
    const char* sim = std::getenv("CORVANTA_SIM_PROGRAM");
    // Without the daemon program there is nothing to start; the empty result makes SetUp fail with
    // its message.
    if (!sim) return std::nullopt;
    // Answers for HOME alone and reports every other variable as unset, so settings in the
    // tester's own environment do not reach the paths through this lookup.
    auto env = [this](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOME") return home.string();
      return std::nullopt;
    };
    auto [sender, receiver] = workflow::make_channel<startup::StartupResult>();
    // The worker runs on this thread, so whatever it sends is already in the channel when it
    // returns and try_receive need not wait.
    startup::startup_worker(std::move(sender), *platform::user_paths(env), sim);
    std::optional<startup::StartupResult> result = receiver.try_receive();
    // Two failures are caught here: the worker sent nothing, or it sent an error in place of a
    // handle.
    if (!result || !*result) return std::nullopt;
    // Copied before the result is moved into the application on the next line; the test reads the
    // workflow's state through this copy while the application holds its own.
    workflow::WorkflowHandle handle = **result;
    if (!app.startup.send(std::move(*result))) return std::nullopt;
    return handle;
  }

  // The order of these members matters: each path is built from the ones above it, and members are
  // initialised in the order of declaration.
  corvanta::testing::TempDir dir;
  fs::path home = dir / "home";
  fs::path helper_dir = home / ".corvanta" / "peers" / "demo" / "helper";
  fs::path autostart = home / ".config" / "autostart";
  fs::path entry = autostart / "corvanta.desktop";
  // Lies beside the home rather than in it, apart from the files the application works on.
  fs::path log = dir / "helper.log";
};

// What the uninstall window shows: its lines outside buttons in order, its
// buttons, the suggested ones, the spinner and the title bar's buttons.
struct Shown {
  std::vector<std::string> lines;
  std::vector<std::string> buttons;
  // A subset of buttons, picked by the CSS class "u-default".
  std::vector<std::string> suggested;
  bool spinning = false;
  // Stays false when the window has no header bar as its title bar.
  bool closable = false;
};

// Walks depth first in sibling order, so lines and buttons come out in the order the window lays
// them out. It looks at the descendants of the widget, not at the widget itself, and adds to what
// the record already holds.
void collect_shown(GtkWidget* widget, Shown& shown) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_BUTTON(child)) {
      const char* label = gtk_button_get_label(GTK_BUTTON(child));
      // GTK gives a null label for a button with a custom child. It is kept as an empty string, so
      // such a button still shows up when the lists are compared.
      shown.buttons.emplace_back(label ? label : "");
      if (gtk_widget_has_css_class(child, "u-default")) shown.suggested.push_back(shown.buttons.back());
      // Does not descend into the button: the label inside it would otherwise be counted as one of
      // the window's lines as well.
      continue;
    }
    if (GTK_IS_LABEL(child)) {
      // Helper notes and blocker names reach these labels and may hold tags such as "<b>and</b>".
      // They must appear as plain characters, so the check is made on every label of every walk.
      EXPECT_FALSE(gtk_label_get_use_markup(GTK_LABEL(child)));
      shown.lines.emplace_back(gtk_label_get_text(GTK_LABEL(child)));
    }
    if (GTK_IS_SPINNER(child)) shown.spinning = gtk_spinner_get_spinning(GTK_SPINNER(child));
    collect_shown(child, shown);
  }
}

// Finds the window by its exact title, which tells it from the main window. A window that is not
// mapped yet is found too, so callers that measure or draw go through showing instead.
GtkWindow* uninstall_window() {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    // The list model hands out a new reference for each item; the pointer object drops it again at
    // the end of the turn, so the caller gets a borrowed window.
    glib::ObjectPtr<GtkWindow> window(static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
    const char* title = gtk_window_get_title(window.get());
    // The toplevel list keeps the window.
    if (title && std::string_view(title) == kUninstallTitle) return window.get();
  }
  return nullptr;
}

// A null window gives an empty record, which what_shows relies on when no uninstall window is
// open.
Shown shown_by(GtkWindow* window) {
  Shown shown;
  if (!window) return shown;
  // Starts at the content, so the title label and the buttons in the title bar are not among the
  // lines and buttons.
  collect_shown(gtk_window_get_child(window), shown);
  if (GtkWidget* titlebar = gtk_window_get_titlebar(window); titlebar && GTK_IS_HEADER_BAR(titlebar)) {
    shown.closable = gtk_header_bar_get_show_title_buttons(GTK_HEADER_BAR(titlebar));
  }
  return shown;
}

// The window while it shows `line`, mapped and laid out, else null.
GtkWindow* showing(const std::string& line) {
  GtkWindow* window = uninstall_window();
  if (!window || !gtk_widget_get_mapped(GTK_WIDGET(window))) return nullptr;
  // New content is laid out on the next frame; until then it cannot be measured or drawn.
  if (gtk_widget_get_width(gtk_window_get_child(window)) == 0) return nullptr;
  // A window mapped and laid out may still wait for its first drawing, which a screenshot needs.
  if (!vyx::host::testing::render_node_of(GTK_WIDGET(window))) return nullptr;
  // Read only after the checks above, so a step that waits on showing can measure the window and
  // save a picture of it at once.
  const Shown shown = shown_by(window);
  // The whole line has to match: waiting for "Uninstall Corvanta?" is not met by a longer
  // sentence, nor by a button's label, since those are not lines.
  return std::ranges::find(shown.lines, line) != shown.lines.end() ? window : nullptr;
}

// Leaves the press animation out by emitting the signal itself, so the handler has run by the time
// this returns.
void click(GtkWindow* window, const std::string& label) {
  GtkWidget* found = button_labelled(window, label);
  // A failed assertion returns from this function only. The calling step carries on, and the test
  // is already marked as failed.
  ASSERT_NE(found, nullptr) << label;
  // "activate" would animate the press and click only after a timeout.
  g_signal_emit_by_name(found, "clicked");
}

// Null when the window shows no scrolled list, so callers assert on it before they measure.
GtkWidget* blocker_list_of(GtkWindow* window) {
  return find_widget(gtk_window_get_child(window), [](GtkWidget* widget) { return GTK_IS_SCROLLED_WINDOW(widget); });
}

void screenshot(GtkWindow* window, const char* name) {
  EXPECT_TRUE(vyx::host::testing::save_png(GTK_WIDGET(window), screenshot_path(name))) << name;
}

// Steps taken in order on the driver's ticks: each waits until it is ready,
// then acts once; one step a tick, so GTK runs in between.
class Script {
 public:
  // A step that waits until `ready` holds.
  Script& until(std::string name, std::function<bool()> ready) {
    // The empty action makes a bare until a pure wait, and gives then something to replace.
    steps_.push_back({std::move(name), std::move(ready), [] {}});
    return *this;
  }
  // What the last step does once ready.
  Script& then(std::function<void()> act) {
    // Replaces the action of the step added last, so an until has to come first; on an empty list
    // there is no last step.
    steps_.back().act = std::move(act);
    return *this;
  }
  bool tick() {
    // The index moves on before the action runs, so an action happens once. With three steps that
    // are ready at once, three ticks return true, true and false, and the false tells the driver
    // to stop. A step that is not ready is asked again on the next tick.
    if (at_ < steps_.size() && steps_[at_].ready()) steps_[at_++].act();
    return at_ < steps_.size();
  }
  bool done() const { return at_ == steps_.size(); }
  // Asks done first, because past the last step there is no entry to name.
  std::string stuck_at() const { return done() ? "nothing" : steps_[at_].name; }

 private:
  struct Step {
    std::string name;
    // Called on every tick until it holds, so it may ask for something again, as opened does, but
    // must bear being repeated.
    std::function<bool()> ready;
    std::function<void()> act;
  };
  std::vector<Step> steps_;
  size_t at_ = 0;
};

// The record with a sink that records: the action, re-rendering, closing
// and the buttons, without a workflow.
TEST(UninstallDialogRecord, OpensOnceThenPresentsAndClosingCancelsUnlessRemoving) {
  ASSERT_TRUE(vyx::host::testing::init_gtk());
  glib::ObjectPtr<GtkApplication> application(
      gtk_application_new("com.corvanta.linux.uninstall-test", G_APPLICATION_NON_UNIQUE));
  // Actions are activated only on a registered application.
  ASSERT_TRUE(g_application_register(G_APPLICATION(application.get()), nullptr, nullptr));
  GtkWidget* main_window = gtk_window_new();
  AppMenu menu = install_app_menu(application.get(), GTK_WINDOW(main_window), update::update_controller_new(nullptr),
                                  ThemeMode::Light, {});
  // The codes seen below are 0 from the menu action with no window open, 4 from closing and from
  // Cancel, 3 from Try Again and 2 from Uninstall Anyway. Each check compares the whole list, so a
  // code sent once too often fails as well.
  std::vector<uint8_t> sent;
  std::shared_ptr<UninstallDialog> dialog =
      install_uninstall_action(application.get(), menu.ui, [&](uint8_t code) { sent.push_back(code); });
  // Without a quit section the uninstall section comes last.
  GMenuModel* model = G_MENU_MODEL(menu.ui->menu.get());
  ASSERT_EQ(g_menu_model_get_n_items(model), 2);
  // The link comes with its own reference, which the pointer object takes over.
  glib::ObjectPtr<GMenuModel> section(g_menu_model_get_item_link(model, 1, G_MENU_LINK_SECTION));
  char* action = nullptr;
  // The format "s" hands out a copy of the string, hence the g_free below.
  g_menu_model_get_item_attribute(section.get(), 0, G_MENU_ATTRIBUTE_ACTION, "s", &action);
  EXPECT_STREQ(action, "app.uninstall");
  g_free(action);

  auto activate = [&] { g_action_group_activate_action(G_ACTION_GROUP(application.get()), "uninstall", nullptr); };
  activate();
  EXPECT_EQ(sent, std::vector<uint8_t>{0}) << "no window yet: Open";

  const update::UninstallState checking = update::uninstall_state::Checking{};
  uninstall_dialog(*dialog, &checking);
  GtkWindow* window = uninstall_window();
  ASSERT_NE(window, nullptr);
  GtkWidget* content = gtk_window_get_child(window);
  uninstall_dialog(*dialog, &checking);
  EXPECT_EQ(gtk_window_get_child(window), content) << "the same view again rebuilds nothing";
  activate();
  EXPECT_EQ(sent, std::vector<uint8_t>{0}) << "an open window is presented, no new Open";
  // gtk_window_close only asks the window to close. The record answers with code 4 and leaves the
  // window up; it goes when the state becomes Idle.
  gtk_window_close(window);
  EXPECT_EQ(sent, (std::vector<uint8_t>{0, 4})) << "closing cancels";
  EXPECT_EQ(uninstall_window(), window);

  const update::UninstallState removing = update::uninstall_state::Removing{};
  // Another state swaps the content inside the same window: the window pointer stays and its child
  // changes.
  uninstall_dialog(*dialog, &removing);
  EXPECT_EQ(uninstall_window(), window);
  EXPECT_NE(gtk_window_get_child(window), content);
  EXPECT_FALSE(shown_by(window).closable);
  gtk_window_close(window);
  EXPECT_EQ(sent, (std::vector<uint8_t>{0, 4})) << "closing while removing does nothing";
  EXPECT_EQ(uninstall_window(), window);

  // Has to offer all three buttons, as click fails on a missing one. Coming after Removing, it
  // also shows that the close button returns.
  const update::UninstallState blocked =
      update::uninstall_state::Blocked{{update::Blocker{"y", std::nullopt, update::BlockerKind{}, true}}, true};
  uninstall_dialog(*dialog, &blocked);
  EXPECT_TRUE(shown_by(window).closable);
  click(window, "Try Again");
  click(window, "Uninstall Anyway");
  click(window, "Cancel");
  // The three clicks add 3, 2 and 4, in the order they were made.
  EXPECT_EQ(sent, (std::vector<uint8_t>{0, 4, 3, 2, 4}));

  const update::UninstallState idle = update::uninstall_state::Idle{};
  uninstall_dialog(*dialog, &idle);
  EXPECT_EQ(uninstall_window(), nullptr) << "Idle destroys the window";
  // Opens a new window after Idle has destroyed the first, so that the reset below has one to take
  // along.
  uninstall_dialog(*dialog, &checking);
  EXPECT_NE(uninstall_window(), nullptr);
  dialog.reset();
  EXPECT_EQ(uninstall_window(), nullptr) << "the record's end takes the window along";

  // Sinking turns a floating reference into an owned one, so the unref that follows can free a
  // button no container has taken.
  g_object_ref_sink(menu.button);
  g_object_unref(menu.button);
  menu.ui.reset();
  // GTK itself holds a reference to a toplevel window, so it lives until it is destroyed
  // explicitly.
  gtk_window_destroy(GTK_WINDOW(main_window));
}

// Gives each test a home, an application and a started workflow of its own. The tests act through
// GTK and read the workflow's state through handle_.
class UninstallDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this, writing to a child process that has already gone would end the test program
    // with SIGPIPE.
    ignore_sigpipe();
    ASSERT_TRUE(vyx::host::testing::init_gtk());
    // Runs before the test body, so the helper is installed and given its behaviour only after the
    // workflow has started. The result waits in the start-up channel until run starts the
    // application.
    handle_ = home_.start(app_);
    ASSERT_TRUE(handle_) << "no workflow over the test home";
  }

  // Runs the script in the application; the script's last step ends it.
  void run(Script& script) {
    const bool finished = app_.run(
        [&](GtkWindow* main_window) {
          // Set on each tick, before the script runs, so steps can use the main window.
          main_ = main_window;
          // Holds the script back until the main window shows and the workflow is ready. Both are
          // asked on every tick, so the script also pauses if either stops being true.
          if (!shows(main_window) || !workflow_ready()) return true;
          return script.tick();
        },
        std::chrono::seconds(120));
    // Both are needed: an application that ends early can leave steps undone, and the message
    // names the step that was waiting.
    EXPECT_TRUE(finished && script.done()) << "stuck at: " << script.stuck_at() << "; " << what_shows();
    EXPECT_FALSE(app_.relaunch->load()) << "the application would start again";
  }

  // Opens the uninstall window. Until the pump holds the workflow the action
  // is dropped, so it is asked again; an Open while the check runs changes
  // nothing.
  bool opened() {
    if (uninstall_window()) return true;
    app_.activate_action("uninstall");
    // The window is looked for again on the next tick, not straight after asking.
    return false;
  }
  // The uninstall state and the window's lines, for a failure's message.
  std::string what_shows() const {
    // The number is the state's position among the alternatives of its variant; "none" means that
    // no uninstall is under way.
    std::optional<workflow::UninstallStep> step = workflow::current_projection(*handle_, std::nullopt)->uninstall;
    std::string text = "uninstall state " + (step ? std::to_string(step->state.index()) : std::string("none"));
    text += ", window lines:";
    for (const std::string& line : shown_by(uninstall_window()).lines) text += " [" + line + "]";
    return text;
  }
  bool workflow_ready() const {
    return workflow::current_projection(*handle_, std::nullopt)->lifecycle == workflow::Lifecycle::Ready;
  }
  // Steps ask this together with the window being gone, because the workflow's state and the
  // window do not change at the same moment.
  bool uninstall_idle() const { return !workflow::current_projection(*handle_, std::nullopt)->uninstall; }
  // Whether the main window's page shows "Corvanta is being uninstalled.".
  bool page_says_uninstalling() const {
    // Needs main_, so it can be used only inside a step.
    return testing::view_with_text(testing::view_texts(main_), "Corvanta is being uninstalled.") != nullptr;
  }

  GtkWindow* main_ = nullptr;
  // Declared before app_ and handle_, and so destroyed after them: the files stay in place until
  // the application and the handle are gone.
  UninstallHome home_;
  AppRun app_;
  std::optional<workflow::WorkflowHandle> handle_;
};

TEST_F(UninstallDialogTest, TheHelperRemovesItsIntegrationsThenTheLoginItemGoesAndQuitEnds) {
  home_.install_helper();
  // Slow enough to see the check, which runs the helper twice.
  home_.behave("sleep_ms=500\n");
  // The steps fill these in through references, and later steps compare against them to see that
  // the window stays the same one. The second wait for the check assigns checking anew, because
  // cancelling destroyed the first window.
  GtkWindow* checking = nullptr;
  GtkWindow* removing = nullptr;
  Script script;
  script.until("opened", [&] { return opened(); })
      .until("checking", [&] { return (checking = showing("Checking what needs to be removed…")) != nullptr; })
      .then([&] {
        const Shown shown = shown_by(checking);
        EXPECT_EQ(shown.lines, std::vector<std::string>{"Checking what needs to be removed…"});
        EXPECT_EQ(shown.buttons, std::vector<std::string>{"Cancel"});
        EXPECT_TRUE(shown.spinning);
        EXPECT_TRUE(shown.closable);
        EXPECT_TRUE(gtk_window_get_modal(checking));
        EXPECT_NE(gtk_window_get_transient_for(checking), nullptr);
        screenshot(checking, "uninstall_checking.png");
        // Closing cancels: the next tick finds the model idle and the window goes.
        gtk_window_close(checking);
        EXPECT_EQ(uninstall_window(), checking) << "the window never closes by itself";
      })
      .until("cancelled", [&] { return !uninstall_window() && uninstall_idle(); })
      .then([&] { app_.activate_action("uninstall"); })
      .until("checking again", [&] { return (checking = showing("Checking what needs to be removed…")) != nullptr; })
      .until("confirm", [&] { return showing("Uninstall Corvanta?") != nullptr; })
      .then([&] {
        GtkWindow* window = uninstall_window();
        EXPECT_EQ(window, checking) << "the content changes in the same window";
        GtkWidget* title = gtk_header_bar_get_title_widget(GTK_HEADER_BAR(gtk_window_get_titlebar(window)));
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(title)), kUninstallTitle);
        const Shown shown = shown_by(window);
        EXPECT_EQ(shown.lines,
                  (std::vector<std::string>{"Uninstall Corvanta?",
                                            "Corvanta will remove the pi, Codex and scheduler integrations that its "
                                            "agent helper installed, and stop starting at login. Your meshes, identity "
                                            "and other data in ~/.corvanta are kept."}));
        EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Cancel", "Uninstall"}));
        EXPECT_EQ(shown.suggested, std::vector<std::string>{"Uninstall"});
        EXPECT_FALSE(page_says_uninstalling()) << "a check and a confirmation remove nothing";
        screenshot(window, "uninstall_confirm.png");
        // Written before the click, as the helper takes it up on its next run. The 2.5 seconds
        // leave time to see the removal and to try quitting during it, and the tags in the note
        // must come out as plain text on the last screen.
        home_.behave(R"(sleep_ms=2500
report={"ok":true,"notes":["Removed the pi extension <b>and</b> its settings."]}
)");
        click(window, "Uninstall");
      })
      .until("removing", [&] { return (removing = showing("Removing Corvanta’s integrations…")) != nullptr; })
      .then([&] {
        const Shown shown = shown_by(removing);
        EXPECT_TRUE(shown.buttons.empty());
        EXPECT_TRUE(shown.spinning);
        EXPECT_FALSE(shown.closable) << "no close button while removing";
        screenshot(removing, "uninstall_removing.png");
        // Ctrl+Q's action: quitting waits for the step and shows why (a quit
        // would end the run before the steps below).
        app_.activate_action("quit");
      })
      .until("the page says so while removing", [&] { return page_says_uninstalling(); })
      .then([&] { screenshot(main_, "uninstall_removing_page.png"); })
      .until("finished", [&] { return showing("Corvanta’s integrations were removed") != nullptr; })
      .until("the page no longer says so", [&] { return !page_says_uninstalling(); })
      .then([&] {
        GtkWindow* window = uninstall_window();
        EXPECT_EQ(window, removing);
        const Shown shown = shown_by(window);
        // The helper's note stands between the heading and the two fixed lines.
        EXPECT_EQ(shown.lines, (std::vector<std::string>{"Corvanta’s integrations were removed",
                                                         "Removed the pi extension <b>and</b> its settings.", kDataKept,
                                                         kRemovePackage}));
        EXPECT_EQ(shown.buttons, std::vector<std::string>{"Quit Corvanta"});
        EXPECT_EQ(shown.suggested, std::vector<std::string>{"Quit Corvanta"});
        EXPECT_TRUE(shown.closable);
        // One check for the opening that was cancelled, one for the opening that was confirmed,
        // then a single removal.
        EXPECT_EQ(home_.uninstall_runs(),
                  (std::vector<std::string>{"uninstall --all --check", "uninstall --all --check", "uninstall --all"}));
        EXPECT_FALSE(fs::exists(home_.entry)) << "the autostart entry is gone";
        screenshot(window, "uninstall_finished.png");
        // Ends the application, and with it the run; it is the last step's action, so the script
        // is done by then.
        click(window, "Quit Corvanta");
      });
  run(script);
}

// Escape answers as the close button does: it cancels the confirmation, and
// while the removal runs it does nothing. Keys through xdotool.
TEST_F(UninstallDialogTest, EscapeCancelsTheConfirmationButNotTheRemoval) {
  if (!vyx::host::testing::xdotool("version")) GTEST_SKIP() << "xdotool is not installed";
  home_.install_helper();
  // With --all a window must match both the process id and the title, so another program's window
  // with that title is not picked, and the anchors ask for the whole title. Each --sync waits, for
  // the window to exist and then for it to have the focus, before the key goes out; %1 is the
  // first window found.
  const std::string escape = "search --sync --all --pid " + std::to_string(::getpid()) + " --name '^" +
                             kUninstallTitle + "$' windowfocus --sync %1 key --clearmodifiers Escape";
  Script script;
  script.until("opened", [&] { return opened(); })
      .until("confirm", [&] { return showing("Uninstall Corvanta?") != nullptr; })
      .then([&] { EXPECT_TRUE(vyx::host::testing::xdotool(escape)); })
      .until("cancelled by Escape", [&] { return !uninstall_window() && uninstall_idle(); })
      .then([&] { app_.activate_action("uninstall"); })
      .until("confirm again", [&] { return showing("Uninstall Corvanta?") != nullptr; })
      .then([&] {
        // Long enough for the second Escape to arrive while the removal is still running.
        home_.behave("sleep_ms=2500\nreport={\"ok\":true,\"notes\":[]}\n");
        click(uninstall_window(), "Uninstall");
      })
      .until("removing", [&] { return showing("Removing Corvanta’s integrations…") != nullptr; })
      .then([&] { EXPECT_TRUE(vyx::host::testing::xdotool(escape)); })
      .until("removed all the same", [&] { return showing("Corvanta’s integrations were removed") != nullptr; })
      .then([&] {
        // The list shows what each Escape did: the first left a check with no removal after it,
        // and the second did not keep the one removal from finishing.
        EXPECT_EQ(home_.uninstall_runs(),
                  (std::vector<std::string>{"uninstall --all --check", "uninstall --all --check", "uninstall --all"}));
        click(uninstall_window(), "Quit Corvanta");
      });
  run(script);
}

// Never installs the helper, so the login item is all there is to remove. The first round removes
// it; the second makes its directory read-only and expects the failure to be shown.
TEST_F(UninstallDialogTest, WithoutAHelperOnlyTheLoginItemGoesAndFailingToRemoveItIsShown) {
  // The steps wait for this sentence and not for the heading, which is the same with a helper
  // installed.
  const std::string no_helper =
      "Corvanta will stop starting at login. Your meshes, identity and other data in ~/.corvanta are kept.";
  Script script;
  script.until("opened", [&] { return opened(); })
      .until("confirm", [&] { return showing(no_helper) != nullptr; })
      .then([&] { click(uninstall_window(), "Uninstall"); })
      .until("finished", [&] { return showing("Corvanta no longer starts at login") != nullptr; })
      .then([&] {
        EXPECT_EQ(shown_by(uninstall_window()).lines,
                  (std::vector<std::string>{"Corvanta no longer starts at login", kDataKept, kRemovePackage}));
        EXPECT_FALSE(fs::exists(home_.entry));
        screenshot(uninstall_window(), "uninstall_no_helper_finished.png");
        gtk_window_close(uninstall_window());
      })
      .until("closed", [&] { return !uninstall_window() && uninstall_idle(); })
      .then([&] {
        // The entry has to be written before the next line takes away write access, since creating
        // a file needs a writable directory.
        home_.add_login_item();
        // Read and search access still let the entry be found, but deleting it needs write access
        // to the directory. The system does not hold root to these bits, so this works only as an
        // ordinary user.
        fs::permissions(home_.autostart, fs::perms::owner_read | fs::perms::owner_exec);
        app_.activate_action("uninstall");
      })
      .until("confirm again", [&] { return showing(no_helper) != nullptr; })
      .then([&] { click(uninstall_window(), "Uninstall"); })
      .until("finished with the entry kept",
             [&] { return showing("Corvanta couldn’t be removed from login") != nullptr; })
      .then([&] {
        // Error 13 is EACCES on Linux, passed on from the failed deletion. The data and package
        // lines still follow it.
        EXPECT_EQ(
            shown_by(uninstall_window()).lines,
            (std::vector<std::string>{"Corvanta couldn’t be removed from login",
                                      "Corvanta could not stop starting at login: Permission denied (os error 13)",
                                      kDataKept, kRemovePackage}));
        EXPECT_TRUE(fs::exists(home_.entry));
        screenshot(uninstall_window(), "uninstall_login_item_kept.png");
        click(uninstall_window(), "Quit Corvanta");
      });
  run(script);
}

TEST_F(UninstallDialogTest, FailuresBlockersAndAnOutdatedHelperEachHaveTheirScreen) {
  home_.install_helper();
  // Fails the check itself. The step name "timers" becomes "the scheduled tasks" in the window's
  // sentence, and the message is added after the colon.
  home_.behave("exit=1\nreport={\"ok\":false,\"error\":{\"step\":\"timers\",\"message\":\"busy\"}}\n");
  const std::string unreadable = "The agent helper returned a result Corvanta could not read.";
  // Forty blockers, one with a token far wider than the window and one that
  // looks like markup.
  std::string many = R"({"ok":false,"blockers":[{"kind":"x","id":"<b>bold</b> & co","overridable":true})";
  // Three hundred letters without a space give no place to break a line at a word, which is what
  // could force the window wider.
  many += R"(,{"kind":"x","id":"token","detail":")" + std::string(300, 'w') + R"(","overridable":true})";
  // Adds "session 0" to "session 37": 38 entries and the two above make forty.
  for (int i = 0; i < 38; ++i) {
    many += R"(,{"kind":"x","id":"session )" + std::to_string(i) + R"(","overridable":true})";
  }
  many += "]}";
  Script script;
  script.until("opened", [&] { return opened(); })
      .until("check failed", [&] { return showing("Removing the scheduled tasks failed: busy") != nullptr; })
      .then([&] {
        const Shown shown = shown_by(uninstall_window());
        // A failed check has removed nothing, so the last line says so; the killed removal further
        // down has to word this differently.
        EXPECT_EQ(shown.lines,
                  (std::vector<std::string>{"Corvanta couldn’t be uninstalled",
                                            "Removing the scheduled tasks failed: busy", "Nothing else was changed."}));
        EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Cancel", "Try Again"}));
        EXPECT_EQ(shown.suggested, std::vector<std::string>{"Try Again"});
        screenshot(uninstall_window(), "uninstall_failed.png");
        // Back to the default behaviour before the click, so that the new attempt gets through to
        // the confirmation.
        home_.behave("");
        click(uninstall_window(), "Try Again");
      })
      .until("confirm", [&] { return showing("Uninstall Corvanta?") != nullptr; })
      .then([&] {
        // The helper is killed during the removal and leaves no report to read. Part of the work
        // may be done by then, so the window warns of that.
        home_.behave("signal=9\n");
        click(uninstall_window(), "Uninstall");
      })
      .until("killed helper", [&] { return showing(unreadable) != nullptr; })
      .then([&] {
        EXPECT_EQ(shown_by(uninstall_window()).lines,
                  (std::vector<std::string>{"Corvanta couldn’t be uninstalled", unreadable,
                                            "The agent helper may have removed some of its integrations. "
                                            "Corvanta still starts at login; try again to finish uninstalling."}));
        // The login item goes only after the helper has succeeded, so the entry must still be
        // there.
        EXPECT_TRUE(fs::exists(home_.entry));
        home_.behave("exit=3\nreport=" + std::string(kTwoOverridable) + "\n");
        click(uninstall_window(), "Try Again");
      })
      .until("blocked, overridable", [&] { return showing("• session 12 (open in a terminal)") != nullptr; })
      .then([&] {
        const Shown shown = shown_by(uninstall_window());
        EXPECT_EQ(shown.lines,
                  (std::vector<std::string>{"Corvanta can’t be uninstalled yet",
                                            "Close what is listed below and try again, or uninstall anyway.",
                                            "• session 12 (open in a terminal)", "• y"}));
        EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Cancel", "Try Again", "Uninstall Anyway"}));
        EXPECT_EQ(shown.suggested, std::vector<std::string>{"Uninstall Anyway"});
        GtkWidget* list = blocker_list_of(uninstall_window());
        ASSERT_NE(list, nullptr);
        // Shows that the list is as tall as its content and does not always take its full height.
        EXPECT_LT(gtk_widget_get_height(list), kUninstallListMaxHeight / 2) << "two blockers take two lines";
        screenshot(uninstall_window(), "uninstall_blocked.png");
        // A single blocker that cannot be overridden is enough to take Uninstall Anyway away and
        // to change the advice. Without a detail the line has no brackets: "• session 12".
        home_.behave(R"(exit=3
report={"ok":false,"blockers":[{"kind":"piSession","id":"session 12","overridable":true},{"kind":"codexBackend","id":"codex","overridable":false}]}
)");
        click(uninstall_window(), "Try Again");
      })
      .until("blocked, not overridable",
             [&] { return showing("Resolve what is listed below, then try again.") != nullptr; })
      .then([&] {
        const Shown shown = shown_by(uninstall_window());
        EXPECT_EQ(shown.lines, (std::vector<std::string>{"Corvanta can’t be uninstalled yet",
                                                         "Resolve what is listed below, then try again.",
                                                         "• session 12", "• codex"}));
        EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Cancel", "Try Again"}));
        EXPECT_EQ(shown.suggested, std::vector<std::string>{"Try Again"});
        home_.behave("exit=3\nreport=" + many + "\n");
        click(uninstall_window(), "Try Again");
      })
      .until("many blockers", [&] { return showing("• <b>bold</b> & co") != nullptr; })
      .then([&] {
        GtkWindow* window = uninstall_window();
        // Checks the long token: it has to wrap or be cut inside the list.
        EXPECT_LE(gtk_widget_get_width(GTK_WIDGET(window)), kUninstallWindowWidth)
            << "a long token does not widen the window";
        GtkWidget* list = blocker_list_of(window);
        ASSERT_NE(list, nullptr);
        EXPECT_LE(gtk_widget_get_height(list), kUninstallListMaxHeight);
        // Guards the other side of the limit: a list squeezed down to a line or so would also pass
        // the maximum.
        EXPECT_GT(gtk_widget_get_height(list), 100) << "the list shows several blockers";
        // The button row below the list lies inside the window.
        GtkWidget* row = gtk_widget_get_last_child(gtk_window_get_child(window));
        graphene_rect_t bounds;
        // Measured in the window's coordinates, so the row's lower edge can be compared directly
        // with the window's height.
        ASSERT_TRUE(gtk_widget_compute_bounds(row, GTK_WIDGET(window), &bounds));
        EXPECT_LE(bounds.origin.y + bounds.size.height, gtk_widget_get_height(GTK_WIDGET(window)));
        screenshot(window, "uninstall_blocked_many.png");
        home_.behave("");
        click(window, "Uninstall Anyway");
      })
      .until("finished", [&] { return showing("Corvanta’s integrations were removed") != nullptr; })
      .then([&] {
        // Only the last run matters here; the --force shows that Uninstall Anyway went past the
        // blockers.
        EXPECT_EQ(home_.uninstall_runs().back(), "uninstall --all --force");
        gtk_window_close(uninstall_window());
      })
      .until("closed", [&] { return !uninstall_window() && uninstall_idle(); })
      .then([&] {
        // The doubled backslash puts the two characters \n into the file as part of the value, and
        // the second \n ends the line. The window then shows plain "version 271".
        home_.behave("version=271\\n\n");
        app_.activate_action("uninstall");
      })
      .until("outdated", [&] { return showing("The agent helper is out of date") != nullptr; })
      .then([&] {
        const Shown shown = shown_by(uninstall_window());
        EXPECT_EQ(shown.lines,
                  (std::vector<std::string>{
                      "The agent helper is out of date",
                      "The agent helper on this computer (version 271) is too old to remove Corvanta’s "
                      "pi/Codex/scheduler integrations; open an agent session from the Corvanta iPhone app to "
                      "update it, then try again.",
                      "Uninstall Anyway leaves those integrations in place and removes only Corvanta’s own "
                      "login item."}));
        EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Cancel", "Uninstall Anyway"}));
        EXPECT_EQ(shown.suggested, std::vector<std::string>{"Uninstall Anyway"});
        screenshot(uninstall_window(), "uninstall_outdated.png");
        // Leaves the outdated screen without removing anything. This screen has no Quit button, so
        // the last step quits through the application's action, once the workflow is idle.
        click(uninstall_window(), "Cancel");
      })
      .until("cancelled", [&] { return !uninstall_window() && uninstall_idle(); })
      .then([&] { app_.activate_action("quit"); });
  run(script);
}

}  // namespace
}  // namespace corvanta::app::native
