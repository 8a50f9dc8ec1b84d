// The peer list in the real window, over the real start-up and the stand-in
// daemon's demo mesh (this device its owner), as the test user: the rows with
// their names, role pill and latencies, an offline peer early in the daemon's
// uptime, and a row clicked open with the pointer into the peer's detail.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "tests/gui/app/support/sim_window_test.hpp"
#include "tests/gui/app/support/window_steps.hpp"
#include "tests/gui/app/support/window_views.hpp"
#include "tests/support/app_run.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/listening_socket.hpp"

namespace corvanta::app::native {
namespace {

using namespace std::chrono_literals;
using testing::AppRun;
using testing::shown_texts;
using testing::view_texts;
using testing::view_with_label;
using testing::view_with_text;
using testing::ViewText;

// Joined to a button's name this makes its accessible label: "Files" gives "Files. Opening peer
// services is not available…". The leading full stop and space are part of the contract, since the
// hint test below cuts exactly those two characters off to get the sentence alone.
constexpr const char* kServicesReason = ". Opening peer services is not available in this Linux build yet.";
constexpr const char* kMembersReason = ". Member management is not available in this Linux build yet.";

using PeerListWindowTest = testing::SimWindowTest;

bool peer_window_has(const std::vector<ViewText>& views, const std::string& text) {
  return view_with_text(views, text) != nullptr;
}

// The callback is a small state machine that looks at the window afresh on every call: true asks
// for another call, false ends the run. Missing content is therefore waited for and not failed at
// once, and only the 90 second limit turns a view that never comes into a failure.
TEST_F(PeerListWindowTest, TheDemoMeshListsItsPeersAndARowOpensIntoItsDetail) {
  // As scripts/run: the daemon runs first with its demo mesh, and the
  // application attaches to it.
  const std::filesystem::path socket = sim_.home() / ".corvanta/peer/demo/control.sock";
  // Given the test's home, so that its control socket appears under the path above. Declared
  // before `app`, it also outlives it.
  corvanta::testing::ChildProcess daemon({sim_.program(), "mesh", "start", "--instance=demo"},
                                         {{"HOME", sim_.home().string()}});
  // Start-up comes only after this wait; run earlier, it could find no daemon to attach to.
  ASSERT_TRUE(corvanta::testing::wait_until_listening(socket)) << "the stand-in never listened at " << socket;
  startup::StartupResult started = sim_.start_up();
  ASSERT_TRUE(started) << started.error();

  AppRun app;
  ASSERT_TRUE(app.startup.send(std::move(started)));
  // Must match a whole text: "12 ms" counts and so does a lone dash, but "12 ms ago" does not.
  const std::regex latency_form("[0-9]+ ms|\u2014");
  const std::string atlas_row = "Atlas Workstation, Online. Show device details";
  enum { Listed, Detail, Done } phase = Listed;
  // Kept outside the callback so that the last look at the window can still be printed after the
  // run.
  std::string seen;
  const bool finished = app.run(
      [&](GtkWindow* window) {
        if (!testing::shows(window)) return true;
        const std::vector<ViewText> views = view_texts(window);
        seen = testing::describe_views(views);
        switch (phase) {
          case Listed: {
            // Atlas is awaited by its online label, Dune by name alone, because Dune may be
            // offline at this point.
            if (!view_with_label(views, atlas_row) || !peer_window_has(views, "Dune Server")) return true;
            if (!testing::save_window_png(window, "list.png")) return true;
            std::vector<std::string> names;
            int latencies = 0;
            for (const std::string& text : shown_texts(views)) {
              if (text == "Atlas Workstation" || text == "Birch Laptop" || text == "Cedar Phone" ||
                  text == "Dune Server") {
                names.push_back(text);
              }
              // Adds one for a match and none otherwise. An offline row's dash matches too, so
              // four rows give four whether or not Dune is online.
              latencies += std::regex_match(text, latency_form);
            }
            EXPECT_EQ(names.size(), 4u) << seen;
            EXPECT_EQ(latencies, 4) << seen;
            EXPECT_TRUE(peer_window_has(views, "Admin")) << "Birch's pill\n" << seen;
            // Early in the daemon's uptime Dune is offline: its row says so and shows no latency.
            if (view_with_label(views, "Dune Server, Offline. Show device details")) {
              EXPECT_TRUE(peer_window_has(views, "\u2014")) << seen;
              EXPECT_TRUE(testing::save_window_png(window, "offline.png"));
            }
            // The click needs a position to aim at. Returning here repeats the checks above on the
            // next call, which is harmless as `names` and `latencies` start anew each time.
            if (!testing::laid_out_view(views, atlas_row)) return true;
            EXPECT_TRUE(testing::click_view_centre(window, *view_with_label(views, atlas_row)));
            phase = Detail;
            return true;
          }
          case Detail: {
            if (!peer_window_has(views, "Peer ID") || !peer_window_has(views, "Added by")) return true;
            if (!testing::save_window_png(window, "atlas.png")) return true;
            EXPECT_TRUE(peer_window_has(views, "Link")) << seen;
            EXPECT_TRUE(peer_window_has(views, "Direct")) << seen;
            // The id shortened once, in the middle, to the width it has: one
            // ellipsis between both of its ends.
            bool shortened_id = false;
            for (const ViewText& view : views) {
              if (!view.id.starts_with("copy:") || view.label != "Copy peer ID") continue;
              // The copy button's view id holds the full peer id after "copy:", five characters,
              // which gives the shortened text something to be compared with.
              const std::string id = view.id.substr(5);
              for (const ViewText& text : views) {
                const size_t cut = text.text.find("\u2026");
                // The ellipsis is three bytes in UTF-8, hence the 3 here and in the tail below.
                if (cut == std::string::npos || text.text.find("\u2026", cut + 3) != std::string::npos) continue;
                const std::string head = text.text.substr(0, cut);
                const std::string tail = text.text.substr(cut + 3);
                // For an id "abcdefgh1234ijklmnop" shown as "abcdefgh…ijklmnop", `cut` is 8 and
                // both ends have 8 characters, so it passes; with 7 on either side it would not.
                if (head.size() < 8 || tail.size() < 8 || !id.starts_with(head) || !id.ends_with(tail)) continue;
                shortened_id = true;
              }
            }
            EXPECT_TRUE(shortened_id) << "the peer id with its two ends and one \u2026\n" << seen;
            EXPECT_TRUE(view_with_label(views, std::string("Files") + kServicesReason)) << seen;
            EXPECT_TRUE(view_with_label(views, std::string("Shell") + kServicesReason)) << seen;
            bool desktop_enabled = false;
            // The enabled state is read from the view's id; the label checked next carries no
            // reason, unlike those of the disabled buttons.
            for (const ViewText& view : views) desktop_enabled = desktop_enabled || view.id == "peer-desktop:enabled";
            EXPECT_TRUE(desktop_enabled) << seen;
            EXPECT_TRUE(view_with_label(views, "Desktop")) << seen;
            EXPECT_TRUE(view_with_label(views, std::string("Grant Admin") + kMembersReason)) << seen;
            EXPECT_TRUE(view_with_label(views, std::string("Remove from Mesh") + kMembersReason)) << seen;
            app.activate_action("quit");
            phase = Done;
            return false;
          }
          case Done:
            return false;
        }
        return false;
      },
      std::chrono::seconds(90));
  EXPECT_TRUE(finished);
  // On a timeout this tells which phase the run was stuck in.
  EXPECT_EQ(phase, Done) << seen;
}

// A disabled button of the detail says why under the pointer, in the same
// words its accessible label gives a reader.
class PeerDetailWindowTest : public testing::StepWindowTest {};

TEST_F(PeerDetailWindowTest, DisabledButtonsShowTheirReasonsUnderThePointer) {
  ASSERT_TRUE(sim_.run({"mesh", "create", "--instance=demo", "--mesh-name=Demo Mesh"}));
  const std::string services = std::string(kServicesReason).substr(2);
  const std::string members = std::string(kMembersReason).substr(2);
  // The two reasons alternate, so a hint left over from one button cannot pass for the next one's.
  run_window({
      testing::start_until_connected(),
      testing::click_until("Atlas Workstation, Online. Show device details", "Peer ID"),
      testing::hint_shows_whole(std::string("Files") + kServicesReason, services, "hint_files.png"),
      testing::hint_shows_whole(std::string("Grant Admin") + kMembersReason, members, "hint_grant_admin.png"),
      testing::hint_shows_whole(std::string("Shell") + kServicesReason, services, "hint_shell.png"),
      testing::hint_shows_whole(std::string("Remove from Mesh") + kMembersReason, members, "hint_remove.png"),
  });
}

}  // namespace
}  // namespace corvanta::app::native
