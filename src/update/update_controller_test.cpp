// The controller, its workers and the service's schedule over a platform
// whose operations can be held, so cancels, new checks and answers land
// between a worker's start and its result.

#include "src/update/update_controller.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "src/update/update_service.hpp"

namespace corvanta::update {
namespace {

using namespace update_view;

// Names the four platform operations a test can hold. FakePlatform and FakeCheckJob pass their
// point before they read their result, so a test can change that result while the worker is still
// parked there.
enum class Point { Check, Download, Apply, SetAutomatic };

class FakePlatform final : public UpdatePlatform {
 public:
  // Everything the tests set or read goes through this lock.
  std::mutex mutex;
  // Serves both directions: pass() announces that a worker has arrived, release() that it may go
  // on. Both kinds of waiter share it, hence notify_all and a predicate on every wait.
  std::condition_variable changed;
  bool automatic = true;
  bool saved = true;
  // The record a first launch leaves behind, with no check made yet. Tests of the very first
  // launch replace it with a default ScheduleRecord.
  ScheduleRecord schedule{1, true, std::nullopt};
  bool schedule_writable = true;
  int schedule_writes = 0;
  CheckOutcome outcome{CheckOutcome::Kind::UpToDate};
  bool check_throws = false;
  bool issue_jobs = true;
  int checks_begun = 0;
  int cancels = 0;
  bool installable = true;
  Expected<void, std::string> download_result;
  Expected<void, std::string> apply_result;
  Expected<void, std::string> set_result;
  std::set<Point> held;
  // Points some thread has entered and not yet left. It is a set and not a count, so two workers
  // at the same point look like one, and the first to leave removes the entry for both.
  std::set<Point> waiting;

  void hold(Point point) {
    std::lock_guard lock(mutex);
    held.insert(point);
  }
  void release(Point point) {
    std::lock_guard lock(mutex);
    held.erase(point);
    changed.notify_all();
  }
  // Call hold() before the worker starts. Otherwise the worker can run through the point before
  // the test looks, and this waits out its 20 seconds. The assertion ends this helper and marks
  // the test failed, but the calling test carries on.
  void wait_until_held(Point point) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return waiting.contains(point); }));
  }

  // Waits here while the point is held.
  void pass(Point point) {
    // The wait gives the mutex up while the worker is parked, so the test can still use locked()
    // and release() in the meantime.
    std::unique_lock lock(mutex);
    waiting.insert(point);
    changed.notify_all();
    changed.wait(lock, [&] { return !held.contains(point); });
    waiting.erase(point);
  }

  // Runs f under the mutex and hands its result back by value, so nothing refers to guarded data
  // after the unlock. The mutex is not recursive: f must not call locked(), hold(), release() or
  // pass().
  template <typename F>
  auto locked(F f) {
    std::lock_guard lock(mutex);
    return f();
  }

  bool automatic_checks_enabled() override { return locked([&] { return automatic; }); }
  Expected<void, std::string> set_automatic_checks(bool enabled) override {
    pass(Point::SetAutomatic);
    return locked([&] {
      // Only a successful save changes the preference, and it also marks it as saved. With an
      // error in set_result both flags keep their values, as after a failed write.
      if (set_result) automatic = enabled, saved = true;
      return set_result;
    });
  }
  bool preferences_saved() override { return locked([&] { return saved; }); }
  ScheduleRecord read_schedule() override { return locked([&] { return schedule; }); }
  Expected<void, std::string> write_schedule(const ScheduleRecord& record) override {
    return locked([&]() -> Expected<void, std::string> {
      // A refused write leaves the stored record and the counter alone, so schedule_writes counts
      // successful writes and a test can read 0 as "nothing was recorded".
      if (!schedule_writable) return std::unexpected("Permission denied (os error 13)");
      ++schedule_writes;
      schedule = record;
      return {};
    });
  }
  // Defined below FakeCheckJob, because creating the job needs its complete type.
  std::unique_ptr<CheckJob> begin_check(bool) override;
  void cancel_update() override {
    locked([&] { return ++cancels; });
  }
  std::string installed_version_text() override { return "0.3.4"; }
  bool installation_supported() override { return locked([&] { return installable; }); }
  Expected<void, std::string> download_update(const UpdateProgress& progress) override {
    // Progress is reported before the hold, so once wait_until_held(Point::Download) returns, the
    // view already shows 10 of 100.
    progress(10, 100);
    pass(Point::Download);
    return locked([&] { return download_result; });
  }
  Expected<void, std::string> apply_update() override {
    pass(Point::Apply);
    return locked([&] { return apply_result; });
  }

};

