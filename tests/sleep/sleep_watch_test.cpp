// The logind sleep watch against our logind stand-in, on a system bus of the
// test's own: its sleep signals must not reach the applications of other tests.

#include "desktop/platform/session/sleep_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "tests/support/bus_connection.hpp"
#include "tests/support/child_process.hpp"

namespace corvanta::viewer {
namespace {

using namespace std::chrono_literals;

constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";

class SleepWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_bus_.emplace();
    address_ = system_bus_->address();
    bus_ = std::make_unique<testing::BusConnection>(address_);
  }

  void start_logind() {
    logind_ = testing::ChildProcess({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
                                     std::string(CORVANTA_TESTS_DIR) + "/dbus/corvanta_logind.py"});
    // FAIL() returns from this helper only, not from the test that called it.
    if (!bus_->wait_for_name(kLogind, 10s)) FAIL() << "the logind stand-in did not come up";
  }

  // True announces that the system is about to sleep, false that it has resumed.
  void announce(bool starting) {
    bus_->call(kLogind, kLogindPath, "org.freedesktop.DBus.Mock", "PrepareForSleep", g_variant_new("(b)", starting));
  }

  // Emits PrepareForSleep from the stand-in with a body of another type.
  void emit(const char* signature, GVariant* value) {
    // EmitSignal takes the signal's arguments as an array of variants, so the single value is
    // wrapped in one. The builder is used up by the g_variant_new() call below.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", value);
    bus_->call(kLogind, kLogindPath, "org.freedesktop.DBus.Mock", "EmitSignal",
               g_variant_new("(sssav)", "org.freedesktop.login1.Manager", "PrepareForSleep", signature, &args));
  }

  // Waits for at least `generation`, so a change published before the call returns at once. After
  // 10 s it returns whatever is there, and the caller's comparison then shows the actual values.
  static std::pair<uint64_t, uint8_t> wait_for(SleepState& state, uint64_t generation) {
    std::unique_lock lock(state.mutex);
    state.changed.wait_for(lock, 10s, [&] { return state.generation >= generation; });
    return {state.generation, state.value};
  }

  std::optional<testing::PrivateSystemBus> system_bus_;
  std::string address_;
  std::unique_ptr<testing::BusConnection> bus_;
  testing::ChildProcess logind_;
};

TEST_F(SleepWatchTest, PublishesSleepAndResumeAndMalformedBodies) {
  start_logind();
  // Shared, because the detached watch can outlive this test's body.
  auto state = std::make_shared<SleepState>();
  auto watcher = watch_prepare_for_sleep(state);
  ASSERT_TRUE(watcher) << watcher.error();
  // The watch lives as long as the process, like the application's.
  watcher->detach();

  // The state holds only the latest value, so each step waits for its own generation before the
  // next signal is sent. Otherwise a later value could replace one not yet checked.
  announce(true);
  EXPECT_EQ(wait_for(*state, 1), (std::pair<uint64_t, uint8_t>{1, kSleepStarting}));
  announce(false);
  EXPECT_EQ(wait_for(*state, 2), (std::pair<uint64_t, uint8_t>{2, kSleepResumed}));
  // A string where the signal carries a boolean. It still counts as a change, generation 3, with
  // the value kSleepUnavailable.
  emit("s", g_variant_new_string("soon"));
  EXPECT_EQ(wait_for(*state, 3), (std::pair<uint64_t, uint8_t>{3, kSleepUnavailable}));
  announce(true);
  EXPECT_EQ(wait_for(*state, 4), (std::pair<uint64_t, uint8_t>{4, kSleepStarting}))
      << "the watch keeps listening after a malformed body";
}

TEST_F(SleepWatchTest, FailsToStartWithoutLogindOrWithoutABus) {
  auto state = std::make_shared<SleepState>();
  auto without_logind = watch_prepare_for_sleep(state);
  ASSERT_FALSE(without_logind);
  EXPECT_NE(without_logind.error().find(kLogind), std::string::npos) << without_logind.error();

  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvanta-test-bus", 1);
  auto without_bus = watch_prepare_for_sleep(state);
  // Restored before the checks, because the variable belongs to the whole process.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  EXPECT_FALSE(without_bus);
  // Neither failed start published anything: the generation is still 0.
  EXPECT_EQ(session_state(*state), (std::pair<uint64_t, uint8_t>{0, kSleepUnknown}));
}

}  // namespace
}  // namespace corvanta::viewer
