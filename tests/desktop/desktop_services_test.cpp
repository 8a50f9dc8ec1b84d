// The portal folder chooser and desktop notifications against D-Bus stand-ins
// on a private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/platform/desktop/folder_chooser.hpp"
#include "src/platform/desktop/notification.hpp"
#include "tests/support/bus_connection.hpp"
#include "tests/support/child_process.hpp"

namespace corvanta::platform::desktop {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PrivateSessionBus;

class PortalChooser : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mock joins the bus some time after its process starts, so the name is awaited. A failed
    // ASSERT here keeps the test body from running.
    mock_ = testing::start_dbusmock_template("portal_file_chooser.py");
    ASSERT_TRUE(bus_.wait_for_name("org.freedesktop.portal.Desktop"));
  }
  // Callers that unpack the reply pass its expected type string, such as "(as)"; calls that just
  // set something leave it null.
  glib::VariantPtr control(const char* method, GVariant* args, const char* type = nullptr) {
    return client_.call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                        "com.corvanta.Test.PortalControl", method, args, type);
  }
  // The list is taken by value because "^as" reads up to a null pointer, which is appended here.
  // An empty list thus becomes an array holding just the terminator.
  void answer(uint32_t code, std::vector<const char*> uris, const char* when) {
    uris.push_back(nullptr);
    control("SetAnswer", g_variant_new("(u^ass)", code, uris.data(), when));
  }
  // Asks the mock for the paths of requests closed so far. A call without a reply yields the same
  // empty list as no closed request.
  std::vector<std::string> closed_requests() {
    glib::VariantPtr reply = control("Closed", nullptr, "(as)");
    std::vector<std::string> paths;
    if (!reply) return paths;
    glib::VariantPtr list(g_variant_get_child_value(reply.get(), 0));
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
      const gchar* path = nullptr;
      // "&s" borrows the string from the list, and emplace_back copies it before the list is
      // released.
      g_variant_get_child(list.get(), i, "&s", &path);
      paths.emplace_back(path);
    }
    return paths;
  }

  PrivateSessionBus bus_;
  ChildProcess mock_;
  testing::BusConnection client_{bus_.address()};
};

// The outcome keeps the URI percent-encoded; turning it into a path is left to
// run_folder_chooser_job, tested further down.
TEST_F(PortalChooser, ChosenFolderArrivesWithTheCallsArguments) {
  answer(0, {"file:///home/u/Export%20Files"}, "later");
  auto request = request_folder_choice("", 5s);
  ASSERT_TRUE(request) << request.error().text;
  auto outcome = wait_portal_response(*request, 5s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, PortalOutcome::Kind::Chosen);
  EXPECT_EQ(outcome->uris, std::vector<std::string>{"file:///home/u/Export%20Files"});

  glib::VariantPtr calls = control("Calls", nullptr, "(a(sssbb))");
  ASSERT_TRUE(calls);
  const gchar *parent = nullptr, *title = nullptr, *token = nullptr;
  // Both flags start as the opposite of what is expected, so values that were not unpacked cannot
  // pass.
  gboolean directory = FALSE, multiple = TRUE;
  glib::VariantPtr list(g_variant_get_child_value(calls.get(), 0));
  ASSERT_EQ(g_variant_n_children(list.get()), 1u);
  g_variant_get_child(list.get(), 0, "(&s&s&sbb)", &parent, &title, &token, &directory, &multiple);
  EXPECT_STREQ(parent, "");
  EXPECT_STREQ(title, "Choose export folder");
  // The token carries the process id: for pid 4242 it begins "corvanta_4242_". The rest of it is
  // left open.
  EXPECT_TRUE(std::string(token).starts_with("corvanta_" + std::to_string(getpid()) + "_"));
  EXPECT_TRUE(directory);
  EXPECT_FALSE(multiple);
}

// The response signal may overtake the method reply, so the request must be listening before it
// knows the returned handle.
TEST_F(PortalChooser, AnAnswerSentBeforeTheReplyIsNotMissed) {
  answer(1, {}, "early");
  auto request = request_folder_choice("", 5s);
  ASSERT_TRUE(request);
  auto outcome = wait_portal_response(*request, 5s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, PortalOutcome::Kind::Cancelled);
}