// The job a check worker runs. It keeps a plain reference to the platform, so the platform must
// outlive it; the fixture's shared pointer sees to that as long as a test waits for its workers.
class FakeCheckJob final : public CheckJob {
 public:
  explicit FakeCheckJob(FakePlatform& platform) : platform_(platform) {}
  CheckOutcome run() override {
    platform_.pass(Point::Check);
    return platform_.locked([&] {
      // Thrown with the mutex held; unwinding through locked() frees it, so the platform stays
      // usable for the next case.
      if (platform_.check_throws) throw std::runtime_error("feed parser broke");
      return platform_.outcome;
    });
  }

 private:
  FakePlatform& platform_;
};

std::unique_ptr<CheckJob> FakePlatform::begin_check(bool) {
  return locked([&]() -> std::unique_ptr<CheckJob> {
    // A refused job is not counted, so checks_begun is the number of jobs handed out, whether or
    // not they have run yet.
    if (!issue_jobs) return nullptr;
    ++checks_begun;
    return std::make_unique<FakeCheckJob>(*this);
  });
}

// A release newer than the installed 0.3.4. When it is applied, the view becomes Available with
// "0.3.5", "0.3.4", "Fixes." and true, the last value following the platform's installable flag.
CheckOutcome available() { return {CheckOutcome::Kind::Available, "Fixes.", Version{0, 3, 5}}; }

// Time is handed to the controller as a number, so the schedule tests do not depend on the wall
// clock.
constexpr uint64_t kNow = 1'700'000'000;

class UpdateControllerTest : public ::testing::Test {
 protected:
  // Workers hold the controller until they end: one owner left means every
  // worker has finished.
  void wait_for_workers() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // This works only if the test itself holds no second shared pointer to the controller; an
    // extra copy keeps the count above one until the deadline, and the assertion below then fails.
    while (controller.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(controller.use_count(), 1);
  }

  UpdateViewState view() { return controller->update_view_snapshot(); }

  // Copies the whole state before the lock is released. It takes lock() and not read(), so calling
  // it also tells a change listener.
  UpdateControllerState state() { return *controller->lock(); }

  // Makes a user's check in its two steps: the request reserves a generation, then the spawn
  // starts a worker for it. Tests that need something to happen between the two steps call them
  // separately.
  void user_check() {
    auto request = controller->request_update_check(false, kNow, false, 0);
    ASSERT_TRUE(request);
    ASSERT_TRUE(controller->spawn_update_worker(*request));
  }

  // Places a view directly, leaving generation and job kind as they are. The temporary lock ends
  // with the statement, so the controller can be called right after it.
  void set_view(UpdateViewState v) { controller->lock()->view = std::move(v); }

  // Declared before the controller, which is built from it; members are initialised in declaration
  // order.
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  std::shared_ptr<UpdateController> controller = update_controller_new(platform);
};

