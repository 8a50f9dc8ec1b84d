// The daemon link against a scripted launcher and control transport on a
// manual clock: attaching, launching and its first half second, the waits
// and their bounds, stopping owned and adopted daemons, and cancellation.

#include "core/app/daemon_link.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>

#include <thread>

#include "core/app/daemon_test_support.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/config/instance_lock.hpp"
#include "core/config/layout.hpp"

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;
using control::ControlError;

// Whether the link holds a daemon it started; the lock-free mirror that the
// model's snapshot reads must say the same.
bool link_holds_child(const DaemonLink& link) {
  EXPECT_EQ(link.holds_daemon_child(), link.has_daemon_child());
  return link.has_daemon_child();
}
using control::DaemonProbe;
using control::StatusReply;
using LinkError = DaemonLinkError;
using testing::not_running;
using testing::running_probe;
using testing::kAdoptedRefusal;
using testing::ScriptedChild;
using testing::ScriptedLauncher;
using testing::ScriptedTransport;
using testing::LaunchScript;

// Each test gets a fresh link for instance "alpha" over fakes that share one manual clock. Unless
// a test makes the clock blocking, a sleep of the link moves that clock itself, so waits of many
// seconds cost hardly any real time.
class DaemonLinkTest : public ::testing::Test {
 protected:
  DaemonLinkTest() {
    link = new_daemon_link("alpha", config_path, launcher, transport, clock, gate);
  }

  // The last argument asks whether the daemon is still wanted; here it says yes each time.
  // NotWantedAnyMoreIsCancelled passes its own.
  Expected<EnsureOutcome, DaemonLinkError> ensure(bool tun = false, TunReadiness ready = {}) {
    return link->ensure_daemon_running(tun, ready, [] { return true; });
  }
  // A success is turned into text too, so a test that expected an error prints the outcome it got
  // instead.
  static std::string text(const Expected<EnsureOutcome, DaemonLinkError>& result) {
    return result ? "outcome " + std::to_string(static_cast<int>(*result)) : daemon_launch_error_text(result.error());
  }
  // The owned daemon answers while it runs; nothing answers once it ended.
  void daemon_answers_while_owned_runs(StatusReply status = {}) {
    // The child is looked up anew at each probe, so the answer follows a relaunch, and a child the
    // link has dropped reads as not running.
    transport->set_answer([this, status] {
      auto child = link->current_daemon_child();
      return child && child->is_running() ? running_probe(status) : not_running();
    });
  }

  // The order of these members matters, as they are initialised from top to bottom: the config
  // path is built from home, and the launcher and transport take a reference to the clock.
  corvanta::testing::TempDir home;
  std::filesystem::path config_path = config::config_file_path(home.path());
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ScriptedLauncher> launcher = std::make_shared<ScriptedLauncher>(*clock);
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>(*clock);
  std::shared_ptr<app::ExitPreparation> gate = std::make_shared<app::ExitPreparation>();
  std::shared_ptr<DaemonLink> link;
};

TEST(DaemonLinkTexts, EveryErrorReadsItsFixedText) {
  struct Case {
    DaemonLinkError error;
    std::string text;
  };
  // Failed and TunMismatch appear twice because their field picks the sentence: an empty text
  // gives the default, and the flag tells which kind of daemon is running. The 5 seconds of
  // RetryLater must not show up in its text.
  const Case cases[] = {
      {{LinkError::Text{"plain"}}, "plain"},
      {{LinkError::RetryLater{"later", 5}}, "later"},
      {{LinkError::LegacyPrivileged{}},
       "A legacy privileged daemon is running. Stop it with its matching administrator CLI before starting this "
       "mesh."},
      {{LinkError::Failed{""}}, "The mesh daemon exited immediately."},
      {{LinkError::Failed{"boom"}}, "boom"},
      {{LinkError::PreviousStillStopping{}}, "The previous daemon is still shutting down."},
      {{LinkError::ProtocolMismatch{4}},
       "A mesh daemon using control protocol v4 is already running. Stop it with its matching CLI, then try again."},
      {{LinkError::Unresponsive{"timed out"}}, "A mesh daemon owns this instance but isn't responding correctly: timed out."},
      {{LinkError::TunMismatch{false}},
       "A daemon without routable overlay IPs is already running for this mesh. Stop it before enabling TUN."},
      {{LinkError::TunMismatch{true}},
       "A daemon using routable overlay IPs (TUN) is already running for this mesh. Stop it before starting the "
       "non-TUN configuration."},
      {{LinkError::NotOwned{"why"}}, "The mesh daemon was not started by Corvanta and could not be ended: why"},
  };
  for (const auto& c : cases) EXPECT_EQ(daemon_launch_error_text(c.error), c.text);
  EXPECT_EQ(daemon_launch_error_text(daemon_cancelled_error()), "The daemon operation was cancelled.");
}

