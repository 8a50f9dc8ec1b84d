// Sharing this computer's desktop in the real window, over the real start-up
// and the stand-in daemon program, as the test user: the Remote Desktop card
// of the mesh page, the end of the settings page's "Remote Desktop" card, and
// "Ask again" sent to the daemon, refused, or left unanswered.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/gui/app/support/window_steps.hpp"
#include "tests/gui/app/support/window_views.hpp"

namespace corvanta::app::native {
namespace {

using testing::click_until;
using testing::shoot;
using testing::view_with_label;
using testing::view_with_text;
using testing::ViewText;
using testing::wait_for_text;
using testing::WindowStep;

constexpr const char* kSharingDeclined = "Sharing was declined on this computer.";
constexpr const char* kSharingWillPrompt = "The next connection shows the desktop's sharing dialog on this computer.";
constexpr const char* kSharingSending = "Sending the request to the daemon.";
constexpr const char* kImportCommand =
    "dbus-update-activation-environment --systemd WAYLAND_DISPLAY XDG_CURRENT_DESKTOP";

// The texts that follow `first`, in order, up to `count` of them.
std::vector<std::string> texts_after(const std::vector<ViewText>& views, const std::string& first, size_t count) {
  const std::vector<std::string> shown = testing::shown_texts(views);
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != first) continue;
    return std::vector<std::string>(shown.begin() + i + 1, shown.begin() + std::min(shown.size(), i + 1 + count));
  }
  return {};
}

// The test display is 800 pixels high and has no window manager: a window
// tall enough for the settings page's Remote Desktop card is moved up so
// that the card is on the screen and the pointer can reach it (and moved
// back for the header).
WindowStep place_window(int y) {
  return [y](GtkWindow* window, const std::vector<ViewText>&) {
    const std::string xid = vyx::host::testing::x11_window_id(GTK_NATIVE(window));
    return vyx::host::testing::xdotool("windowmove " + xid + " 0 " + std::to_string(y));
  };
}

class SharingWindowTest : public testing::StepWindowTest {
 protected:
  // A mesh "home" on the built-in rendezvous (no password rows, so the
  // Remote Desktop card fits the page), its desktop shared with members
  // unless `shared` is false, and the stand-in's fault script.
  void make_home(bool shared, const char* faults) {
    ::setenv("CORVANTA_SIM_FAULTS", faults, 1);
    ASSERT_TRUE(sim_.run({"mesh", "create", "--instance=home", "--mesh-name=home", "--name=Alpha",
                          "--rendezvous=corvanta://rendezvous.corvanta.net:6800"}));
    if (shared) {
      ASSERT_TRUE(testing::rewrite_config(sim_.home(), "desktop_access = \"off\"", "desktop_access = \"member\""));
    }
  }
  // Started, on its settings page, grown so the Remote Desktop card shows.
  static std::vector<WindowStep> to_settings(std::vector<WindowStep> then) {
    std::vector<WindowStep> steps{testing::grow_window(1200), testing::start_until_connected(),
                                  click_until("Settings for home", "General"), place_window(-400)};
    steps.insert(steps.end(), then.begin(), then.end());
    return steps;
  }
};

TEST_F(SharingWindowTest, DesktopForMembersThenAskAgainFromTheSettingsPage) {
  // The consent reply waits, so the request in flight can be seen.
  make_home(false, R"({"replies":[{"method":"desktop_consent","action":"delay","delay_ms":1500}]})");
  run_window(to_settings({
                 testing::open_level_selector("Desktop"),
                 testing::click("Members"),
                 click_until("Apply", kSharingDeclined),
                 [](GtkWindow*, const std::vector<ViewText>& views) {
                   // The sentence and its button end the card; the next card follows.
                   EXPECT_EQ(texts_after(views, kSharingDeclined, 2),
                             (std::vector<std::string>{"Ask again", "Network"}));
                   return true;
                 },
                 shoot("sharing_settings_declined.png"),
                 place_window(0),
                 testing::click_back(),
                 [](GtkWindow*, const std::vector<ViewText>& views) {
                   return texts_after(views, "Remote Desktop", 2) ==
                          std::vector<std::string>{kSharingDeclined, "Open Settings"};
                 },
                 shoot("sharing_mesh_card.png"),
                 click_until("Open Settings", "Ask again"),
                 place_window(-400),
                 testing::click("Ask again"),
                 wait_for_text(kSharingSending),
                 [](GtkWindow*, const std::vector<ViewText>& views) {
                   // Disabled while the request is under way, and saying why.
                   return view_with_label(views, std::string("Ask again. ") + kSharingSending) != nullptr;
                 },
                 shoot("sharing_sending.png"),
                 [](GtkWindow*, const std::vector<ViewText>& views) {
                   return view_with_text(views, kSharingWillPrompt) && !view_with_text(views, "Ask again") &&
                          !view_with_text(views, kSharingSending);
                 },
                 shoot("sharing_will_prompt.png"),
             }),
             std::chrono::seconds(150));
}

TEST_F(SharingWindowTest, ASessionEnvironmentBlockerShowsItsCommand) {
  make_home(true, R"({"desktop_host":{"blockers":256}})");
  run_window(to_settings({
      wait_for_text(kImportCommand),
      [](GtkWindow*, const std::vector<ViewText>& views) {
        const std::vector<std::string> shown = testing::shown_texts(views);
        const auto status = std::ranges::find_if(
            shown, [](const std::string& text) { return text.starts_with("Session environment not imported. "); });
        EXPECT_NE(status, shown.end());
        if (status == shown.end()) return true;
        EXPECT_TRUE(status->ends_with("Corvanta does not run it for you.")) << *status;
        EXPECT_EQ(texts_after(views, *status, 2), (std::vector<std::string>{kImportCommand, "Network"}));
        return true;
      },
      shoot("sharing_session_environment.png"),
  }));
}

TEST_F(SharingWindowTest, ARefusedRequestThenOneThatIsNeverAnswered) {
  make_home(true,
            R"({"replies":[{"method":"desktop_consent","nth":1,"action":"raw",)"
            R"("line":"{\"kind\":\"desktop_refused\",\"code\":\"rate_limited\",\"message\":\"Try in a minute.\"}"},)"
            R"({"method":"desktop_consent","nth":2,"action":"hang"}]})");
  const std::string refused = "Too many requests. Wait a moment, then refresh and try again. Try in a minute.";
  run_window(to_settings({
      wait_for_text(kSharingDeclined),
      testing::click("Ask again"),
      wait_for_text(refused),
      [refused](GtkWindow*, const std::vector<ViewText>& views) {
        // The refusal stands under the status, and the button may be pressed again.
        EXPECT_EQ(texts_after(views, kSharingDeclined, 2), (std::vector<std::string>{refused, "Ask again"}));
        return true;
      },
      shoot("sharing_refused.png"),
      testing::click("Ask again"),
      wait_for_text(kSharingSending),
      // The daemon's silence ends at the request's deadline; its status then shows nothing changed.
      wait_for_text("The request may have been applied; the daemon's status shows no change."),
      [](GtkWindow*, const std::vector<ViewText>& views) { return view_with_label(views, "Ask again") != nullptr; },
      shoot("sharing_no_answer.png"),
  }));
}

}  // namespace
}  // namespace corvanta::app::native