TEST_F(UpdateControllerTest, AControllerWithoutPlatformStartsNothing) {
  auto bare = update_controller_new(nullptr);
  EXPECT_FALSE(bare->request_update_check(false, kNow, false, 0));
  // Generation 0 is the current one of a new controller, so the refusal cannot come from a stale
  // request. The views set below serve the same end: each would allow its action if there were a
  // platform.
  EXPECT_FALSE(bare->spawn_update_worker({0, kNow, false}));
  bare->lock()->view = Available{"0.3.5", "0.3.4", "", true};
  EXPECT_FALSE(bare->start_download());
  bare->lock()->view = ReadyToInstall{"0.3.5"};
  EXPECT_FALSE(bare->start_install());
  EXPECT_EQ(bare->prepare_automatic_checks_answer(true, kNow).error(), "No signed update feed is configured.");
  EXPECT_EQ(bare->apply_automatic_checks_answer({}).error(), "No signed update feed is configured.");
  EXPECT_EQ(bare->next_check_delay(kNow), std::nullopt);
  bare->lock()->view = Idle{};
  bare->on_update_launch(kNow);
  EXPECT_EQ(bare->update_view_snapshot(), UpdateViewState{Idle{}});
}

// The window refreshes when told, not on a timer: every change, also a
// worker's, tells the listener with the state readable; reading tells nobody.
TEST_F(UpdateControllerTest, ChangesTellTheListenerAndReadsDoNot) {
  std::mutex seen_mutex;
  std::vector<UpdateViewState> seen;
  controller->set_change_listener([&] {
    // Taking a snapshot here needs the state lock, so the test would hang if the listener were
    // called with that lock still held. The listener also runs on worker threads, which is why
    // seen has its own mutex.
    UpdateViewState now = controller->update_view_snapshot();
    std::lock_guard lock(seen_mutex);
    seen.push_back(std::move(now));
  });
  EXPECT_EQ(view(), UpdateViewState{Idle{}});
  EXPECT_FALSE(controller->take_relaunch_request());
  (void)controller->read()->present_requests;
  EXPECT_TRUE(seen.empty()) << "reads and an empty relaunch request tell nobody";

  user_check();
  wait_for_workers();
  {
    std::lock_guard lock(seen_mutex);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), UpdateViewState{UpToDate{"0.3.4"}}) << "the worker's result was told";
  }
  // The listener refers to locals of this test while the controller lives on in the fixture, so it
  // is removed before they go. A null function takes it away, and the change below then reaches
  // nobody.
  controller->set_change_listener(nullptr);
  const size_t told = seen.size();
  set_view(Idle{});
  EXPECT_EQ(seen.size(), told);
}

TEST_F(UpdateControllerTest, ASecondUserCheckOnlyPresentsTheWindowAgain) {
  platform->hold(Point::Check);
  user_check();
  EXPECT_EQ(view(), UpdateViewState{Checking{}});
  EXPECT_FALSE(controller->request_update_check(false, kNow + 1, false, 0));
  EXPECT_EQ(state().present_requests, 1u);
  // The refused request leaves the generation at 1, so the running check stays current. Its result
  // still shows, and the recorded time is kNow, not the kNow + 1 of the second request.
  EXPECT_EQ(state().generation, 1u);
  platform->release(Point::Check);
  wait_for_workers();
  EXPECT_EQ(view(), UpdateViewState{UpToDate{"0.3.4"}});
  EXPECT_EQ(platform->schedule.last_check, kNow);
}

// Sets view, job kind and pending answer directly and asks once per row. A pending answer stops an
// automatic check but not a user's, while a running automatic check stops a user's request too.
TEST_F(UpdateControllerTest, RequestsFollowTheStateTable) {
  struct Case {
    const char* name;
    UpdateViewState view;
    UpdateJobKind kind;
    bool pending;
    bool automatic;
    bool granted;
  } cases[] = {
      {"user from idle", Idle{}, UpdateJobKind::None, false, false, true},
      {"user while automatic runs", Idle{}, UpdateJobKind::Automatic, false, false, false},
      {"user while an answer is saved", Idle{}, UpdateJobKind::None, true, false, true},
      {"automatic from idle", Idle{}, UpdateJobKind::None, false, true, true},
      {"automatic while an answer is saved", Idle{}, UpdateJobKind::None, true, true, false},
      {"automatic over a shown result", UpToDate{"0.3.4"}, UpdateJobKind::None, false, true, false},
      {"automatic while a download runs", Idle{}, UpdateJobKind::User, false, true, false},
  };
  for (const auto& c : cases) {
    auto fresh = update_controller_new(platform);
    {
      // The inner block frees the state lock before the request, which takes the same lock itself.
      // A new controller per row starts at generation 0, so a granted request carries 1.
      auto s = fresh->lock();
      s->view = c.view;
      s->job_kind = c.kind;
      s->answer_pending = c.pending;
    }
    auto request = fresh->request_update_check(c.automatic, kNow, false, 0);
    EXPECT_EQ(request.has_value(), c.granted) << c.name;
    if (request) {
      EXPECT_EQ(*request, (CheckRequest{1, kNow, c.automatic})) << c.name;
    }
  }
  // A token from before the latest answer grants nothing.
  controller->lock()->answer_token = 2;
  // The newest token is 2, so 1 is refused. The refusal changes nothing that matters to the next
  // line, where the same request with token 2 is granted.
  EXPECT_FALSE(controller->request_update_check(true, kNow, true, 1));
  EXPECT_TRUE(controller->request_update_check(true, kNow, true, 2));
}