TEST(DaemonLinkHelpers, LastOutputLinesKeepsTheLastFiveNonBlankLines) {
  // Six lines have content, a to f, so the last five begin at b. The line of two spaces and a
  // carriage return counts as blank, and the carriage return after b is removed.
  EXPECT_EQ(last_output_lines("a\n\n  \r\nb\r\nc\nd\ne\nf\n"), "b\nc\nd\ne\nf");
  // Blanks are trimmed at the end of a line but kept at its start.
  EXPECT_EQ(last_output_lines("  lead kept \t\nx"), "  lead kept\nx");
  EXPECT_EQ(last_output_lines(""), "");
  EXPECT_EQ(last_output_lines("\n \n"), "");
}

TEST(DaemonLinkHelpers, BusyMessageMustNameThisInstance) {
  // Both parts have to match: the second case has the right wording with another name, the third
  // the right name without "busy".
  EXPECT_TRUE(is_instance_busy_error("error: peer instance 'alpha' is busy\n", "alpha"));
  EXPECT_FALSE(is_instance_busy_error("error: peer instance 'beta' is busy\n", "alpha"));
  EXPECT_FALSE(is_instance_busy_error("peer instance 'alpha' is ready", "alpha"));
}

TEST(DaemonLinkHelpers, DaemonFitsTheConfiguration) {
  auto status = [](bool tun, bool starting, std::optional<std::string> error, std::optional<std::string> refusal) {
    StatusReply s;
    s.tun = tun;
    s.tun_starting = starting;
    s.tun_error = std::move(error);
    s.registration_refusal = std::move(refusal);
    return s;
  };
  struct Case {
    StatusReply status;
    bool fits_tun;
    bool fits_plain;
  };
  // With every other field at its default this status would fit the plain configuration; the
  // privileged flag alone makes it fit neither.
  StatusReply privileged;
  privileged.privileged = true;
  // With TUN off, a non-empty tun_error still counts as a TUN daemon, while an empty one counts as
  // no error. A daemon whose TUN is still starting fits neither configuration, unless its refusal
  // begins with "member_list_recovery:", colon included. Once it is no longer starting, that
  // refusal changes nothing.
  const Case cases[] = {
      {status(false, false, {}, {}), false, true},
      {status(true, false, {}, {}), true, false},
      {status(false, false, "no device", {}), true, false},
      {status(false, false, "", {}), false, true},
      {status(false, true, {}, {}), false, false},
      {status(false, true, {}, "member_list_recovery: x"), true, false},
      {status(false, true, {}, "member_list_recovery:"), true, false},
      {status(false, true, {}, "member_list_recovery"), false, false},
      {status(false, false, {}, "member_list_recovery: x"), false, true},
      {privileged, false, false},
  };
  // The index is printed on failure, since the cases carry no name.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(daemon_fits(cases[i].status, true), cases[i].fits_tun) << i;
    EXPECT_EQ(daemon_fits(cases[i].status, false), cases[i].fits_plain) << i;
  }
}

TEST_F(DaemonLinkTest, AttachesToAFittingDaemonWithoutLaunching) {
  transport->set_answer([] { return running_probe(); });
  EXPECT_EQ(ensure(), EnsureOutcome::Attached);
  EXPECT_EQ(launcher->launches(), 0u);
  EXPECT_FALSE(link_holds_child(*link));
  // A link that owns nothing attaches after a single short probe; compare the 4 s budget in the
  // next test, where it already holds a daemon.
  EXPECT_EQ(transport->probe_budgets, std::vector<Clock::Duration>{500ms});
}

TEST_F(DaemonLinkTest, LaunchesWhenNothingAnswersAndOwnsTheDaemon) {
  EXPECT_EQ(ensure(), EnsureOutcome::Launched);
  ASSERT_EQ(launcher->launches(), 1u);
  // The launch is watched for 500 ms before it counts as Launched, which is also the daemon's age
  // at that point.
  EXPECT_EQ(clock->slept(), 500ms);
  EXPECT_TRUE(link->owned_daemon_running());
  EXPECT_TRUE(link_holds_child(*link));
  EXPECT_TRUE(link->daemon_link_active());
  EXPECT_EQ(link->owned_daemon_age(), 500ms);
  // The age is now 10.5 s, short of the 30 s of silence after which
  // OwnedDaemonSilentForThirtySecondsIsRestarted expects a restart.
  clock->advance(10s);
  // Its socket does not answer yet: still coming up, nothing is done.
  EXPECT_EQ(ensure(), EnsureOutcome::OwnedRunning);
  EXPECT_EQ(launcher->launches(), 1u);
  EXPECT_EQ(transport->probe_budgets.back(), 4s);
}

