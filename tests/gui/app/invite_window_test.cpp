// The add-device wizard in the real window, over the real start-up and the
// stand-in daemon's demo mesh, as the test user: Invite shows the code with
// its countdown and the steps; the stand-in's device asks to join, is
// approved and announced with its role; a revoked invite offers Try again.
// Each state leaves a screenshot.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Before X11's headers (through window_views.hpp), whose None macro breaks
// the update headers that app_run.hpp brings in.
#include "tests/support/app_run.hpp"
// clang-format off
#include "core/base/testing/temp_dir.hpp"
#include "tests/gui/app/support/window_steps.hpp"
#include "tests/gui/app/support/window_views.hpp"
#include "tests/support/bus_connection.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/listening_socket.hpp"
// clang-format on

namespace corvanta::app::native {
namespace {

using namespace std::chrono_literals;
using testing::shoot;
using testing::view_with_label;
using testing::view_with_text;
using testing::ViewText;
using testing::WindowStep;

WindowStep wait_for_invite_texts(std::vector<std::string> texts) {
  return [texts](GtkWindow*, const std::vector<ViewText>& views) {
    for (const std::string& t : texts) {
      if (!view_with_text(views, t)) return false;
    }
    return true;
  };
}

bool invite_view_with_id(const std::vector<ViewText>& views, const std::string& id) {
  for (const ViewText& v : views) {
    if (v.id == id) return true;
  }
  return false;
}

// An empty marker file in `dir`, made private like the application's own.
void put_invite_marker(const std::filesystem::path& dir, const char* name) {
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  corvanta::testing::write_file(dir / name, "");
}

class InviteWindowTest : public testing::StepWindowTest {
 protected:
  // The demo mesh's daemon runs first, as scripts/run starts it, with the
  // stand-in's device answering invites as `faults` says.
  void start_demo_daemon(const std::string& faults) {
    ::setenv("CORVANTA_SIM_FAULTS", faults.c_str(), 1);
    const std::filesystem::path socket = sim_.home() / ".corvanta/peer/demo/control.sock";
    daemon_ = corvanta::testing::ChildProcess({sim_.program(), "mesh", "start", "--instance=demo"},
                                              {{"HOME", sim_.home().string()}});
    ASSERT_TRUE(corvanta::testing::wait_until_listening(socket)) << "the stand-in never listened at " << socket;
  }