TEST_F(UpdateControllerTest, DismissAndCancelFollowTheShownState) {
  struct Case {
    const char* name;
    UpdateViewState view;
    UpdateJobKind kind;
    // Index of the view variant the window had on screen. Checking is 2, so in the last row a
    // click meant for view 3 no longer matches, and the check that has started since keeps
    // running.
    size_t shown;
    bool cancelled;
    UpdateViewState after;
  } cases[] = {
      {"question", AskAutomaticChecks{}, UpdateJobKind::None, 1, false, Idle{}},
      {"check", Checking{}, UpdateJobKind::User, 2, true, Idle{}},
      {"download", Downloading{1, 2}, UpdateJobKind::User, 5, true, Idle{}},
      {"result", Available{"0.3.5", "0.3.4", "", true}, UpdateJobKind::None, 4, false, Idle{}},
      {"failure", Failed{"x"}, UpdateJobKind::None, 8, false, Idle{}},
      {"installing stays", Installing{}, UpdateJobKind::None, 7, false, Installing{}},
      {"another state was shown", Checking{}, UpdateJobKind::User, 3, false, Checking{}},
  };
  for (const auto& c : cases) {
    auto fresh = update_controller_new(platform);
    {
      auto s = fresh->lock();
      s->view = c.view;
      s->job_kind = c.kind;
    }
    EXPECT_EQ(fresh->dismiss_update_state(c.shown), c.cancelled) << c.name;
    EXPECT_EQ(fresh->update_view_snapshot(), c.after) << c.name;
    // Only ending a running job advances the generation, which makes that job's late result stale.
    // Dismissing a question, a result or a failure leaves it at 0.
    EXPECT_EQ(fresh->lock()->generation, c.cancelled ? 1u : 0u) << c.name;
  }
}

TEST_F(UpdateControllerTest, ACancelledCheckIsDroppedAndANewOneShows) {
  platform->hold(Point::Check);
  user_check();
  platform->wait_until_held(Point::Check);
  EXPECT_TRUE(controller->cancel_update_job());
  EXPECT_EQ(view(), UpdateViewState{Idle{}});
  // Changed after the cancel while the worker is parked: if the late result were applied, the view
  // would show Available instead of staying Idle.
  platform->locked([&] { return platform->outcome = available(); });
  platform->release(Point::Check);
  wait_for_workers();
  EXPECT_EQ(view(), UpdateViewState{Idle{}});
  EXPECT_EQ(platform->schedule_writes, 0);
  EXPECT_FALSE(controller->cancel_update_job());

  user_check();
  wait_for_workers();
  EXPECT_EQ(view(), (UpdateViewState{Available{"0.3.5", "0.3.4", "Fixes.", true}}));
}

