// The create-or-join page in the real window, over the real start-up and the
// stand-in daemon program, as the test user: a fresh HOME creates a mesh
// typed into the form and is asked for its first device, a join that the
// daemon program fails shows its failure under the invite link, and a legacy
// membership's "Rejoin…" opens the replacement's confirmation. Typing and
// clicks go through xdotool; each state leaves a screenshot.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "host/view/vyx_view.hpp"
#include "src/app/view/palette.hpp"
#include "tests/gui/app/support/window_steps.hpp"
#include "tests/gui/app/support/window_views.hpp"
#include "tests/gui/app/widget_probe.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/widget_harness.hpp"
#include "tests/support/listening_socket.hpp"

namespace corvanta::app::native {
namespace {

using testing::click_until;
using testing::shoot;
using testing::shown_texts;
using testing::view_with_label;
using testing::view_with_text;
using testing::ViewText;
using testing::WindowStep;

constexpr const char* kInviteHint = "From another device: Invite → Show link, or scan its QR code.";
constexpr const char* kInvalidInvite =
    "This invite link is no longer valid: it expired, was already used, or was revoked.";

const ViewText* view_with_id(const std::vector<ViewText>& views, const std::string& id) {
  for (const ViewText& v : views) {
    if (v.id == id) return &v;
  }
  return nullptr;
}

// The top border colour of the view with element id `id`; 0 when there is none.
uint32_t border_colour_of(GtkWindow* window, const std::string& id) {
  GtkWidget* found = testing::find_widget(gtk_window_get_child(window), [&](GtkWidget* w) {
    if (!VYX_IS_VIEW(w)) return false;
    auto state = vyx::host::view_state(VYX_VIEW(w));
    return state->props->identifier && *state->props->identifier == id;
  });
  return found ? vyx::host::view_state(VYX_VIEW(found))->style->border_colors[0].rgba : 0;
}

// The text in the field of the view with element id `id`.
std::string field_text(GtkWindow* window, const std::string& id) {
  GtkWidget* view = testing::find_widget(gtk_window_get_child(window), [&](GtkWidget* w) {
    if (!VYX_IS_VIEW(w)) return false;
    auto state = vyx::host::view_state(VYX_VIEW(w));
    return state->props->identifier && *state->props->identifier == id;
  });
  GtkWidget* field = view ? testing::find_widget(view, [](GtkWidget* w) { return GTK_IS_TEXT(w); }) : nullptr;
  return field ? gtk_editable_get_text(GTK_EDITABLE(field)) : std::string();
}

WindowStep wait_for_texts(std::vector<std::string> texts) {
  return [texts](GtkWindow*, const std::vector<ViewText>& views) {
    for (const std::string& t : texts) {
      if (!view_with_text(views, t)) return false;
    }
    return true;
  };
}

// A click into the field with element id `id`, then `text` typed by the keyboard.
WindowStep type_into(std::string id, std::string text) {
  return [id, text](GtkWindow* window, const std::vector<ViewText>& views) {
    const ViewText* field = view_with_id(views, id);
    if (!field || !testing::click_view_centre(window, *field)) return false;
    return vyx::host::testing::xdotool("type --delay 20 '" + text + "'");
  };
}

class CreateJoinWindowTest : public testing::StepWindowTest {};

TEST_F(CreateJoinWindowTest, AFreshHomeCreatesTheMeshTypedIntoTheForm) {
  // The secret service stand-in takes the new mesh's password.
  corvanta::testing::PrivateSessionBus bus;
  corvanta::testing::ChildProcess secrets = corvanta::testing::start_dbusmock_template("secret_service.py");
  ASSERT_TRUE(bus.wait_for_name("org.freedesktop.secrets"));
  // The create takes a moment, so that its progress stays in view; no
  // device answers the invite.
  ::setenv("CORVANTA_SIM_FAULTS", R"({"commands":{"create":{"delay_ms":1500}},"invite":{"device":false}})", 1);
  const std::filesystem::path config = sim_.home() / ".corvanta/config.toml";
  // The mesh page of the new mesh, with the wizard gone and the mesh kept.
  auto on_mesh_page = [config](GtkWindow*, const std::vector<ViewText>& views) {
    return view_with_text(views, "Add your first device") == nullptr && view_with_label(views, "Invite") &&
           view_with_text(views, "home") && testing::read_whole_file(config).find("mesh_name = \"home\"") != std::string::npos;
  };
  char host_buffer[256] = {};
  ASSERT_EQ(::gethostname(host_buffer, sizeof host_buffer - 1), 0);
  const std::string host = host_buffer;
  run_window({
      wait_for_texts({"Create or join a mesh", "Create a new mesh, or join one that already exists.", "Mesh name",
                      "Use custom rendezvous", "Display name", "Create mesh",
                      "Add your other devices later with Invite, from the Peers list."}),
      [](GtkWindow*, const std::vector<ViewText>& views) {
        EXPECT_NE(view_with_id(views, "join-mesh-name"), nullptr);
        EXPECT_NE(view_with_id(views, "join-display-name"), nullptr);
        EXPECT_EQ(view_with_id(views, "join-invite-link"), nullptr);
        return true;
      },
      // The display name offered is this computer's, never a made-up "This device".
      [&](GtkWindow* window, const std::vector<ViewText>&) { return field_text(window, "join-display-name") == host; },
      shoot("create_fresh.png"),
      type_into("join-mesh-name", "home"),
      click_until("Create mesh", "Creating… Cancel retains any pending enrollment for recovery."),
      shoot("create_creating.png"),
      // The new mesh has no other device: the wizard starts it and invites its first.
      wait_for_texts({"Your mesh is ready", "Add your first device"}),
      [](GtkWindow*, const std::vector<ViewText>& views) {
        EXPECT_NE(view_with_label(views, "Join an existing mesh…"), nullptr);
        EXPECT_NE(view_with_label(views, "Done"), nullptr) << "the first device can be added later";
        EXPECT_EQ(view_with_text(views, "Create or join a mesh"), nullptr);
        return true;
      },
      shoot("create_first_device.png"),
      // Escape leaves the wizard for the new mesh's page; Invite asks for
      // the first device again, and Done leaves it too.
      [](GtkWindow*, const std::vector<ViewText>&) { return vyx::host::testing::xdotool("key --clearmodifiers Escape"); },
      on_mesh_page,
      shoot("create_first_device_left.png"),
      testing::click("Invite"),
      wait_for_texts({"Add your first device"}),
      testing::click("Done"),
      on_mesh_page,
  });
}

TEST_F(CreateJoinWindowTest, AFailedJoinShowsItsFailureUnderTheInviteLink) {
  // A link as a device of another mesh hands it out.
  corvanta::testing::TempDir host_home;
  corvanta::testing::ChildProcess host({sim_.program(), "mesh", "start", "--instance=demo"},
                                       {{"HOME", host_home.path().string()}});
  const std::filesystem::path socket = host_home.path() / ".corvanta" / "peer" / "demo" / "control.sock";
  EXPECT_TRUE(corvanta::testing::wait_until_listening(socket)) << "the stand-in never listened at " << socket;
  sim_test::RawClient client;
  ASSERT_TRUE(client.connect(socket.string()));
  ASSERT_TRUE(client.send_line(R"({"method":"hello"})"));
  ASSERT_TRUE(client.read_line());
  ASSERT_TRUE(client.send_line(R"({"method":"invite","ttl_secs":600,"require_approval":false})"));
  const std::optional<std::string> line = client.read_line();
  ASSERT_TRUE(line);
  const auto ready = json::parse(*line);
  ASSERT_TRUE(ready) << *line;
  const std::string* uri = ready->find("uri") ? ready->find("uri")->as_string() : nullptr;
  ASSERT_NE(uri, nullptr) << *line;
  const std::string link = *uri;
  client.close();

  ::setenv("CORVANTA_SIM_FAULTS",
           R"({"commands":{"join":{"stdout":"{\"ok\":false,\"kind\":\"invite_invalid\"}\n","exit_code":1}}})", 1);
  const uint32_t marked = view::theme_palette().red.scaled_alpha(0.8f).light.rgba;
  run_window({
      click_until("Join with link", kInviteHint),
      type_into("join-invite-link", link),
      click_until("Join", kInvalidInvite),
      wait_for_texts({kInvalidInvite, "Ask for a new invite link."}),
      [&](GtkWindow* window, const std::vector<ViewText>& views) {
        // Under the link's hint, before the display name.
        const std::vector<std::string> texts = shown_texts(views);
        const auto hint = std::find(texts.begin(), texts.end(), kInviteHint);
        EXPECT_TRUE(hint != texts.end() && std::next(hint) != texts.end() && *std::next(hint) == kInvalidInvite);
        EXPECT_EQ(border_colour_of(window, "join-invite-link"), marked) << "the link's field is marked";
        EXPECT_NE(border_colour_of(window, "join-display-name"), marked);
        return true;
      },
      shoot("join_failed.png"),
  });
}