// Two limits are at work: 50 ms ends just the first wait, while the request's own 300 ms ends the
// request. The second wait therefore gets TimedOut instead of running for its 5 s.
TEST_F(PortalChooser, NobodyAnswersSoTheRequestIsClosed) {
  answer(0, {}, "never");
  auto request = request_folder_choice("", 300ms);
  ASSERT_TRUE(request);
  EXPECT_FALSE(wait_portal_response(*request, 50ms));  // the waiter's own limit passes first
  auto outcome = wait_portal_response(*request, 5s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, PortalOutcome::Kind::TimedOut);
  // The close call may reach the mock after the outcome is delivered, so it is polled for up to
  // 100 times 20 ms, about 2 s.
  for (int i = 0; i < 100 && closed_requests().empty(); ++i) g_usleep(20'000);
  EXPECT_EQ(closed_requests(), std::vector<std::string>{request->path()});
}

TEST_F(PortalChooser, DroppedWaiterEndsWithoutClosing) {
  answer(0, {}, "never");
  {
    auto request = request_folder_choice("", 300ms);
    ASSERT_TRUE(request);
  }
  // The sleep of 500 ms outlasts the request's 300 ms limit, so a close sent at that limit would
  // have been recorded by now.
  g_usleep(500'000);
  EXPECT_TRUE(closed_requests().empty());
}

TEST_F(PortalChooser, UnexpectedRequestHandleFails) {
  control("SetWrongPath", g_variant_new("(b)", TRUE));
  auto request = request_folder_choice("", 5s);
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error().text, "portal returned an unexpected request handle");
}

TEST_F(PortalChooser, BadUriListsFail) {
  std::vector<const char*> seventeen(17, "file:///x");
  // The request itself succeeds in these cases; an empty list, seventeen entries or a scheme other
  // than file turn up as a Failed outcome.
  for (const auto& uris : {std::vector<const char*>{}, seventeen, std::vector<const char*>{"smb://srv/x"}}) {
    answer(0, uris, "later");
    auto request = request_folder_choice("", 5s);
    ASSERT_TRUE(request);
    auto outcome = wait_portal_response(*request, 5s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, PortalOutcome::Kind::Failed) << uris.size();
  }
}

struct JobRecord {
  std::vector<std::string> notices;
  std::vector<std::pair<std::string, uint8_t>> folders;
  // The callbacks capture this, so the record has to stay in place until the job has returned.
  FolderChooserSink sink() {
    return {[this](std::string notice) { notices.push_back(std::move(notice)); },
            [this](std::string folder, uint8_t tag) { folders.emplace_back(std::move(folder), tag); }};
  }
};

TEST_F(PortalChooser, JobPostsTheChosenFolderWithItsTag) {
  // Two URIs are answered but one folder is posted: the first, with %20 decoded to a space.
  answer(0, {"file:///home/u/Export%20Files", "file:///second"}, "later");
  JobRecord record;
  run_folder_chooser_job(7, record.sink(), 5s, 5s);
  EXPECT_TRUE(record.notices.empty());
  ASSERT_EQ(record.folders.size(), 1u);
  EXPECT_EQ(record.folders[0], std::make_pair(std::string("/home/u/Export Files"), uint8_t{7}));
}

TEST_F(PortalChooser, JobOutcomesThatPostNothingOrTheNotice) {
  struct Case {
    uint32_t code;
    std::vector<const char*> uris;
    size_t notices;
  };
  // A remote file URI is passed over silently although an empty list earns the notice. Code 2
  // fails even with a usable URI beside it.
  const Case cases[] = {
      {1, {}, 0},                    // cancelled
      {0, {"file://server/x"}, 0},   // not a local path: ignored
      {0, {}, 1},                    // failed
      {2, {"file:///x"}, 1},         // failed
  };
  for (const Case& c : cases) {
    answer(c.code, c.uris, "later");
    JobRecord record;
    run_folder_chooser_job(0, record.sink(), 5s, 5s);
    EXPECT_TRUE(record.folders.empty());
    ASSERT_EQ(record.notices.size(), c.notices) << c.code;
    if (c.notices) {
      EXPECT_EQ(record.notices[0], "The folder chooser couldn\u2019t open.");
    }
  }
  // Nobody answers: the request is closed and nothing is posted.
  answer(0, {}, "never");
  JobRecord silent;
  // The first limit, 200 ms, is the one that ends this unanswered request.
  run_folder_chooser_job(0, silent.sink(), 200ms, 5s);
  EXPECT_TRUE(silent.notices.empty() && silent.folders.empty());
}

// Nothing owns the portal name on this fresh bus, and a portal of the desktop running the tests
// cannot answer in its place.
TEST(FolderChooserJob, UnavailablePortalPostsTheNotice) {
  PrivateSessionBus bus;
  JobRecord record;
  run_folder_chooser_job(0, record.sink(), 1s, 1s);
  EXPECT_EQ(record.notices.size(), 1u);
}

TEST(PortalResponse, Decoding) {
  std::vector<std::string> one{"file:///a"};
  EXPECT_EQ(decode_portal_response(0, &one).kind, PortalOutcome::Kind::Chosen);
  EXPECT_EQ(decode_portal_response(0, nullptr).kind, PortalOutcome::Kind::Failed);
  EXPECT_EQ(decode_portal_response(1, nullptr).kind, PortalOutcome::Kind::Cancelled);
  EXPECT_EQ(decode_portal_response(2, &one).kind, PortalOutcome::Kind::Failed);
  // The decoder accepts the bare scheme without a path.
  std::vector<std::string> shortest{"file://"};
  EXPECT_EQ(decode_portal_response(0, &shortest).kind, PortalOutcome::Kind::Chosen);
  std::vector<std::string> longest{"file:///" + std::string(16384 - 8, 'a')};
  EXPECT_EQ(decode_portal_response(0, &longest).kind, PortalOutcome::Kind::Chosen);
  std::vector<std::string> too_long{"file:///" + std::string(16384 - 7, 'a')};
  EXPECT_EQ(decode_portal_response(0, &too_long).kind, PortalOutcome::Kind::Failed);
}

TEST(DesktopNotification, MembershipSinkSendsTheFixedArguments) {
  PrivateSessionBus bus;
  ChildProcess daemon({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"});
  ASSERT_TRUE(bus.wait_for_name("org.freedesktop.Notifications"));
  LinuxMembershipNotificationSink sink;
  // The member and mesh names contain markup characters, and the expected texts below contain
  // neither name.
  sink.notify_membership_changed({app::MembershipChange::Kind::Removed, "Bo <b>"}, "Home & Work");

  testing::BusConnection client(bus.address());
  glib::VariantPtr calls = client.call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                       "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "Notify"),
                                       "(a(tav))");
  ASSERT_TRUE(calls);
  glib::VariantPtr list(g_variant_get_child_value(calls.get(), 0));
  ASSERT_EQ(g_variant_n_children(list.get()), 1u);
  glib::VariantPtr call(g_variant_get_child_value(list.get(), 0));
  glib::VariantPtr args(g_variant_get_child_value(call.get(), 1));
  // Each recorded argument is boxed in a variant, so it is unwrapped before its value is read.
  auto arg = [&](size_t i) {
    glib::VariantPtr boxed(g_variant_get_child_value(args.get(), i));
    return glib::VariantPtr(g_variant_get_variant(boxed.get()));
  };
  // Pairs of Notify argument position and text: application name, icon, summary and body.
  // Positions 1, 5 and 7 are the replaced id, the actions and the timeout in milliseconds.
  const char* expected_strings[][2] = {{"0", "Corvanta"}, {"2", "corvanta"}, {"3", "Corvanta"},
                                       {"4", "The membership list changed. Open Corvanta to review it."}};
  for (auto& [index, text] : expected_strings) {
    EXPECT_STREQ(g_variant_get_string(arg(static_cast<size_t>(std::stoi(index))).get(), nullptr), text);
  }
  EXPECT_EQ(g_variant_get_uint32(arg(1).get()), 0u);
  EXPECT_EQ(g_variant_n_children(arg(5).get()), 0u);
  EXPECT_EQ(g_variant_get_int32(arg(7).get()), 5000);
}

// The function reports the missing service, whereas the sink has no result to give and just has to
// return.
TEST(DesktopNotification, NoServiceIsAnError) {
  PrivateSessionBus bus;
  EXPECT_FALSE(send_desktop_notification("s", "b"));
  LinuxMembershipNotificationSink().notify_membership_changed({app::MembershipChange::Kind::Added, "Bo"}, "Home");
}

}  // namespace
}  // namespace corvanta::platform::desktop