TEST_F(DaemonLinkTest, ADaemonThatExitsAtOnceWithoutOutputExitedImmediately) {
  // A script entry gives the daemon's lifetime and its output. 200 ms ends inside the 500 ms
  // launch check, so the check sees the exit.
  launcher->script = {{200ms, ""}};
  auto result = ensure();
  EXPECT_EQ(text(result), "The mesh daemon exited immediately.");
  EXPECT_EQ(launcher->launches(), 1u);
  EXPECT_FALSE(link_holds_child(*link));
  EXPECT_TRUE(link->daemon_link_active());  // gone, not never started
}

TEST_F(DaemonLinkTest, BusyMessageOfThisInstanceRelaunchesOnceThenFailsWithTheLastLines) {
  // Both daemons die with the busy message, so the one relaunch is used up and the second output
  // becomes the error. It has six non-blank lines, which is why "one" is missing from the text.
  launcher->script = {{100ms, "starting\nerror: peer instance 'alpha' is busy\n"},
                      {100ms, "one\ntwo\n\nthree\nfour\nfive\nerror: peer instance 'alpha' is busy\r\n"}};
  auto result = ensure();
  EXPECT_EQ(text(result), "two\nthree\nfour\nfive\nerror: peer instance 'alpha' is busy");
  EXPECT_EQ(launcher->launches(), 2u);
}

TEST_F(DaemonLinkTest, BusyMessageOfAnotherInstanceIsNotRetried) {
  launcher->script = {{100ms, "error: peer instance 'beta' is busy\n"}};
  EXPECT_EQ(text(ensure()), "error: peer instance 'beta' is busy");
  EXPECT_EQ(launcher->launches(), 1u);
}

TEST_F(DaemonLinkTest, ExitedDaemonButAnotherNowAnswersIsAttached) {
  launcher->script = {{100ms, ""}};
  // Nothing answers before the launch, so the link does start a daemon. By the time that one has
  // exited another answers, and the link attaches to it instead of reporting the exit.
  transport->set_answer([this] { return launcher->launches() > 0 ? running_probe() : not_running(); });
  EXPECT_EQ(ensure(), EnsureOutcome::Attached);
}

TEST_F(DaemonLinkTest, InstanceLockHeldByAnotherStarterWithoutSocket) {
  auto held = config::open_instance_lock(config_path, "alpha");
  ASSERT_TRUE(held);
  // An flock belongs to the open file description, so this lock also blocks the link's own opening
  // of the same file, although both are in one process.
  ASSERT_EQ(::flock(held->get(), LOCK_EX | LOCK_NB), 0);

  auto plain = ensure(false);
  EXPECT_EQ(text(plain), "Another process is starting this mesh but has not opened its control endpoint.");
  // The link waits 3 s for the other starter to open its socket. The upper bound leaves room for
  // one more pause of less than 100 ms.
  EXPECT_GE(clock->slept(), 3s);
  EXPECT_LT(clock->slept(), 3s + 100ms);

  // The same situation with TUN gives a RetryLater with a delay instead of a plain text, so the
  // caller can tell that trying again makes sense.
  auto tun = ensure(true);
  ASSERT_FALSE(tun);
  EXPECT_EQ(tun.error(), (LinkError{LinkError::RetryLater{"Another process is preparing this mesh; waiting before trying again.", 5}}));
  EXPECT_EQ(launcher->launches(), 0u);
}