TEST_F(CreateJoinWindowTest, RejoinOnALegacyMembershipAsksForConfirmation) {
  // A block without a mesh id, and no member list beside it.
  std::filesystem::create_directories(sim_.home() / ".corvanta");
  corvanta::testing::write_file(sim_.home() / ".corvanta/config.toml",
                                "[[peer]]\nname = \"old\"\nmesh_name = \"Old Mesh\"\npassword = \"pw\"\n"
                                "rendezvous_endpoints = [\"corvanta://rendezvous.corvanta-sim.invalid\"]\n");
  std::filesystem::permissions(sim_.home() / ".corvanta/config.toml",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string warning =
      "Replace this local membership using a fresh invitation. The current membership is kept until verified "
      "enrollment is durable.";
  run_window({
      click_until("Rejoin…", warning),
      [](GtkWindow*, const std::vector<ViewText>& views) {
        EXPECT_NE(view_with_label(views, "Confirm membership replacement"), nullptr);
        EXPECT_NE(view_with_text(views, "I understand and want to replace this membership"), nullptr);
        EXPECT_NE(view_with_id(views, "join-invite-link"), nullptr);
        EXPECT_NE(view_with_id(views, "join-display-name"), nullptr);
        EXPECT_EQ(view_with_label(views, "Join with link"), nullptr) << "no tabs during a replacement";
        return true;
      },
      shoot("rejoin_legacy.png"),
  });
}

}  // namespace
}  // namespace corvanta::app::native