TEST_F(UpdateControllerTest, UserCheckFailuresShowTheirTextAndLogTheDetail) {
  CheckOutcome rejected{CheckOutcome::Kind::Rejected};
  rejected.error = UpdateError(UpdateError::Kind::Signature);
  struct Case {
    CheckOutcome outcome;
    bool throws;
    std::string_view message;
    // Looked for as a part of the captured text, because the thrown case fixes just the
    // exception's message. The user sees a constant text; the detail goes to stderr.
    std::string log;
  } cases[] = {
      {{CheckOutcome::Kind::NoResult}, false, kFeedRetrievalFailed, "Update check: no result from the feed\n"},
      {rejected, false, kFeedParseFailed, "Update check rejected: Signature\n"},
      {{}, true, kUpdaterFailed, "feed parser broke"},
  };
  for (const auto& c : cases) {
    platform->locked([&] {
      platform->outcome = c.outcome;
      return platform->check_throws = c.throws;
    });
    set_view(Idle{});
    ::testing::internal::CaptureStderr();
    user_check();
    // The worker writes to stderr, so it has to end before the captured text is read. The cases
    // share one controller, so a job kind left set by the exception would also block the next
    // case.
    wait_for_workers();
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(view(), UpdateViewState{Failed{std::string(c.message)}});
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_EQ(state().job_kind, UpdateJobKind::None);
  }
}

TEST_F(UpdateControllerTest, AutomaticChecksShowOnlyAReleaseTheIdleViewCanTake) {
  struct Case {
    const char* name;
    UpdateViewState before;
    CheckOutcome outcome;
    UpdateViewState after;
    bool recorded;
  } cases[] = {
      {"found while idle", Idle{}, available(), Available{"0.3.5", "0.3.4", "Fixes.", true}, true},
      {"found over a shown result", UpToDate{"0.3.4"}, available(), UpToDate{"0.3.4"}, false},
      {"nothing new", Idle{}, {CheckOutcome::Kind::Quiet}, Idle{}, true},
      {"lost its ticket", Idle{}, {CheckOutcome::Kind::Stale}, Idle{}, false},
  };
  for (const auto& c : cases) {
    auto fresh = update_controller_new(platform);
    platform->locked([&] {
      // Cleared for each case, so a value afterwards can only come from this case's check. An
      // available release that could not be shown is not recorded, which keeps it from putting off
      // the next automatic check.
      platform->schedule.last_check.reset();
      return platform->outcome = c.outcome;
    });
    auto request = fresh->request_update_check(true, kNow, false, 0);
    ASSERT_TRUE(request) << c.name;
    fresh->lock()->view = c.before;  // the user opened a result meanwhile
    // Makes this controller the fixture's own, so view(), state() and wait_for_workers() look at
    // it. The local pointer is then reset, or the owner count would not come down to one.
    controller = fresh;
    ASSERT_TRUE(fresh->spawn_update_worker(*request)) << c.name;
    fresh.reset();
    wait_for_workers();
    EXPECT_EQ(view(), c.after) << c.name;
    EXPECT_EQ(platform->schedule.last_check.has_value(), c.recorded) << c.name;
    EXPECT_EQ(state().job_kind, UpdateJobKind::None) << c.name;
  }
}

TEST_F(UpdateControllerTest, DownloadAndInstallReachRelaunch) {
  set_view(Available{"0.3.5", "0.3.4", "", true});
  platform->hold(Point::Download);
  ASSERT_TRUE(controller->start_download());
  EXPECT_FALSE(controller->start_download());
  platform->wait_until_held(Point::Download);
  EXPECT_EQ(view(), (UpdateViewState{Downloading{10, 100}}));
  platform->release(Point::Download);
  wait_for_workers();
  EXPECT_EQ(view(), UpdateViewState{ReadyToInstall{"0.3.5"}});

  platform->hold(Point::Apply);
  ASSERT_TRUE(controller->start_install());
  // 7 is the index of Installing, so the shown view does match; the refusal is there because an
  // installation that has begun can be neither dismissed nor cancelled.
  EXPECT_FALSE(controller->dismiss_update_state(7));
  EXPECT_FALSE(controller->cancel_update_job());
  EXPECT_EQ(view(), UpdateViewState{Installing{}});
  platform->release(Point::Apply);
  wait_for_workers();
  EXPECT_EQ(view(), UpdateViewState{Idle{}});
  EXPECT_TRUE(state().relaunch_requested);
}