TEST_F(DaemonLinkTest, FailingProbeWithABusyLockIsWaitedForThenUnresponsive) {
  transport->set_answer([] { return DaemonProbe{DaemonProbe::Failed{ControlError::timed_out()}}; });
  EXPECT_EQ(text(ensure()), "A mesh daemon owns this instance but isn't responding correctly: timed out.");
  // Both halves of this test give the same text; what differs is the wait. With the lock free
  // nobody is starting up, so the failure is returned without a single sleep.
  EXPECT_EQ(clock->sleeps(), 0);  // not busy: no wait

  auto held = config::open_instance_lock(config_path, "alpha");
  ASSERT_EQ(::flock(held->get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(text(ensure()), "A mesh daemon owns this instance but isn't responding correctly: timed out.");
  // A held lock means a starter may still be at work, so the failing probe is given 3 s to recover
  // before the same error is returned.
  EXPECT_GE(clock->slept(), 3s);
}

TEST_F(DaemonLinkTest, RunningDaemonsThatDoNotFit) {
  StatusReply privileged;
  privileged.privileged = true;
  transport->set_answer([&] { return running_probe(privileged); });
  EXPECT_EQ(text(ensure()),
            "A legacy privileged daemon is running. Stop it with its matching administrator CLI before starting this "
            "mesh.");
  // Refusing must leave the daemon alone: the error tells the user to stop it, and no shutdown
  // request goes out.
  EXPECT_EQ(transport->shutdowns(), 0u);

  transport->set_answer([] { return running_probe(); });
  EXPECT_EQ(text(ensure(true)),
            "A daemon without routable overlay IPs is already running for this mesh. Stop it before enabling TUN.");
  StatusReply tun;
  tun.tun = true;
  transport->set_answer([&] { return running_probe(tun); });
  EXPECT_EQ(text(ensure(false)),
            "A daemon using routable overlay IPs (TUN) is already running for this mesh. Stop it before starting the "
            "non-TUN configuration.");
  transport->set_answer([] { return DaemonProbe{DaemonProbe::VersionMismatch{4}}; });
  EXPECT_EQ(text(ensure()),
            "A mesh daemon using control protocol v4 is already running. Stop it with its matching CLI, then try "
            "again.");
  EXPECT_EQ(launcher->launches(), 0u);
}

TEST_F(DaemonLinkTest, TunReadinessAndPreparationGateATunLaunch) {
  EXPECT_EQ(ensure(true, [] { return false; }), EnsureOutcome::NotLaunched);
  EXPECT_EQ(launcher->launches(), 0u);
  bool operation_open = false;
  // Sampled from inside the preparation, because the operation has to be open while it runs and is
  // finished again before the test could look.
  launcher->on_prepare = [&] { operation_open = link->daemon_busy(); };
  EXPECT_EQ(ensure(true, [] { return true; }), EnsureOutcome::Launched);
  EXPECT_TRUE(operation_open);
  EXPECT_EQ(launcher->tun_flags, std::vector<bool>{true});
  EXPECT_TRUE(link->daemon_child_tun());
  launcher->child(0)->kill_daemon_child();
  EXPECT_FALSE(link->daemon_busy());  // the operation was finished
}

TEST_F(DaemonLinkTest, ALaunchWhileQuittingStartsNothing) {
  gate->start_exit_preparation();
  EXPECT_EQ(text(ensure()), "Corvanta is preparing to quit.");
  EXPECT_EQ(launcher->launches(), 0u);
}

TEST_F(DaemonLinkTest, QuittingDuringTheLaunchReadsAsQuitting) {
  // The hook starts the quit after the launch was already let through, so this covers the later
  // check, where the previous test covers the first one.
  launcher->before_launch = [this] { gate->start_exit_preparation(); };
  EXPECT_EQ(text(ensure()), "Corvanta is preparing to quit.");
  EXPECT_EQ(launcher->launches(), 0u);
}

TEST_F(DaemonLinkTest, LegacyPrivilegedDaemonIsAskedToStopWhenNotRefused) {
  launcher->refuses_privileged = false;
  // The link is built again after the flag changes, because its stop code goes by its own
  // refuse_privileged_ and does not ask the launcher each time.
  link = new_daemon_link("alpha", config_path, launcher, transport, clock, gate);
  StatusReply privileged;
  privileged.privileged = true;
  std::atomic<bool> legacy_up = true;
  transport->set_answer([&] { return legacy_up ? running_probe(privileged) : not_running(); });
  // The request takes effect at once, so the next probe finds nothing and the new daemon can be
  // launched.
  transport->on_shutdown = [&] { legacy_up = false; };
  EXPECT_EQ(ensure(), EnsureOutcome::Launched);
  EXPECT_EQ(transport->shutdowns(), 1u);

  // One that ignores the request fails after the 10 s wait.
  legacy_up = true;
  transport->on_shutdown = nullptr;
  // The daemon launched above has to be gone, so that the legacy one is what the link deals with.
  launcher->child(0)->kill_daemon_child();
  Clock::Instant began = clock->now();
  EXPECT_EQ(text(ensure()), "A legacy root daemon for this mesh did not stop.");
  EXPECT_GE(clock->now() - began, 10s);
  // Still the one launch from before: a legacy daemon that stays up blocks a new start.
  EXPECT_EQ(launcher->launches(), 1u);
}

TEST_F(DaemonLinkTest, NotWantedAnyMoreIsCancelled) {
  auto result = link->ensure_daemon_running(false, {}, [] { return false; });
  EXPECT_EQ(result, std::unexpected(daemon_cancelled_error()));
  int calls = 0;
  // Says yes the first time and no the second, so the start is withdrawn midway. It must be
  // cancelled before a daemon is launched.
  result = link->ensure_daemon_running(false, {}, [&] { return ++calls < 2; });
  EXPECT_EQ(result, std::unexpected(daemon_cancelled_error()));
  EXPECT_EQ(launcher->launches(), 0u);
}

TEST_F(DaemonLinkTest, OwnedDaemonSilentForThirtySecondsIsRestarted) {
  ASSERT_EQ(ensure(), EnsureOutcome::Launched);
  // With the 500 ms of the launch check the daemon is 30.5 s old and has not answered once.
  clock->advance(30s);
  // Nothing listens on its socket: the stop ends it at once.
  EXPECT_EQ(ensure(), EnsureOutcome::Launched);
  EXPECT_EQ(transport->shutdowns(), 0u);
  EXPECT_EQ(launcher->launches(), 2u);
  EXPECT_TRUE(launcher->child(0)->killed_at());
  EXPECT_EQ(link->current_daemon_child(), launcher->child(1));
  // The restart goes through one stop, which raises the generation from 0 to 1; the launches
  // themselves do not move it.
  EXPECT_EQ(link->current_generation(), 1u);
}

TEST_F(DaemonLinkTest, OwnedDaemonThatHangsIsRestartedWithItsOwnTunSetting) {
  ASSERT_EQ(ensure(true), EnsureOutcome::Launched);
  // The first daemon fails its probes instead of being absent, which means a hang and not a slow
  // start. As soon as it is killed the answer turns to not running, so the stop can complete.
  transport->set_answer([this] {
    auto child = launcher->child(launcher->launches() - 1);
    return child->is_running() && launcher->launches() == 1
               ? DaemonProbe{DaemonProbe::Failed{ControlError::timed_out()}}
               : not_running();
  });
  EXPECT_EQ(ensure(false), EnsureOutcome::Launched);
  // The caller asked for no TUN, yet the relaunch repeats the setting the hung daemon was started
  // with.
  EXPECT_EQ(launcher->tun_flags, (std::vector<bool>{true, true}));
}

TEST_F(DaemonLinkTest, OwnedDaemonExitReportsHowItEndedOnlyOutsideLaunchAndStop) {
  launcher->script = {{1s, "bye\n"}};
  ASSERT_EQ(ensure(), EnsureOutcome::Launched);
  // The launch check took the first 500 ms of the daemon's 1 s, so this brings it exactly to its
  // end.
  clock->advance(500ms);
  // No daemon has launch id 99, so the report is ignored and the child stays held for the real one
  // below.
  EXPECT_EQ(link->on_daemon_child_exit(99), std::nullopt);
  EXPECT_EQ(link->on_daemon_child_exit(1), (DaemonExit{DaemonEnd{false, 1}, "bye"}));
  EXPECT_FALSE(link_holds_child(*link));
  EXPECT_TRUE(link->daemon_link_active());
  // The first report dropped the child, so a repeated one gives nothing.
  EXPECT_EQ(link->on_daemon_child_exit(1), std::nullopt);
  // Its age is the life it had: time passing since its exit adds nothing.
  EXPECT_EQ(link->exited_daemon_age(), 1s);
  clock->advance(40s);
  EXPECT_EQ(link->exited_daemon_age(), 1s);
}

TEST_F(DaemonLinkTest, ExitDuringTheLaunchCheckIsLeftToTheCheck) {
  // A blocking clock parks the sleeping thread until another thread advances it. Waiting for the
  // first sleep therefore holds the starter inside its launch check.
  clock->set_blocking(true);
  Expected<EnsureOutcome, DaemonLinkError> result;
  std::thread starter([&] { result = ensure(); });
  while (clock->sleeps() == 0) std::this_thread::yield();
  // The check is about to look at the child itself. Reporting the exit here as well would tell of
  // it twice.
  EXPECT_EQ(link->on_daemon_child_exit(1), std::nullopt);
  EXPECT_TRUE(link_holds_child(*link));
  clock->advance(500ms);
  starter.join();
  EXPECT_EQ(result, EnsureOutcome::Launched);
}

TEST_F(DaemonLinkTest, AbortDuringTheLaunchCheckKillsTheNewDaemon) {
  clock->set_blocking(true);
  Expected<EnsureOutcome, DaemonLinkError> result;
  std::thread starter([&] { result = ensure(); });
  while (clock->sleeps() == 0) std::this_thread::yield();
  // The launch id is still set during the check, so the abort takes the child and kills it. The
  // raised generation is what makes the starter return a cancellation once it wakes.
  link->abort_daemon_start();
  EXPECT_TRUE(launcher->child(0)->killed_at());
  EXPECT_FALSE(link_holds_child(*link));
  clock->advance(500ms);
  starter.join();
  EXPECT_EQ(result, std::unexpected(daemon_cancelled_error()));
}

TEST_F(DaemonLinkTest, StopDuringTheLaunchCheckCancelsTheLaunchAndTakesTheChild) {
  clock->set_blocking(true);
  daemon_answers_while_owned_runs();
  // The daemon obeys the request, so the stop ends by the regular way and not by a kill.
  transport->on_shutdown = [this] { launcher->child(0)->kill_daemon_child(); };
  Expected<EnsureOutcome, DaemonLinkError> started;
  std::thread starter([&] { started = ensure(); });
  while (clock->sleeps() == 0) std::this_thread::yield();
  Expected<void, DaemonLinkError> stopped;
  // The shutdown goes out while the starter is still parked in its sleep, so the stop does not
  // wait for the launch check to end.
  std::thread stopper([&] { stopped = link->stop_daemon(); });
  while (transport->shutdowns() == 0) std::this_thread::yield();
  // Lets the starter's sleep and the pauses of the stop finish without anyone advancing the clock.
  clock->set_blocking(false);
  starter.join();
  stopper.join();
  EXPECT_EQ(started, std::unexpected(daemon_cancelled_error()));
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(link_holds_child(*link));
  EXPECT_EQ(link->current_generation(), 1u);
}

TEST_F(DaemonLinkTest, StoppingWhenNothingAnswersSucceedsAtOnce) {
  EXPECT_TRUE(link->stop_daemon());
  // The request is sent although the probe found nothing, since that case returns early just for
  // an owned daemon that is still running. The first probe of the wait then ends the stop, hence
  // no sleep.
  EXPECT_EQ(transport->shutdowns(), 1u);
  EXPECT_EQ(clock->sleeps(), 0);
  EXPECT_EQ(link->current_generation(), 1u);
  EXPECT_FALSE(link->daemon_link_active());
}

// A Stop while the daemon this application started is still coming up (its
// control socket not open yet) cannot ask it to shut down: it is ended at
// once instead of after the ten seconds a shutdown is given.
TEST_F(DaemonLinkTest, OwnedDaemonNotListeningYetIsEndedAtOnce) {
  ASSERT_EQ(ensure(), EnsureOutcome::Launched);
  Clock::Instant began = clock->now();
  EXPECT_TRUE(link->stop_daemon());
  auto killed = launcher->child(0)->killed_at();
  ASSERT_TRUE(killed);
  // The manual clock stands still unless something sleeps or advances it, so equal times prove
  // that no wait came before the kill.
  EXPECT_EQ(*killed, began);
  EXPECT_LT(clock->now() - began, 1s);
  EXPECT_EQ(transport->shutdowns(), 0u);
  EXPECT_FALSE(link_holds_child(*link));
}

TEST_F(DaemonLinkTest, OwnedDaemonIgnoringShutdownIsKilledWithinTheBound) {
  ASSERT_EQ(ensure(), EnsureOutcome::Launched);
  daemon_answers_while_owned_runs();
  Clock::Instant began = clock->now();
  EXPECT_TRUE(link->stop_daemon());
  auto killed = launcher->child(0)->killed_at();
  ASSERT_TRUE(killed);
  // The kill follows the full 10 s given to a shutdown, plus at most one pause of 100 ms. Until
  // then the owned daemon is running, so the wait loop does not even probe.
  EXPECT_GE(*killed - began, 10s);
  EXPECT_LE(*killed - began, 10s + 100ms);
  EXPECT_FALSE(link_holds_child(*link));
  EXPECT_TRUE(link->daemon_link_active());
  EXPECT_FALSE(link->daemon_busy());
}

TEST_F(DaemonLinkTest, OwnedDaemonWhoseSocketOutlivesTheKillIsStillStopping) {
  ASSERT_EQ(ensure(), EnsureOutcome::Launched);
  // Answers even after the process was killed, as a lingering socket would, so neither wait can
  // succeed: 10 s after the request and 5 s after the kill.
  transport->set_answer([] { return running_probe(); });
  Clock::Instant began = clock->now();
  EXPECT_EQ(link->stop_daemon(), std::unexpected(LinkError{LinkError::PreviousStillStopping{}}));
  EXPECT_LE(clock->now() - began, 15s + 100ms);
  EXPECT_TRUE(launcher->child(0)->killed_at());
  // The failed stop no longer shields that daemon's exit from being reported.
  EXPECT_EQ(link->on_daemon_child_exit(1), (DaemonExit{DaemonEnd{true, 9}, ""}));
}

TEST_F(DaemonLinkTest, AdoptedDaemonIgnoringShutdownIsNotOwned) {
  transport->set_answer([] { return running_probe(); });
  ASSERT_EQ(ensure(), EnsureOutcome::Attached);
  auto stopped = link->stop_daemon();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(daemon_launch_error_text(stopped.error()),
            "The mesh daemon was not started by Corvanta and could not be ended: " + kAdoptedRefusal);
  // An adopted daemon gets the same request and wait as an owned one. What differs is the end: the
  // launcher is asked to stop it, and its refusal becomes the detail of the error.
  EXPECT_EQ(transport->shutdowns(), 1u);
}

TEST_F(DaemonLinkTest, StopRefusesPrivilegedAndForeignProtocolDaemons) {
  StatusReply privileged;
  privileged.privileged = true;
  transport->set_answer([&] { return running_probe(privileged); });
  EXPECT_EQ(link->stop_daemon(), std::unexpected(LinkError{LinkError::LegacyPrivileged{}}));
  transport->set_answer([] { return DaemonProbe{DaemonProbe::VersionMismatch{7}}; });
  EXPECT_EQ(link->stop_daemon(), std::unexpected(LinkError{LinkError::ProtocolMismatch{7}}));
  EXPECT_EQ(transport->shutdowns(), 0u);
  // Each refused stop has raised the generation before it probed, so two refusals give 2.
  EXPECT_EQ(link->current_generation(), 2u);
}

TEST_F(DaemonLinkTest, StopWithAPassedDeadlineSendsNothing) {
  // A deadline equal to now counts as passed, and the stop gives up before its first probe.
  auto result = link->stop_daemon_inner(0, clock->now());
  EXPECT_EQ(result, std::unexpected(LinkError{LinkError::PreviousStillStopping{}}));
  EXPECT_EQ(transport->shutdowns(), 0u);
  EXPECT_TRUE(transport->probe_budgets.empty());
  // The failed stop above had already moved the generation to 1, so the same number is stale now.
  EXPECT_EQ(link->stop_daemon_inner(0, std::nullopt), std::unexpected(daemon_cancelled_error()));
}

TEST_F(DaemonLinkTest, StopWaitsForARunningTunStartWhichIsCancelled) {
  // Guards both flags. The one condition variable serves both directions: the starter tells that
  // it is in the preparation, and the test tells it to go on.
  std::mutex gate_mutex;
  std::condition_variable released_cv;
  bool in_prepare = false, released = false;
  launcher->on_prepare = [&] {
    std::unique_lock lock(gate_mutex);
    in_prepare = true;
    released_cv.notify_all();
    released_cv.wait(lock, [&] { return released; });
  };
  Expected<EnsureOutcome, DaemonLinkError> started;
  std::thread starter([&] { started = ensure(true); });
  {
    std::unique_lock lock(gate_mutex);
    released_cv.wait(lock, [&] { return in_prepare; });
  }
  Expected<void, DaemonLinkError> stopped;
  std::thread stopper([&] { stopped = link->stop_daemon(); });
  while (link->current_generation() == 0) std::this_thread::yield();
  // The raised generation shows that the stop is under way. The link's clock does not move here,
  // so the 5 s it allows the operation cannot run out while the preparation is held.
  EXPECT_EQ(transport->shutdowns(), 0u);  // waits for the start first
  {
    std::lock_guard lock(gate_mutex);
    released = true;
  }
  released_cv.notify_all();
  starter.join();
  stopper.join();
  EXPECT_EQ(started, std::unexpected(daemon_cancelled_error()));
  EXPECT_TRUE(stopped);
  // The preparation finished normally, but the cancellation is noticed before anything is
  // launched.
  EXPECT_EQ(launcher->launches(), 0u);
}

TEST_F(DaemonLinkTest, StopGivesUpOnAStartThatDoesNotFinish) {
  // Nobody finishes this operation until the end of the test, so the stop has to run into its
  // bound.
  auto operation = link->open_daemon_operation(0);
  ASSERT_TRUE(operation);
  Expected<void, DaemonLinkError> stopped;
  std::atomic<bool> finished = false;
  std::thread stopper([&] {
    stopped = link->stop_daemon();
    finished = true;
  });
  // Reading the clock after the thread has started is fine, since nothing but the loop below moves
  // it.
  Clock::Instant began = clock->now();
  while (!finished) {
    clock->advance(100ms);
    // The stop waits on a condition variable in real time and looks at the manual clock again
    // every 20 ms. The short real sleep gives it the chance to do so.
    std::this_thread::sleep_for(1ms);
  }
  stopper.join();
  EXPECT_GE(clock->now() - began, 5s);
  EXPECT_EQ(stopped, std::unexpected(LinkError{LinkError::PreviousStillStopping{}}));
  link->finish_daemon_operation(*operation);
  EXPECT_TRUE((*operation)->done());
}

TEST_F(DaemonLinkTest, OnlyOneOperationAtATime) {
  auto first = link->open_daemon_operation(0);
  ASSERT_TRUE(first);
  // The generation is right; it is refused because the first operation is still open.
  EXPECT_EQ(link->open_daemon_operation(0), std::unexpected(daemon_cancelled_error()));
  EXPECT_EQ(link->run_daemon_operation([] { return true; }), std::unexpected(daemon_cancelled_error()));
  link->finish_daemon_operation(*first);
  EXPECT_TRUE(link->run_daemon_operation([] { return true; }));
  // No operation is open any more, so here the wrong generation alone is the reason: the link is
  // still at 0.
  EXPECT_EQ(link->open_daemon_operation(7), std::unexpected(daemon_cancelled_error()));
}

TEST_F(DaemonLinkTest, CancellingTheLinkKillsAndRetiresTheOwnedDaemon) {
  ASSERT_EQ(ensure(), EnsureOutcome::Launched);
  auto operation = link->open_daemon_operation(0);
  link->cancel_daemon_link();
  EXPECT_TRUE((*operation)->cancelled());
  EXPECT_TRUE(launcher->child(0)->killed_at());
  EXPECT_FALSE(link_holds_child(*link));
  EXPECT_TRUE(link->daemon_link_active());
  EXPECT_EQ(link->current_generation(), 1u);
  // Cancelling marks the operation but does not close it; whoever opened it still has to finish
  // it.
  link->finish_daemon_operation(*operation);
}

TEST_F(DaemonLinkTest, QuitTimeStopRequestOnlyForARunningOwnedDaemon) {
  // Nothing is owned yet, so there is no daemon to ask. The next two refusals are a passed
  // deadline and a daemon that has already exited.
  EXPECT_FALSE(link->request_owned_daemon_stop(clock->now() + 1s));
  launcher->script = {{1s, ""}};
  ASSERT_EQ(ensure(), EnsureOutcome::Launched);
  EXPECT_FALSE(link->request_owned_daemon_stop(clock->now()));
  // 500 ms of the launch check and this second make 1.5 s, more than the scripted life of 1 s.
  clock->advance(1s);  // it exited
  EXPECT_FALSE(link->request_owned_daemon_stop(clock->now() + 1s));
  EXPECT_EQ(transport->shutdowns(), 0u);

  launcher->script = {};
  ASSERT_EQ(ensure(), EnsureOutcome::Launched);
  EXPECT_TRUE(link->request_owned_daemon_stop(clock->now() + 2s));
  EXPECT_EQ(transport->shutdowns(), 1u);
  // The deadline leaves 2 s, but one step at quit gets at most 500 ms.
  EXPECT_EQ(transport->probe_budgets.back(), 500ms);
  // Its exit is now expected, not reported.
  EXPECT_EQ(link->on_daemon_child_exit(2), std::nullopt);
}

TEST_F(DaemonLinkTest, AdoptingIsRefusedByThisLauncher) {
  EXPECT_EQ(link->adopt_daemon(false),
            std::unexpected(LinkError{LinkError::Text{"taking over a daemon is supported only on Windows"}}));
}

struct LinkEntry {
  uint64_t generation = 0;
  std::atomic<bool> running{true};
  std::shared_ptr<int> daemon;
};

TEST(RestampEntries, GivesEveryEntryANewGenerationAndCollectsHandles) {
  // The atomic member makes an entry neither copyable nor movable, so the vector is created at its
  // full size and not filled by push_back.
  std::vector<LinkEntry> entries(3);
  entries[0].daemon = std::make_shared<int>(1);
  entries[2].daemon = std::make_shared<int>(3);
  uint64_t counter = 10;
  // The stamp has to refer to the entry's own fields, because the checks below look for the
  // changes in the entries themselves.
  auto stamp = [](LinkEntry& e) { return EntryStamp<int>{e.generation, e.running, e.daemon}; };
  auto handles = restamp_entries(entries, counter, stamp);
  // Three entries take 11, 12 and 13. The middle one has no daemon but still uses up a number.
  EXPECT_EQ(counter, 13u);
  EXPECT_EQ(entries[0].generation, 11u);
  EXPECT_EQ(entries[2].generation, 13u);
  for (auto& e : entries) EXPECT_FALSE(e.running.load());
  // The entry without a daemon adds no empty handle, and the others keep their order.
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(*handles[0], 1);
  EXPECT_EQ(*handles[1], 3);

  std::vector<LinkEntry> none;
  EXPECT_TRUE(restamp_entries(none, counter, stamp).empty());
  // With no entries the counter must stay where it was.
  EXPECT_EQ(counter, 13u);
}

}  // namespace
}  // namespace corvanta::app