  corvanta::testing::ChildProcess daemon_;
};

TEST_F(InviteWindowTest, TheCodeCountsDownAndAnApprovedDeviceIsAnnouncedWithItsRole) {
  // Joins wait for the user's decision; the mesh's first join was shown
  // before, so a join ends on the joined page.
  put_invite_marker(sim_.home() / ".cache/corvanta", "InviteRequireApproval");
  put_invite_marker(sim_.home() / ".cache/corvanta/meshes/demo", "FirstJoinShown");
  start_demo_daemon(R"({"invite":{"device_name":"Pixel","scan_after_ms":4000}})");
  run_window({
      testing::invite_once_connected(),
      wait_for_invite_texts({"Your mesh is ready", "Add a device",
                             "Scan this code to connect this computer to your iPhone.", "On your iPhone", "1", "2", "3",
                             "Use the scanner in Corvanta, rather than the Camera app."}),
      [](GtkWindow*, const std::vector<ViewText>& views) {
        if (!view_with_text(views, "Expires in 2:00") && !view_with_text(views, "Expires in 1:59")) return false;
        EXPECT_TRUE(invite_view_with_id(views, "invite-qr")) << testing::describe_views(views);
        EXPECT_TRUE(view_with_text(views, "approve") && view_with_text(views, " the request."))
            << "step 3 with approval set";
        EXPECT_TRUE(view_with_label(views, "Copy invite link"));
        EXPECT_TRUE(view_with_label(views, "Done"));
        EXPECT_TRUE(view_with_label(views, "Join an existing mesh\u2026"));
        return true;
      },
      shoot("invite_code.png"),
      [](GtkWindow*, const std::vector<ViewText>& views) {
        return view_with_text(views, "Pixel") && view_with_label(views, "Deny") && view_with_label(views, "Approve");
      },
      [](GtkWindow*, const std::vector<ViewText>& views) {
        EXPECT_TRUE(view_with_text(views, "Waiting for your decision\u2026"));
        EXPECT_FALSE(view_with_label(views, "Copy invite link")) << "the code is faded";
        return true;
      },
      shoot("invite_request.png"),
      testing::click("Approve"),
      wait_for_invite_texts({"Pixel", " is in the mesh", "It's connected to this computer over Demo Mesh.",
                             "Pixel's role", "Admins can manage this mesh. Make only your own devices admins."}),
      // Nothing is shared, and no level can be chosen below on this page.
      wait_for_invite_texts(
          {"Nothing on this computer is shared yet. To share a service, set its level in this mesh's Settings."}),
      [](GtkWindow*, const std::vector<ViewText>& views) {
        EXPECT_TRUE(invite_view_with_id(views, "success-badge"));
        EXPECT_FALSE(view_with_text(views, "Nothing on this computer is shared yet. Choose a level for a service below."));
        return view_with_label(views, "Done") != nullptr;
      },
      shoot("invite_joined.png"),
      testing::click("Done"),
      wait_for_invite_texts({"Connected", "Demo Mesh"}),
  });
}

TEST_F(InviteWindowTest, ARevokedInviteOffersTryAgain) {
  start_demo_daemon(R"({"invite":{"device_name":"Pixel","scan_after_ms":1500,"end_reason":"revoked"}})");
  run_window({
      testing::invite_once_connected(),
      wait_for_invite_texts({"Invite unavailable", "Let\u2019s try that again", "The invite was revoked."}),
      [](GtkWindow*, const std::vector<ViewText>& views) { return view_with_label(views, "Try again") != nullptr; },
      shoot("invite_revoked.png"),
      testing::click("Try again"),
      wait_for_invite_texts({"Your mesh is ready", "Add a device"}),
  });
}

// The view whose element id is `id`.
const ViewText* invite_view_by_id(const std::vector<ViewText>& views, const std::string& id) {
  for (const ViewText& v : views) {
    if (v.id == id) return &v;
  }
  return nullptr;
}

// Clicks the centre of the picker `id` every few frames until its list
// shows the text or element id `until`.
WindowStep open_level_list(std::string id, std::string until) {
  auto frames = std::make_shared<int>(0);
  return [id, until, frames](GtkWindow* window, const std::vector<ViewText>& views) {
    if (view_with_text(views, until) || invite_view_by_id(views, until)) return true;
    const ViewText* picker = invite_view_by_id(views, id);
    if (picker && (*frames)++ % 10 == 0) testing::click_view_centre(window, *picker);
    return false;
  };
}

// One click on the picker `id`, then its list shows `until` within a few
// seconds: a click is never lost, also the first after Escape closed a list.
WindowStep open_level_list_at_one_click(std::string id, std::string until) {
  auto frames = std::make_shared<int>(-1);
  return [id, until, frames](GtkWindow* window, const std::vector<ViewText>& views) {
    if (view_with_text(views, until) || invite_view_by_id(views, until)) return true;
    if (*frames < 0) {
      const ViewText* picker = invite_view_by_id(views, id);
      if (picker && testing::click_view_centre(window, *picker)) *frames = 0;
      return false;
    }
    if (++*frames > 150) {
      ADD_FAILURE() << "one click on " << id << " did not open its list";
      return true;
    }
    return false;
  };
}

// The mesh's first join leads on to what this computer shares: a list that
// Escape closed leaves the next picker to open at one click, Files gets a
// folder through the portal's chooser (its stand-in on a private session
// bus), the choice saves for the next start of the service (the stand-in was
// not started by this app), and Finish ends the step for good: its setup is
// gone, the next Invite makes a new code that a second device joins, and a
// new start of the application shows the mesh page.
TEST_F(InviteWindowTest, TheFirstJoinLeadsToSharingWhereFinishSavesTheChoices) {
  corvanta::testing::PrivateSessionBus bus;
  corvanta::testing::ChildProcess portal = corvanta::testing::start_dbusmock_template("portal_file_chooser.py");
  ASSERT_TRUE(bus.wait_for_name("org.freedesktop.portal.Desktop"));
  const std::filesystem::path shared = sim_.home() / "Shared";
  std::filesystem::create_directories(shared);
  {
    corvanta::testing::BusConnection control(bus.address());
    const std::string uri = "file://" + shared.string();
    const char* uris[] = {uri.c_str(), nullptr};
    ASSERT_TRUE(control.call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                             "com.corvanta.Test.PortalControl", "SetAnswer",
                             g_variant_new("(u^ass)", 0u, uris, "later")));
  }
  // The demo mesh shares its desktop, so its sharing status offers "Ask again".
  start_demo_daemon("{}");
  daemon_.stop();
  std::filesystem::remove(sim_.home() / ".corvanta/peer/demo/control.sock");
  {
    const std::filesystem::path config = sim_.home() / ".corvanta/config.toml";
    std::ifstream in(config);
    std::stringstream text;
    text << in.rdbuf();
    std::string edited = text.str();
    const size_t at = edited.find("desktop_access = \"off\"");
    ASSERT_NE(at, std::string::npos);
    edited.replace(at, std::string("desktop_access = \"off\"").size(), "desktop_access = \"member\"");
    std::ofstream(config, std::ios::trunc) << edited;
  }
  start_demo_daemon(R"({"invite":{"device_name":"Pixel","scan_after_ms":1500}})");
  const std::filesystem::path setup = sim_.home() / ".cache/corvanta/meshes/demo/PendingFirstJoinSetup.json";
  const std::string saved = "Saved. These changes take effect the next time the service running this mesh starts.";
  run_window(
      {
          testing::invite_once_connected(),
          wait_for_invite_texts({"Pixel", " is in ", "Demo Mesh", "Share more of this computer with Pixel",
                                 "Pixel's role", "This computer shares",
                                 "Who in Demo Mesh can use each service on this computer", "No folder chosen", "Shell",
                                 "Remote Desktop"}),
          [](GtkWindow*, const std::vector<ViewText>& views) {
            EXPECT_TRUE(view_with_label(views, "Choose\u2026"));
            EXPECT_TRUE(invite_view_with_id(views, "sharing-glow"));
            return view_with_label(views, "Ask again") != nullptr;
          },
          shoot("sharing_step.png"),
          open_level_list("level-picker:Writes", "Can't be wider than Files"),
          shoot("sharing_writes_list.png"),
          [](GtkWindow*, const std::vector<ViewText>&) { return vyx::host::testing::xdotool("key Escape"); },
          [](GtkWindow*, const std::vector<ViewText>& views) {
            // The list took Escape; the wizard is still there.
            return !view_with_text(views, "Can't be wider than Files") &&
                   invite_view_with_id(views, "invite-sharing-page");
          },
          open_level_list_at_one_click("level-picker:Files", "level-option:member"),
          [](GtkWindow* window, const std::vector<ViewText>& views) {
            const ViewText* members = invite_view_by_id(views, "level-option:member");
            return members && testing::click_view_centre(window, *members);
          },
          wait_for_invite_texts({shared.string()}),
          [](GtkWindow*, const std::vector<ViewText>& views) {
            // The Files picker now shows Members, and a reader hears it as
            // the value of the selector named Files.
            const ViewText* files = invite_view_by_id(views, "level-picker:Files");
            if (!files) return false;
            bool shown = false;
            bool read = false;
            for (const ViewText& v : views) {
              if (v.frame.origin.y < files->frame.origin.y - 1 ||
                  v.frame.origin.y > files->frame.origin.y + files->frame.size.height) {
                continue;
              }
              shown = shown || v.text == "Members";
              read = read || (v.label == "Files" && v.value == "Members");
            }
            return shown && read;
          },
          shoot("sharing_folder_chosen.png"),
          wait_for_invite_texts({saved}),
          shoot("sharing_saved.png"),
          testing::click_until("Finish", "Connected"),
          [&](GtkWindow*, const std::vector<ViewText>& views) {
            EXPECT_FALSE(invite_view_with_id(views, "invite-sharing-page"));
            EXPECT_FALSE(std::filesystem::exists(setup)) << "the finished setup is gone";
            EXPECT_TRUE(std::filesystem::exists(setup.parent_path() / "FirstJoinShown"));
            return true;
          },
          // Invite again: a new code, not the finished step; its device joins.
          testing::invite_once_connected(),
          wait_for_invite_texts({"Your mesh is ready", "Add a device"}),
          shoot("sharing_next_invite.png"),
          wait_for_invite_texts({" is in the mesh"}),
          [](GtkWindow*, const std::vector<ViewText>& views) {
            EXPECT_FALSE(invite_view_with_id(views, "invite-sharing-page"));
            return view_with_label(views, "Done") != nullptr;
          },
          shoot("sharing_second_join.png"),
          testing::click_until("Done", "Connected"),
      },
      std::chrono::seconds(180));
  // A new start shows the mesh page, never the finished step.
  auto quiet_frames = std::make_shared<int>(0);
  run_window({
      [quiet_frames](GtkWindow*, const std::vector<ViewText>& views) {
        EXPECT_FALSE(invite_view_with_id(views, "invite-sharing-page"));
        if (!view_with_text(views, "Connected")) return false;
        return ++*quiet_frames >= 50;
      },
      shoot("sharing_restart.png"),
  });
}

// Two homes on one display, each with its own stand-in daemon, meeting in
// one rendezvous directory: this process is A (its demo mesh, approval
// required), a second run of this program as B, with its own HOME, runtime
// directory and session bus, pastes the link A copied and joins; A approves.
TEST_F(InviteWindowTest, TwoHomesMeetThroughACopiedLinkAndAnApproval) {
  corvanta::testing::TempDir rendezvous;
  std::filesystem::permissions(rendezvous.path(), std::filesystem::perms::owner_all);
  ::setenv("CORVANTA_SIM_RENDEZVOUS", rendezvous.path().c_str(), 1);
  put_invite_marker(sim_.home() / ".cache/corvanta", "InviteRequireApproval");
  put_invite_marker(sim_.home() / ".cache/corvanta/meshes/demo", "FirstJoinShown");
  start_demo_daemon("{}");
  char host_buffer[256] = {};
  ASSERT_EQ(::gethostname(host_buffer, sizeof host_buffer - 1), 0);
  const std::string host = host_buffer;
  corvanta::testing::ChildProcess joiner;
  std::optional<int> joiner_status;
  run_window({
                 testing::invite_once_connected(),
                 [](GtkWindow* window, const std::vector<ViewText>& views) {
                   const ViewText* copy = view_with_label(views, "Copy invite link");
                   return copy && testing::click_view_centre(window, *copy);
                 },
                 wait_for_invite_texts({"Copied"}),
                 [&](GtkWindow*, const std::vector<ViewText>&) {
                   joiner = corvanta::testing::ChildProcess(
                       {"/proc/self/exe", "--gtest_filter=InviteWindowTest.TwoHomesJoinerSide"},
                       {{"CORVANTA_TEST_JOINER", "1"}});
                   return joiner.running();
                 },
                 // B asks under this computer's name, as its form offered it: never a made-up one.
                 [&](GtkWindow*, const std::vector<ViewText>& views) {
                   EXPECT_FALSE(view_with_text(views, "This device"));
                   return view_with_text(views, host) && view_with_label(views, "Approve");
                 },
                 shoot("two_homes_request.png"),
                 // B's window, mapped later, lies over part of this one: raised
                 // first, so that the click reaches this window's Approve.
                 [](GtkWindow* window, const std::vector<ViewText>& views) {
                   const ViewText* approve = view_with_label(views, "Approve");
                   const std::string xid =
                       vyx::host::testing::x11_window_id(GTK_NATIVE(window));
                   return approve && vyx::host::testing::xdotool("windowraise " + xid) &&
                          testing::click_view_centre(window, *approve);
                 },
                 wait_for_invite_texts({host, " is in the mesh"}),
                 shoot("two_homes_joined.png"),
                 [&](GtkWindow*, const std::vector<ViewText>&) {
                   joiner_status = joiner.try_wait();
                   return joiner_status.has_value();
                 },
             },
             std::chrono::seconds(240));
  ::unsetenv("CORVANTA_SIM_RENDEZVOUS");
  ASSERT_TRUE(joiner_status) << "B did not finish";
  EXPECT_TRUE(WIFEXITED(*joiner_status) && WEXITSTATUS(*joiner_status) == 0) << "B's run failed: " << *joiner_status;
}

// B's side of the run above; only that run starts it.
TEST_F(InviteWindowTest, TwoHomesJoinerSide) {
  if (!std::getenv("CORVANTA_TEST_JOINER")) GTEST_SKIP() << "started by TwoHomesMeetThroughACopiedLinkAndAnApproval";
  corvanta::testing::PrivateSessionBus bus;
  corvanta::testing::TempDir runtime;
  std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string owner_device = host;  // the name A's demo mesh gave its device
  auto frames = std::make_shared<int>(0);
  run_window({
                 // Beside A's window, so that clicks meant for either reach it.
                 [](GtkWindow*, const std::vector<ViewText>&) {
                   return vyx::host::testing::xdotool("search --onlyvisible --pid " + std::to_string(::getpid()) +
                                                      " --name '^Corvanta$' windowmove 600 0");
                 },
                 [frames](GtkWindow* window, const std::vector<ViewText>& views) {
                   if (invite_view_with_id(views, "join-invite-link")) return true;
                   const ViewText* tab = view_with_label(views, "Join with link");
                   if (tab && (*frames)++ % 10 == 0) testing::click_view_centre(window, *tab);
                   return false;
                 },
                 [](GtkWindow* window, const std::vector<ViewText>& views) {
                   for (const ViewText& v : views) {
                     if (v.id == "join-invite-link") {
                       return testing::click_view_centre(window, v) &&
                              vyx::host::testing::xdotool("key --clearmodifiers ctrl+v");
                     }
                   }
                   return false;
                 },
                 shoot("two_homes_pasted.png"),
                 [frames](GtkWindow* window, const std::vector<ViewText>& views) {
                   if (view_with_text(views, "Joining… Cancel retains any pending enrollment for recovery.") ||
                       view_with_text(views, "Membership saved. Start this mesh when ready.")) {
                     return true;
                   }
                   const ViewText* join = nullptr;
                   for (const ViewText& v : views) {
                     if (v.label == "Join") join = &v;
                   }
                   if (join && (*frames)++ % 10 == 0) testing::click_view_centre(window, *join);
                   return false;
                 },
                 wait_for_invite_texts({"Membership saved. Start this mesh when ready."}),
                 shoot("two_homes_saved.png"),
                 testing::click("Start"),
                 [owner_device](GtkWindow*, const std::vector<ViewText>& views) {
                   return view_with_text(views, "Connected") && view_with_text(views, owner_device) &&
                          view_with_text(views, "Owner");
                 },
                 [](GtkWindow*, const std::vector<ViewText>& views) {
                   // The mesh started: the notice that asked for it has gone.
                   EXPECT_FALSE(view_with_text(views, "Membership saved. Start this mesh when ready."));
                   return true;
                 },
                 shoot("two_homes_peers.png"),
             },
             std::chrono::seconds(200));
}

}  // namespace
}  // namespace corvanta::app::native
