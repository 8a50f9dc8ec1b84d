/*
 * Tests the provider against real files in a temporary directory. One test follows tickets and the
 * epoch through changes of the preference, one drives gates through commit, supersede and cancel,
 * and two feed unusable preference files to loading and recovery. Providers come from
 * load_update_provider or from recovery, so the directory and file rules of the store apply here
 * too.
 */
#include "src/update/update_provider.hpp"

#include <sys/file.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/base/testing/temp_dir.hpp"
#include "src/update/preferences_recovery.hpp"

namespace corvanta::update {
namespace {

using corvanta::testing::TempDir;
namespace fs = std::filesystem;

class Provider : public ::testing::Test {
 protected:
  std::unique_ptr<UpdateProvider> load() {
    auto loaded = load_update_provider(store);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().text());
    return loaded ? std::move(*loaded) : nullptr;
  }
  // Opening the directory first creates it with the mode the store demands. The chmod sets the
  // wanted mode whatever the umask; 0600 is the one the store accepts for a file.
  void put_preferences(const std::string& bytes, mode_t mode = 0600) {
    ASSERT_TRUE(open_update_dir(store));
    corvanta::testing::write_file(store / "preferences.json", bytes);
    ::chmod((store / "preferences.json").c_str(), mode);
  }

  TempDir root;
  // Built from root, so it has to be declared after it. Nothing exists at this path until the
  // store is first opened.
  fs::path store = root / "updates";
};

TEST_F(Provider, AutomaticTicketsFollowThePreferenceAndItsEpoch) {
  auto provider = load();
  ASSERT_TRUE(provider);
  EXPECT_FALSE(provider->begin_check_job(true)) << "automatic checks are off";
  auto user = provider->begin_check_job(false);
  ASSERT_TRUE(user);

  ASSERT_TRUE(provider->save_automatic_checks(true));
  auto automatic = provider->begin_check_job(true);
  ASSERT_TRUE(automatic);
  EXPECT_TRUE(user->cancel->raised()) << "a new check stops the previous job";
  EXPECT_FALSE(ticket_is_current(user->ticket));
  EXPECT_TRUE(ticket_is_current(automatic->ticket));

  ASSERT_TRUE(provider->save_automatic_checks(false));
  EXPECT_TRUE(automatic->cancel->raised()) << "turning checks off stops the running automatic check";
  EXPECT_FALSE(ticket_is_current(automatic->ticket));
  // The first automatic ticket carries epoch 0. Turning checks off moves the epoch to 1, the
  // second off finds them off already, so the next ticket carries 1.
  uint64_t epoch = automatic->ticket.epoch;
  ASSERT_TRUE(provider->save_automatic_checks(false));
  auto next_user = provider->begin_check_job(false);
  ASSERT_TRUE(next_user);
  EXPECT_EQ(next_user->ticket.epoch, epoch + 1) << "off twice advances the epoch once";
  ASSERT_TRUE(provider->save_automatic_checks(true));
  EXPECT_TRUE(ticket_is_current(next_user->ticket)) << "turning checks on ends no ticket";

  EXPECT_TRUE(load()->jobs()->read_automatic_checks()) << "the choice is saved";
}

TEST_F(Provider, GatesLeaveTheOpenStateOnce) {
  auto provider = load();
  ASSERT_TRUE(provider);
  auto check = provider->begin_check_job(false);
  ASSERT_TRUE(check);
  auto gate = std::make_shared<SubmissionGate>();
  ASSERT_TRUE(provider->register_pending(check->cancel, check->ticket, gate, [] { return IoResult<void>{}; }));

  ASSERT_TRUE(gate->commit());
  // The provider still reaches the gate through the registration, but the commit came first.
  provider->cancel_provider_job();
  EXPECT_EQ(gate->status(), std::unexpected(UpdateError(UpdateError::Kind::SubmissionCommitted)))
      << "a cancel after the commit leaves it committed";
  EXPECT_TRUE(check->cancel->raised());
  EXPECT_FALSE(ticket_is_current(check->ticket));

  SubmissionGate superseded;
  EXPECT_TRUE(superseded.supersede());
  EXPECT_FALSE(superseded.cancel());
  EXPECT_EQ(superseded.commit(), std::unexpected(UpdateError(UpdateError::Kind::Obsolete)));

  auto next = provider->begin_check_job(false);
  auto pending = std::make_shared<SubmissionGate>();
  ASSERT_TRUE(provider->register_pending(next->cancel, next->ticket, pending, [] { return IoResult<void>{}; }));
  provider->cancel_provider_job();
  EXPECT_EQ(pending->commit(), std::unexpected(UpdateError(UpdateError::Kind::Cancelled)));
  // The cancel raised the flag and also made the ticket stale. register_pending looks at the flag
  // first, so the answer is the cancel and not Obsolete.
  EXPECT_EQ(provider->register_pending(next->cancel, next->ticket, pending, [] { return IoResult<void>{}; })
                .error()
                .text(),
            "update cancelled");
}

TEST_F(Provider, BadPreferencesFailTheLoadAndRecoveryMovesThemAside) {
  struct Case {
    std::string bytes;
    std::string load_error;
    bool moved;
  };
  // The last record is valid but for its length: the read stops it at the cap before anything is
  // decoded. The others get through the read and fail in decoding or on the version.
  const Case cases[] = {
      {"{}", "update rejected: Schema", true},
      {"not json", "update rejected: Schema", true},
      {R"({"schema_version":2,"automatic_checks":true})", "update rejected: Schema", true},
      {R"({"schema_version":1.0,"automatic_checks":true})", "update rejected: Schema", true},
      {R"({"schema_version":1,"automatic_checks":true,"automatic_checks":false})", "update rejected: Schema", true},
      {R"({"schema_version":1,"automatic_checks":true})" + std::string(4097, ' '), "update state over cap", true},
  };
  for (const Case& c : cases) {
    // Clears the file the previous case moved aside, so preferences.invalid can only come from
    // this one.
    fs::remove_all(store);
    put_preferences(c.bytes);
    auto first = load_update_provider(store);
    ASSERT_FALSE(first) << c.bytes;
    EXPECT_EQ(first.error().text(), c.load_error) << c.bytes;
    auto recovered = recover_update_preferences(store);
    ASSERT_TRUE(recovered) << c.bytes;
    EXPECT_FALSE((*recovered)->jobs()->read_automatic_checks());
    EXPECT_EQ(corvanta::testing::read_file(store / "preferences.invalid"), c.bytes);
    EXPECT_FALSE(fs::exists(store / "preferences.json"));
  }
}

TEST_F(Provider, RecoveryLeavesFilesItCannotJudgeOrDidNotCause) {
  // Readable only through a rule it breaks: nothing is moved.
  put_preferences("{}", 0644);
  auto recovered = recover_update_preferences(store);
  ASSERT_FALSE(recovered);
  EXPECT_FALSE(fs::exists(store / "preferences.invalid"));

  // A valid file while the store is locked elsewhere for good.
  fs::remove_all(store);
  put_preferences("{}");
  // flock belongs to the open file, so this descriptor shuts out a second open of package.lock
  // even within the same process.
  OwnedFd held(::open((store / "package.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  auto locked_out = recover_update_preferences(store);
  ASSERT_FALSE(locked_out);
  // The reported error is the one from the load, not the failure to get the lock.
  EXPECT_EQ(locked_out.error().text(), "update rejected: Schema");
  EXPECT_TRUE(fs::exists(store / "preferences.json"));
}

}  // namespace
}  // namespace corvanta::update