TEST_F(UpdateControllerTest, OnlyAnInstallableReleaseCanBeDownloaded) {
  set_view(Available{"0.3.5", "0.3.4", "", false});
  EXPECT_FALSE(controller->start_download());
  set_view(Idle{});
  EXPECT_FALSE(controller->start_install());
}

TEST_F(UpdateControllerTest, FailedDownloadsAndInstallationsShowTheirTexts) {
  platform->locked([&] {
    platform->download_result = std::unexpected("update cancelled");
    return platform->apply_result = std::unexpected("Deb package manager unavailable (PackageKit): gone");
  });
  set_view(Available{"0.3.5", "0.3.4", "", true});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(controller->start_download());
  wait_for_workers();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Update download failed: update cancelled\n");
  EXPECT_EQ(view(), UpdateViewState{Failed{std::string(kDownloadFailed)}});

  set_view(ReadyToInstall{"0.3.5"});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(controller->start_install());
  wait_for_workers();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Update install failed: Deb package manager unavailable (PackageKit): gone\n");
  EXPECT_EQ(view(), UpdateViewState{Failed{std::string(kInstallFailed)}});
  EXPECT_FALSE(state().relaunch_requested);
}

TEST_F(UpdateControllerTest, ADownloadCancelledThenReplacedByACheckIsDropped) {
  platform->locked([&] { return platform->download_result = std::unexpected("update cancelled"); });
  set_view(Available{"0.3.5", "0.3.4", "", true});
  platform->hold(Point::Download);
  ASSERT_TRUE(controller->start_download());
  platform->wait_until_held(Point::Download);
  EXPECT_TRUE(controller->dismiss_update_state(5));
  user_check();
  // Released after the new check was requested, so the download's failure arrives late for
  // certain. The dismissal and the new request have each advanced the generation, and the failure
  // belongs to an older one.
  platform->release(Point::Download);
  wait_for_workers();
  // The check's result shows, the cancelled download's failure does not.
  EXPECT_EQ(view(), UpdateViewState{UpToDate{"0.3.4"}});
}

TEST_F(UpdateControllerTest, AnsweringDontCheckDropsTheRunningAutomaticCheck) {
  platform->locked([&] { return platform->outcome = available(); });
  platform->hold(Point::Check);
  auto request = controller->request_update_check(true, kNow, false, 0);
  ASSERT_TRUE(request && controller->spawn_update_worker(*request));
  platform->wait_until_held(Point::Check);
  auto answer = controller->prepare_automatic_checks_answer(false, kNow);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(state().answer_pending);
  // The token is the newest one, so the refusal comes from the state and not from an outdated
  // token.
  EXPECT_FALSE(controller->request_update_check(true, kNow, true, answer->token));
  // From here the worker may finish before or after the answer is saved; the found release must
  // stay hidden in both orders.
  platform->release(Point::Check);
  ASSERT_TRUE(controller->apply_automatic_checks_answer(*answer));
  wait_for_workers();
  EXPECT_EQ(view(), UpdateViewState{Idle{}});
  EXPECT_FALSE(state().answer_pending);
  EXPECT_FALSE(platform->automatic);
}

TEST_F(UpdateControllerTest, SavingTheAnswerLeavesTheQuestionOrFails) {
  platform->locked([&] {
    platform->saved = false;
    return platform->outcome = available();
  });
  set_view(AskAutomaticChecks{});
  auto answer = controller->prepare_automatic_checks_answer(true, kNow);
  ASSERT_TRUE(controller->apply_automatic_checks_answer(*answer));
  wait_for_workers();
  // Never checked before: due at once.
  EXPECT_EQ(view(), (UpdateViewState{Available{"0.3.5", "0.3.4", "Fixes.", true}}));

  platform->locked([&] { return platform->set_result = std::unexpected("disk full"); });
  set_view(AskAutomaticChecks{});
  answer = controller->prepare_automatic_checks_answer(true, kNow);
  EXPECT_EQ(controller->apply_automatic_checks_answer(*answer).error(), "disk full");
  EXPECT_EQ(view(), UpdateViewState{Failed{std::string(kUpdaterFailed)}});

  // An answer overtaken by a newer one leaves the view to the newer.
  set_view(AskAutomaticChecks{});
  auto older = controller->prepare_automatic_checks_answer(true, kNow);
  auto newer = controller->prepare_automatic_checks_answer(false, kNow);
  (void)controller->apply_automatic_checks_answer(*older);  // what the save says is not this case
  // Still pending because the newer answer has not been applied. The platform still refuses to
  // save at this point, yet the older answer's failure does not replace the question.
  EXPECT_TRUE(state().answer_pending);
  EXPECT_EQ(view(), UpdateViewState{AskAutomaticChecks{}});
  (void)newer;
}

TEST_F(UpdateControllerTest, TheScheduleDecidesWhenAutomaticChecksRun) {
  // Automatic checks are 86400 seconds apart. With 86399 gone, one second is left: nothing starts
  // at kNow, and the check is due at kNow + 1.
  platform->schedule.last_check = kNow - 86399;
  EXPECT_EQ(controller->next_check_delay(kNow), 1u);
  EXPECT_FALSE(controller->start_automatic_check_if_due(kNow));
  EXPECT_TRUE(controller->start_automatic_check_if_due(kNow + 1));
  wait_for_workers();
  EXPECT_EQ(platform->schedule.last_check, kNow + 1);

  // A last check in the future, as after the clock was set back, counts as made now. The full
  // 86400 seconds are waited and the record is rewritten to kNow, instead of waiting the extra
  // hour as well.
  platform->schedule.last_check = kNow + 3600;
  EXPECT_EQ(controller->next_check_delay(kNow), 86400u);
  EXPECT_EQ(platform->schedule, (ScheduleRecord{1, true, kNow}));

  platform->automatic = false;
  // 90000 seconds have passed since the recorded check, more than the 86400 needed, so having no
  // delay comes from the preference being off and, further down, from it not being saved yet.
  EXPECT_EQ(controller->next_check_delay(kNow + 90000), std::nullopt);
  platform->automatic = true;
  platform->saved = false;
  EXPECT_EQ(controller->next_check_delay(kNow + 90000), std::nullopt);
}

TEST_F(UpdateControllerTest, AnUnwritableScheduleIsKeptInMemory) {
  platform->schedule_writable = false;
  platform->schedule.last_check = kNow - 90000;
  ASSERT_TRUE(controller->start_automatic_check_if_due(kNow));
  wait_for_workers();
  EXPECT_EQ(state().fallback_last_check, kNow);
  // The next minute's tick does not check again.
  EXPECT_EQ(controller->next_check_delay(kNow + 60), 86340u);
  // The stored record still says 90000 seconds before kNow and would be due by itself. The time
  // kept in memory is what counts: 60 of 86400 seconds have passed, so 86340 remain.
  EXPECT_FALSE(controller->start_automatic_check_if_due(kNow + 60));

  user_check();
  wait_for_workers();
  // The feed said up to date, but a user's check whose time cannot be recorded ends in a failure
  // the user can see.
  EXPECT_EQ(view(), UpdateViewState{Failed{std::string(kUpdaterFailed)}});

  platform->schedule_writable = true;
  // A write that succeeds clears the time kept in memory, so the stored record decides again.
  EXPECT_TRUE(controller->record_last_check(kNow + 120, true));
  EXPECT_EQ(state().fallback_last_check, std::nullopt);
}

// Takes one controller through three launches: the first just writes the record, the second asks
// because no preference is saved, and the third checks. The count of one check at the end shows
// that the first two started none.
TEST_F(UpdateControllerTest, LaunchRecordsTheFirstThenAsksThenChecks) {
  platform->locked([&] {
    platform->saved = false;
    return platform->schedule = ScheduleRecord{};
  });
  controller->on_update_launch(kNow);
  EXPECT_EQ(platform->schedule, (ScheduleRecord{1, true, std::nullopt}));
  EXPECT_EQ(view(), UpdateViewState{Idle{}});

  controller->on_update_launch(kNow);
  EXPECT_EQ(view(), UpdateViewState{AskAutomaticChecks{}});

  set_view(Idle{});
  platform->saved = true;
  controller->on_update_launch(kNow);
  wait_for_workers();
  EXPECT_EQ(platform->checks_begun, 1);

  auto broken = update_controller_new(platform);
  platform->locked([&] {
    platform->schedule_writable = false;
    return platform->schedule = ScheduleRecord{};
  });
  broken->on_update_launch(kNow);
  EXPECT_EQ(broken->update_view_snapshot(), UpdateViewState{Failed{std::string(kUpdaterFailed)}});
}

TEST_F(UpdateControllerTest, ANullJobPutsTheStateBack) {
  platform->issue_jobs = false;
  auto request = controller->request_update_check(false, kNow, false, 0);
  ASSERT_TRUE(request);
  EXPECT_FALSE(controller->spawn_update_worker(*request));
  EXPECT_EQ(view(), UpdateViewState{Idle{}});
  EXPECT_EQ(state().job_kind, UpdateJobKind::None);
  // A request that was superseded before it reached the service starts nothing.
  platform->issue_jobs = true;
  request = controller->request_update_check(false, kNow, false, 0);
  // Cancelling between request and spawn advances the generation, so the request is stale. The
  // platform would issue a job now, and the count of 0 shows it was not even asked.
  controller->cancel_update_job();
  EXPECT_FALSE(controller->spawn_update_worker(*request));
  EXPECT_EQ(platform->checks_begun, 0);
}

TEST(UpdateMessageQueue, KeepsOnlyTheNewestOfEachVariant) {
  UpdateMessageQueue queue;
  queue.post(update_message::Tick{1});
  queue.post(update_message::Launch{5});
  queue.post(update_message::Tick{2});
  queue.post(update_message::Tick{3});
  EXPECT_TRUE(queue.wait_for_wake_up());
  // Tick was posted first, but Launch comes out first: a newer message does not take over the
  // place of the one it replaces. Of the ticks 1, 2 and 3 only 3 is left.
  auto first = queue.take();
  auto second = queue.take();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(std::get<update_message::Launch>(*first).now, 5u);
  EXPECT_EQ(std::get<update_message::Tick>(*second).now, 3u);
  EXPECT_FALSE(queue.take());
  queue.close();
  // With the queue closed and empty the wait returns false instead of blocking, which lets a loop
  // around it end.
  EXPECT_FALSE(queue.wait_for_wake_up());
}

TEST_F(UpdateControllerTest, TheServiceHandlesLaunchAnswerAndCancel) {
  platform->locked([&] {
    platform->saved = false;
    return platform->schedule = ScheduleRecord{1, true, std::nullopt};
  });
  {
    // The block ends the service while its check is still held, so the destructor must not wait
    // for check workers. The counts below are read after that, and the check is released last.
    UpdateService service(controller);
    service.post(update_message::Launch{kNow});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The launch is handled on the service's own thread, so the test polls for the question, with
    // a deadline in place of an endless wait.
    while (!view_is<AskAutomaticChecks>(view()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(view(), UpdateViewState{AskAutomaticChecks{}});
    // Held before the answer is posted, so the check it starts is certain to be running when
    // Cancel and Tick arrive.
    platform->hold(Point::Check);
    service.post(update_message::Answer{*controller->prepare_automatic_checks_answer(true, kNow)});
    platform->wait_until_held(Point::Check);
    service.post(update_message::Cancel{});
    service.post(update_message::Tick{kNow + 1});  // a check already runs: nothing more starts
  }
  EXPECT_EQ(platform->cancels, 1);
  EXPECT_EQ(platform->checks_begun, 1);
  platform->release(Point::Check);
  wait_for_workers();
}

}  // namespace
}  // namespace corvanta::update
