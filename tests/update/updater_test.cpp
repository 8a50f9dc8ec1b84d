// The updater end to end: a signed feed and a package served over loopback
// HTTPS, a store in a temporary directory, and the package managers' stand-ins.

#include "src/update/updater.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/testing/temp_dir.hpp"
#include "core/update/package_metadata.hpp"
#include "src/update/update_controller.hpp"
#include "src/update/update_service.hpp"
#include "tests/support/built_packages.hpp"
#include "tests/support/https_fixture.hpp"
#include "tests/support/package_manager_fixture.hpp"

namespace corvanta::update {
namespace {

using corvanta::testing::read_file;
using corvanta::testing::TempDir;
using corvanta::testing::write_file;
using namespace corvanta::update::testing;
namespace fs = std::filesystem;

// Fixture for the end-to-end tests. It builds one real package, signs a release record for it, and
// serves both from a directory that tests rewrite to change what the updater meets. Members are
// built top to bottom, so root comes before the paths made from it, and the updater, declared
// last, is destroyed before the server, the bus and the directory it uses.
class UpdaterEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(served);
    fs::create_directories(store.parent_path());
    write_file(marker, std::string(format_word(format)) + "\n");
    std::string suffix(artifact_suffix(format));
    fs::path built = format == PackageFormat::arch
                         ? build_arch(root, "corvanta-linux-0.3.5",
                                      "pkgname = corvanta-linux\npkgver = 0.3.5-1\narch = x86_64\n")
                         : build_deb(root, "0.3.5-1");
    package = read_file(built).value_or("");
    // A build that failed or cannot be read turns into an empty string above. Stopping here keeps
    // the test body from running against an empty package and a null updater.
    ASSERT_FALSE(package.empty());
    // The package is served under two names. The signed size and digest are computed from this
    // copy, while the release's URL ends in the other name, written further down. Tests that
    // tamper with a download overwrite that second file, so the record goes on describing the true
    // bytes.
    write_file(served / ("package" + suffix), package);
    release = release_signing(served / ("package" + suffix), format);
    release.artifact.version = Version{0, 3, 5};
    release.artifact.url = "https://corvanta.test/downloads/linux-app/corvanta-0.3.5" + suffix;
    serve(release);
    write_file(served / ("corvanta-0.3.5" + suffix), package);
    if (format != PackageFormat::arch) packagekit = bus.start_packagekit();
    UpdaterPaths paths{marker, InstallerSetup{pacman.pkexec(), pacman.pacman(), bus.address()}};
    auto made = updater_new(store, server.client(), test_feed_config(format), paths);
    ASSERT_TRUE(made) << made.error().text();
    updater = *made;
  }

  // Replaces the whole feed, which the next check or the revalidation before an installation then
  // reads. The default signer is the key the fixture's updater trusts; passing another one gives a
  // feed that is well formed but signed by a stranger.
  void serve(const Release& offered, const FeedSigner& signer = FeedSigner()) {
    write_file(served / "feed", signer.feed(write_release(offered)));
  }

  // Runs a check on the calling thread and returns when it is over. A null job means begin_check
  // gave no ticket, as for an automatic check while those are switched off; it is mapped to Stale
  // so that tests compare a single kind of value.
  CheckOutcome check(bool automatic = false) {
    auto job = updater->begin_check(automatic);
    if (!job) return {CheckOutcome::Kind::Stale};
    return job->run();
  }

  // Turns success into "ok" so that one string comparison covers both ends and a failed
  // expectation prints the actual error.
  std::string error_of(const Expected<void, std::string>& result) { return result ? "ok" : result.error(); }

  // Leaves the updater holding a downloaded release, ready for apply_update. Tests call it again
  // after an installation or a refusal, since they then need a fresh release. A failed assertion
  // in here returns from this helper alone, and the calling test goes on to its own checks.
  void check_and_download() {
    ASSERT_EQ(check().kind, CheckOutcome::Kind::Available);
    ASSERT_EQ(error_of(updater->download_update({})), "ok");
  }

  PackageFormat format = PackageFormat::deb;
  TempDir root;
  PacmanStandIns pacman;
  fs::path served = root / "served";
  fs::path store = root / "cache" / "updates";
  fs::path marker = root / "package-format";
  std::string package;
  Release release;
  LoopbackHttps server{served.string()};
  PrivateSystemBus bus;
  platform::OwnedChild packagekit;
  // Shared because the controller test hands the same updater to a controller and still reads its
  // schedule and preferences directly.
  std::shared_ptr<Updater> updater;
};

TEST_F(UpdaterEndToEnd, ChecksDownloadsAndHandsAPrivateCopyToPackageKit) {
  CheckOutcome found = check();
  ASSERT_EQ(found.kind, CheckOutcome::Kind::Available);
  EXPECT_EQ(found.version, (Version{0, 3, 5}));
  EXPECT_EQ(updater->installed_version_text(), "0.3.4");
  EXPECT_TRUE(updater->installation_supported());

  // Keeps the last progress report only. Comparing it with the package size afterwards shows that
  // progress reaches the full total and does not stop at some earlier block.
  uint64_t last_received = 0;
  ASSERT_EQ(error_of(updater->download_update([&](uint64_t received, uint64_t total) {
              EXPECT_EQ(total, package.size());
              last_received = received;
            })),
            "ok");
  EXPECT_EQ(last_received, package.size());
  std::string stored_name = package_file_name(release);
  EXPECT_EQ(read_file(store / stored_name), package);
  auto pending = read_pending_record(read_file(store / "pending.json").value_or(""));
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->release, release);

  // The installer finds the store file swapped, yet reads the signed bytes.
  std::string swapped(package.size(), 'x');
  // The replacement has the package's exact length, so a size check could not tell the two apart
  // and the digest recorded later has to. The variants built inline are floating and are consumed
  // by the enclosing g_variant_new; the reply belongs to the test, which releases it.
  g_variant_unref(bus.mock_call("SetSwap", g_variant_new("(s@ay)", (store / stored_name).c_str(),
                                                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, swapped.data(),
                                                                                   swapped.size(), 1))));
  ASSERT_EQ(error_of(updater->apply_update()), "ok");
  auto recorded = bus.recorded();
  EXPECT_EQ(recorded.hints, std::vector<std::string>{"interactive=true"});
  ASSERT_EQ(recorded.files.size(), 1u);
  // The path handed over leads through /proc and not through the store's own path, yet still ends
  // in the stored file name. That is why replacing the store file does not change what the
  // installer reads.
  EXPECT_TRUE(recorded.files[0].starts_with("0:/proc/")) << recorded.files[0];
  EXPECT_TRUE(recorded.files[0].ends_with("/" + stored_name)) << recorded.files[0];
  EXPECT_EQ(recorded.digests, std::vector<std::string>{sha256_hex(release.artifact.sha256)});
  // The release is written down as an attempt during the installation, and the record remains in
  // the store once it has succeeded.
  EXPECT_EQ(read_release(read_file(store / "attempt.json").value_or("")), release);
  for (const auto& entry : fs::directory_iterator(store))
    EXPECT_FALSE(entry.path().filename().string().starts_with("install-")) << "the private copy is removed";

  // A successful installation uses up the downloaded release, so a second call has nothing to
  // install until another check and download.
  EXPECT_EQ(error_of(updater->apply_update()), "no downloaded release");
}

// The controller and its service thread over the real updater: launch,
// question, answer, automatic check, download and installation.
TEST_F(UpdaterEndToEnd, TheControllerTakesAReleaseFromLaunchToRelaunch) {
  auto controller = update_controller_new(updater);
  // Polls every 2 ms for up to 60 seconds, because the service works on its own thread. The
  // condition is evaluated once more after the loop, so one that becomes true right at the
  // deadline still counts.
  auto wait_for = [&](auto done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
  };
  auto view = [&] { return controller->update_view_snapshot(); };
  const uint64_t now = 1'700'000'000;
  UpdateService service(controller);

  // The first launch ever only notes that it happened: no check is made and no question is shown.
  // The question about automatic checks waits for the second launch, posted below with the same
  // time.
  service.post(update_message::Launch{now});
  ASSERT_TRUE(wait_for([&] { return updater->read_schedule().launched_before; }));
  EXPECT_EQ(updater->read_schedule().last_check, std::nullopt);
  EXPECT_EQ(view(), UpdateViewState{update_view::Idle{}});

  service.post(update_message::Launch{now});
  ASSERT_TRUE(wait_for([&] { return view_is<update_view::AskAutomaticChecks>(view()); }));

  // The answer is prepared on this thread and then posted for the service to carry out. Saying yes
  // also starts a check straight away, which is why the view goes to Available without another
  // message.
  auto answer = controller->prepare_automatic_checks_answer(true, now);
  ASSERT_TRUE(answer);
  service.post(update_message::Answer{*answer});
  ASSERT_TRUE(wait_for([&] { return view_is<update_view::Available>(view()); }));
  auto shown = std::get<update_view::Available>(view());
  EXPECT_EQ(shown.version, "0.3.5");
  EXPECT_EQ(shown.installed, "0.3.4");
  EXPECT_TRUE(shown.installable);
  EXPECT_TRUE(updater->automatic_checks_enabled());
  // The recorded time is the one carried by the messages, 1'700'000'000, and not the system clock,
  // so the comparison can be exact.
  ASSERT_TRUE(wait_for([&] { return updater->read_schedule().last_check == now; }));

  ASSERT_TRUE(controller->start_download());
  // Waits for the view to leave Downloading, not for it to reach ReadyToInstall. A failed download
  // thus ends the wait at once, and the next assertion prints the view that came instead.
  ASSERT_TRUE(wait_for([&] { return !view_is<update_view::Downloading>(view()); }));
  ASSERT_EQ(view(), UpdateViewState{update_view::ReadyToInstall{"0.3.5"}});

  ASSERT_TRUE(controller->start_install());
  ASSERT_TRUE(wait_for([&] { return !view_is<update_view::Installing>(view()); }));
  EXPECT_EQ(view(), UpdateViewState{update_view::Idle{}});
  // The request is handed out once: the first call takes it and the second finds none, so one
  // installation cannot cause two relaunches.
  EXPECT_TRUE(controller->take_relaunch_request());
  EXPECT_FALSE(controller->take_relaunch_request());
  EXPECT_EQ(bus.recorded().digests, std::vector<std::string>{sha256_hex(release.artifact.sha256)});
}

TEST_F(UpdaterEndToEnd, RefusesForeignOldOrWrongPackagesBeforeRecordingThem) {
  serve(release, FeedSigner(Seed{7}));
  CheckOutcome foreign = check();
  EXPECT_EQ(foreign.kind, CheckOutcome::Kind::Rejected);
  EXPECT_EQ(foreign.error, UpdateError(UpdateError::Kind::Signature));
  EXPECT_EQ(check(true).kind, CheckOutcome::Kind::Stale) << "automatic checks are off: no ticket";

  Release older = release;
  // The installed version is 0.3.4, so a correctly signed 0.3.3 counts as up to date. Nothing is
  // kept for download, which the next expectation confirms.
  older.artifact.version = Version{0, 3, 3};
  serve(older);
  EXPECT_EQ(check().kind, CheckOutcome::Kind::UpToDate);
  EXPECT_EQ(error_of(updater->download_update({})), "no release to download");

  serve(release);
  // One byte longer than the signed size, so the refusal is about length and not about the digest.
  // The failed download also drops the found release, and another check is needed before trying
  // again.
  write_file(served / "corvanta-0.3.5.deb", package + "!");
  ASSERT_EQ(check().kind, CheckOutcome::Kind::Available);
  EXPECT_EQ(error_of(updater->download_update({})), "package exceeds signed size");
  EXPECT_EQ(error_of(updater->download_update({})), "no release to download") << "the slot is emptied";

  // A valid record of an earlier download stays when the new package is refused.
  write_file(served / "corvanta-0.3.5.deb", package);
  check_and_download();
  std::string earlier = read_file(store / "pending.json").value_or("");
  std::string edited = package;
  // Flipping one bit in the middle keeps the length, so the size limit is passed and only the
  // digest can refuse the package. The pending record must then be byte for byte the one the
  // earlier download wrote.
  edited[edited.size() / 2] ^= 1;
  write_file(served / "corvanta-0.3.5.deb", edited);
  ASSERT_EQ(check().kind, CheckOutcome::Kind::Available);
  EXPECT_EQ(error_of(updater->download_update({})), "update rejected: Artifact(Hash)");
  EXPECT_EQ(read_file(store / "pending.json"), earlier);
}

TEST_F(UpdaterEndToEnd, AutomaticChecksReportOnlyAnInstallableRelease) {
  // Needed before the automatic checks below: while they are switched off, begin_check gives no
  // job and check(true) would report Stale instead of Quiet.
  ASSERT_EQ(error_of(updater->set_automatic_checks(true)), "ok");
  EXPECT_TRUE(updater->preferences_saved());
  Release incompatible = release;
  incompatible.compatibility.control_protocol = 6;
  Release same = release;
  same.artifact.version = Version{0, 3, 4};
  struct Case {
    std::optional<Release> offered;  // none: the feed is missing (404)
    CheckOutcome::Kind user;
  };
  const Case cases[] = {{incompatible, CheckOutcome::Kind::Rejected},
                        {same, CheckOutcome::Kind::UpToDate},
                        {std::nullopt, CheckOutcome::Kind::NoResult}};
  // Each feed is checked twice, first as the user and then automatically. The user learns the
  // particular outcome, such as Rejected or NoResult, while the automatic check is Quiet for all
  // three. Neither check leaves a release behind to download.
  for (const Case& c : cases) {
    if (c.offered)
      serve(*c.offered);
    else
      fs::remove(served / "feed");
    EXPECT_EQ(check(false).kind, c.user);
    EXPECT_EQ(check(true).kind, CheckOutcome::Kind::Quiet);
    EXPECT_EQ(error_of(updater->download_update({})), "no release to download") << "nothing was kept";
  }
  serve(incompatible);
  EXPECT_EQ(check(false).error, UpdateError(UpdateError::Kind::Compatibility));

  // Turning automatic checks off ends the automatic check's download.
  serve(release);
  ASSERT_EQ(check(true).kind, CheckOutcome::Kind::Available);
  // The release found by the automatic check is still held, but its job is now cancelled. The
  // download therefore ends with "update cancelled" and not with "no release to download".
  ASSERT_EQ(error_of(updater->set_automatic_checks(false)), "ok");
  EXPECT_EQ(error_of(updater->download_update({})), "update cancelled");
}

TEST_F(UpdaterEndToEnd, ANewCheckDuringTheDownloadDropsIt) {
  ASSERT_EQ(check().kind, CheckOutcome::Kind::Available);
  std::unique_ptr<CheckJob> newer;
  // The new check begins on the final progress report, when all bytes have arrived but no pending
  // record exists yet. The guard on newer keeps a repeated final report from starting another
  // check. The job is held outside the callback so that it outlives the transfer.
  auto result = updater->download_update([&](uint64_t received, uint64_t total) {
    if (received == total && !newer) newer = updater->begin_check(false);
  });
  ASSERT_TRUE(newer);
  // The new check raises the old job's flag, which ends the transfer.
  EXPECT_EQ(error_of(result), "update cancelled");
  EXPECT_FALSE(fs::exists(store / "pending.json"));
  EXPECT_EQ(error_of(updater->apply_update()), "no downloaded release");
}

TEST_F(UpdaterEndToEnd, RevalidatesTheFeedBeforeInstalling) {
  check_and_download();
  Release changed = release;
  // The feed stays validly signed and names the same version, but with another digest. The package
  // already downloaded is no longer the one on offer, so it counts as withdrawn.
  changed.artifact.sha256[0] ^= 1;
  serve(changed);
  EXPECT_EQ(error_of(updater->apply_update()), "update rejected: Withdrawn");

  serve(release);
  check_and_download();
  // With no feed to be had, the installation is refused instead of relying on the earlier check.
  // Withdrawn and RevalidationRequired keep the two cases apart: the feed says otherwise, or it
  // cannot be asked.
  fs::remove(served / "feed");
  EXPECT_EQ(error_of(updater->apply_update()), "update rejected: RevalidationRequired");
  EXPECT_TRUE(bus.recorded().files.empty()) << "nothing reached the installer";
}

TEST_F(UpdaterEndToEnd, RefusesASwappedStoreFileOrAnUpdateNoLongerWanted) {
  check_and_download();
  std::string name = package_file_name(release);
  fs::remove(store / name);
  // The swapped file has the right name and length and is private to its owner, so it meets the
  // store's file rule and is refused by its digest.
  write_file(store / name, std::string(package.size(), 'x'));
  fs::permissions(store / name, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(error_of(updater->apply_update()), "update rejected: Artifact(Hash)");

  write_file(served / "corvanta-0.3.5.deb", package);
  check_and_download();
  // The cancellation comes after the download has finished, and still holds when the installation
  // is asked for.
  updater->cancel_update();
  EXPECT_EQ(error_of(updater->apply_update()), "update rejected: Cancelled");

  check_and_download();
  // The job is discarded without being run. Beginning a check is enough to make the earlier
  // download obsolete.
  ASSERT_TRUE(updater->begin_check(false));
  EXPECT_EQ(error_of(updater->apply_update()), "update rejected: Obsolete") << "a new check supersedes it";

  // Another package operation reinstalled the application meanwhile.
  check_and_download();
  // The marker is written again with the same word, so the refusal comes from the file having been
  // replaced and not from a change in its text.
  fs::remove(marker);
  write_file(marker, "deb\n");
  EXPECT_EQ(error_of(updater->apply_update()), "update rejected: Obsolete");
  EXPECT_TRUE(bus.recorded().files.empty());
}

// A pending record that cannot be opened or read as a private regular file,
// or does not decode, is renamed aside and the download goes on.
TEST_F(UpdaterEndToEnd, AnUnreadablePendingRecordIsMovedAside) {
  fs::path at = store / "pending.json";
  // Each case plants a different obstacle at pending.json and names the file type expected at
  // pending.invalid. The undecodable and oversized files get mode 0600, so that their permissions
  // are not what gets them moved.
  struct Case {
    const char* name;
    std::function<void()> plant;
    fs::file_type moved_type;
  } cases[] = {
      {"undecodable", [&] { write_file(at, "{not a record"); fs::permissions(at, fs::perms(0600)); },
       fs::file_type::regular},
      {"symbolic link", [&] { fs::create_symlink(served / "feed", at); }, fs::file_type::symlink},
      {"directory", [&] { fs::create_directory(at); }, fs::file_type::directory},
      {"mode 0644", [&] { write_file(at, "{}"); fs::permissions(at, fs::perms(0644)); }, fs::file_type::regular},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, fs::file_type::fifo},
      {"over the cap", [&] { write_file(at, std::string(5'000'000, ' ')); fs::permissions(at, fs::perms(0600)); },
       fs::file_type::regular},
  };
  for (const auto& c : cases) {
    c.plant();
    // lstat describes the link itself and not its target, so the symbolic link case compares the
    // link's own inode. The same inode under the new name shows a rename.
    struct stat planted {};
    ASSERT_EQ(::lstat(at.c_str(), &planted), 0) << c.name;
    check_and_download();
    EXPECT_EQ(fs::symlink_status(store / "pending.invalid").type(), c.moved_type) << c.name;
    struct stat moved {};
    EXPECT_EQ(::lstat((store / "pending.invalid").c_str(), &moved), 0);
    EXPECT_EQ(moved.st_ino, planted.st_ino) << c.name << ": renamed, not copied";
    EXPECT_TRUE(read_pending_record(read_file(at).value_or(""))) << c.name;
    // Frees the name, since creating a link, directory or FIFO fails where a file exists.
    // pending.invalid is not removed here, so a case starts with the previous one's leftover: the
    // 0644 file follows a directory, for example.
    fs::remove(at);
  }
}

// A FIFO at a store file never makes an operation wait for a writer: it is
// refused at once, or moved aside where the record may be.
TEST_F(UpdaterEndToEnd, AFifoInTheStoreNeverHangs) {
  constexpr auto kFileRule = "update file must be private, regular and singly linked";
  struct Case {
    const char* name;
    std::function<std::string()> operation;
    std::string outcome;
  } cases[] = {
      {"package.lock",
       [&] {
         // The check is expected to succeed even with a FIFO at the lock's name. The download and
         // the change of preferences are the two operations refused.
         if (check().kind != CheckOutcome::Kind::Available) return std::string("no release");
         return error_of(updater->download_update({})) + " / " + error_of(updater->set_automatic_checks(true));
       },
       std::string(kFileRule) + " / " + kFileRule},
      {"schedule.json",
       [&] { return updater->read_schedule() == ScheduleRecord{} ? "default" : "read"; }, "default"},
      {"preferences.json",
       [&] {
         // The fixture's updater was opened before the FIFO was planted, so a second one is made
         // on the same store to meet it.
         auto made = updater_new(store, server.client(), test_feed_config(format), UpdaterPaths{marker, {}});
         return made ? std::string("started") : made.error().text();
       },
       kFileRule},
      {"pending.json",
       [&] {
         if (check().kind != CheckOutcome::Kind::Available) return std::string("no release");
         std::string downloaded = error_of(updater->download_update({}));
         return downloaded + (fs::is_fifo(store / "pending.invalid") ? ", moved aside" : "");
       },
       "ok, moved aside"},
  };
  for (const auto& c : cases) {
    fs::path fifo = store / c.name;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << c.name;
    // Runs on another thread so that the wait can be limited to 20 seconds. An operation stuck on
    // the FIFO has to be released before get(), which would otherwise block the test run for good;
    // so would the future's destructor.
    auto outcome = std::async(std::launch::async, c.operation);
    if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "waiting on the FIFO at " << c.name;
      // A writer that comes and goes lets the blocked reader see the end.
      OwnedFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    EXPECT_EQ(outcome.get(), c.outcome) << c.name;
    // For pending.json the FIFO has been moved aside and a new record written under its name, so
    // the file removed below is a regular one in that case.
    if (std::string_view(c.name) != "pending.json") {
      EXPECT_TRUE(fs::is_fifo(fifo)) << c.name << ": left in place";
    }
    fs::remove(fifo);
  }
}

// A successful check leaves the store with what the updater names and the
// pending package: not a package refused at inspection, an older release's
// package, or the private copy of an installation that crashed.
TEST_F(UpdaterEndToEnd, ACheckClearsWhatNoRecordWants) {
  std::string edited = package;
  edited[edited.size() / 2] ^= 1;
  write_file(served / "corvanta-0.3.5.deb", edited);
  ASSERT_EQ(check().kind, CheckOutcome::Kind::Available);
  EXPECT_EQ(error_of(updater->download_update({})), "update rejected: Artifact(Hash)");
  std::string stored_name = package_file_name(release);
  EXPECT_TRUE(fs::exists(store / stored_name)) << "kept until the next check";

  write_file(served / "corvanta-0.3.5.deb", package);
  check_and_download();
  Release older = release;
  older.artifact.sha256[0] ^= 1;
  write_file(store / package_file_name(older), "an older release's package");
  // Takes the shape of an installation's private copy: a directory whose name starts with
  // "install-", holding the package under its stored name.
  fs::path crashed = store / ("install-" + std::string(32, '0'));
  fs::create_directory(crashed);
  write_file(crashed / stored_name, package);

  ASSERT_EQ(check().kind, CheckOutcome::Kind::Available);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(store)) names.push_back(entry.path().filename());
  // Directory iteration has no defined order, so both lists are sorted before being compared. The
  // comparison is exact: one leftover too many fails it just as a missing file does.
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected{stored_name, "package.lock", "pending.json"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  ASSERT_EQ(error_of(updater->download_update({})), "ok");
  ASSERT_EQ(error_of(updater->apply_update()), "ok") << "the pending package is still there";
}

// The same fixture for an arch package. The base's default for format is applied first and the
// constructor then replaces it, in time for SetUp.
class ArchUpdaterEndToEnd : public UpdaterEndToEnd {
 protected:
  ArchUpdaterEndToEnd() { format = PackageFormat::arch; }
  void SetUp() override {
    // Skipping comes before the base SetUp, so no server content or updater is prepared; the test
    // body does not run after a skip.
    if (::geteuid() != 0) GTEST_SKIP() << "the pkexec and pacman stand-ins must be owned by root";
    UpdaterEndToEnd::SetUp();
  }
};

TEST_F(ArchUpdaterEndToEnd, HandsTheSealedSnapshotToPacman) {
  EXPECT_TRUE(updater->installation_supported());
  check_and_download();
  ASSERT_EQ(error_of(updater->apply_update()), "ok");
  EXPECT_EQ(read_file(pacman.record("pacman.digest")), sha256_hex(release.artifact.sha256) + "\n");
  EXPECT_TRUE(read_file(pacman.record("pkexec.args")).value_or("").starts_with(pacman.pacman() + "\n--upgrade\n"));

  check_and_download();
  pacman.end_with("3");
  EXPECT_EQ(error_of(updater->apply_update()), "pacman handoff exited with exit status: 3");
}

TEST(PackageKitInstall, ReportsTheTransactionsEnd) {
  struct Case {
    std::vector<std::pair<uint32_t, std::string>> errors;
    std::string end;
    bool foreign;
    std::string expected;
  };
  // Success depends on the exit code alone: with exit 1 an error reported on the way is ignored.
  // With another code the last error is the one shown, so 3 and then 7 gives "error 7: second". A
  // malformed Finished signal and a transaction that just ends have texts of their own.
  const Case cases[] = {
      {{{3, "first"}, {7, "second"}}, "finished:2", false, "PackageKit exit 2, error 7: second"},
      {{{3, "harmless"}}, "finished:1", false, "ok"},
      {{}, "finished:4", false, "PackageKit exit 4"},
      {{}, "finished:2", true, "PackageKit exit 2"},
      {{}, "malformed", false, "PackageKit: unexpected Finished body of type (s)"},
      {{}, "none", false, "PackageKit transaction ended without finishing"},
  };
  TempDir dir;
  write_file(dir / "package.deb", "package bytes");
  for (const Case& c : cases) {
    // A bus and a mock for each case, so that the outcome set for one cannot carry over to the
    // next.
    PrivateSystemBus bus;
    auto mock = bus.start_packagekit();
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("a(us)"));
    for (const auto& [code, details] : c.errors) g_variant_builder_add(&errors, "(us)", code, details.c_str());
    // The "a(us)" in the format takes the builder and ends it, so it needs no clearing afterwards,
    // also when the case has no errors.
    g_variant_unref(bus.mock_call("SetOutcome", g_variant_new("(a(us)s)", &errors, c.end.c_str())));
    g_variant_unref(bus.mock_call("SetForeign", g_variant_new("(b)", c.foreign)));
    auto result = packagekit_install((dir / "package.deb").string(), bus.address());
    EXPECT_EQ(result ? "ok" : result.error().text(), c.expected) << c.end;
  }
}

TEST(PackageKitInstall, IsAvailableWhenRunningOrActivatable) {
  PrivateSystemBus bare;
  // The result is empty when installing is possible. Otherwise it is a pair: the reason in words,
  // then what is missing, which is PackageKit here and the program's path for pacman.
  auto absent = installer_unavailable_reason(PackageFormat::deb, {"", "", bare.address()});
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, (std::pair<std::string, std::string>{"PackageKit is not installed", "PackageKit"}));

  PrivateSystemBus activatable(true);
  EXPECT_FALSE(installer_unavailable_reason(PackageFormat::deb, {"", "", activatable.address()}));

  auto unreachable = installer_unavailable_reason(PackageFormat::rpm, {"", "", "unix:path=/nonexistent/bus"});
  ASSERT_TRUE(unreachable);
  EXPECT_TRUE(unreachable->first.starts_with("PackageKit: ")) << unreachable->first;
}

TEST(PacmanInstall, HandsTheSnapshotToPacmanThroughPkexec) {
  if (::geteuid() != 0) GTEST_SKIP() << "the pkexec and pacman stand-ins must be owned by root";
  PacmanStandIns tools;
  InstallerSetup setup{tools.pkexec(), tools.pacman(), ""};
  // Puts the bytes in an anonymous memory file and moves its descriptor into the request, so the
  // package has no path of its own on disk.
  auto start = [&](const std::string& bytes) {
    OwnedFd memory(::memfd_create("package", MFD_CLOEXEC));
    EXPECT_EQ(::write(memory.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return start_native_install(DescriptorRequest{std::move(memory)}, PackageFormat::arch, setup);
  };
  struct Case {
    std::string end;
    std::string expected;
  };
  const Case cases[] = {{"0", "ok"},
                        {"3", "pacman handoff exited with exit status: 3"},
                        {"kill", "pacman handoff exited with signal: 9 (SIGKILL)"}};
  for (const Case& c : cases) {
    tools.end_with(c.end);
    auto started = start("arch package");
    ASSERT_TRUE(started) << started.error().text();
    auto result = wait_native_install(std::move(*started));
    EXPECT_EQ(result ? "ok" : result.error().text(), c.expected);
  }
  // Read after all three runs. They pass the same bytes and the same options, and the descriptor
  // number at the end, which may differ, is left out of the comparison. The path goes through this
  // process's own descriptors, so it works only while this process keeps the file open.
  std::string args = read_file(tools.record("pkexec.args")).value_or("");
  EXPECT_TRUE(args.starts_with(tools.pacman() + "\n--upgrade\n--needed\n--noconfirm\n/proc/" +
                               std::to_string(::getpid()) + "/fd/"))
      << args;
  // The digest belongs to the text given to start above; changing that text means changing this
  // value too.
  EXPECT_EQ(read_file(tools.record("pacman.digest")),
            "8e3d8c3b887d5c7486b15b1ae4a1129a5f7fff4c9ddae5148d3968e5ee8e3ef0\n");

  // Pacman takes a descriptor, not a store path, so this request is refused with an error and no
  // installation is started.
  auto wrong_form = start_native_install(StorePathRequest{"/tmp/x.pkg.tar.zst", {}}, PackageFormat::arch, setup);
  ASSERT_FALSE(wrong_form);
  EXPECT_EQ(wrong_form.error().text(), "package artifact form does not suit the native manager");

  InstallerSetup missing{tools.pkexec(), (fs::path(tools.record("")) / "no-pacman").string(), ""};
  auto reason = installer_unavailable_reason(PackageFormat::arch, missing);
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->second, missing.pacman);
  EXPECT_EQ(reason->first, IoError::os(ENOENT).text());
}

TEST(UpdaterStart, RunsWithoutUpdatesWhenTheInstallationCannotHaveThem) {
  TempDir dir;
  UpdaterPaths paths{dir / "no-marker", {}};
  FeedSigner signer;
  // Each way of having no updates says why: no keys come first.
  ::testing::internal::CaptureStderr();
  // Both the keys and the marker are missing here, and the missing keys are what is reported.
  auto without_keys = start_updater(dir / "cache" / "updates", paths, {}, "");
  ASSERT_FALSE(without_keys);
  EXPECT_EQ(without_keys.error(), kNoSignedFeedReason);
  auto without_marker = start_updater(dir / "cache" / "updates", paths, {}, signer.public_key_base64());
  ASSERT_FALSE(without_marker);
  EXPECT_EQ(without_marker.error(), kNoPackageFormatReason);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a missing marker is silent";

  // Written without a newline, unlike the fixture's marker; both forms are accepted.
  write_file(dir / "marker", "deb");
  paths.format_marker = dir / "marker";
  // A regular file stands where a directory is needed, so the store below it cannot be created.
  // This relies on the two starts above having left no "cache" directory behind.
  write_file(dir / "cache", "a file where the cache should be");
  ::testing::internal::CaptureStderr();
  auto no_store = start_updater(dir / "cache" / "sub" / "updates", paths, {}, signer.public_key_base64());
  ASSERT_FALSE(no_store);
  EXPECT_TRUE(no_store.error().starts_with("The update store could not be opened: ")) << no_store.error();
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("corvanta: updates are unavailable: "));

  // Preferences the recovery may not move (not private): the store's rule is the reason.
  fs::create_directories(dir / "shared" / "updates");
  fs::permissions(dir / "shared" / "updates", fs::perms::owner_all);
  // The file is wrong twice: it does not decode, and others may read it. The expected text shows
  // that the file rule decides, so it is not moved aside as undecodable preferences would be.
  write_file(dir / "shared" / "updates" / "preferences.json", "not json");
  fs::permissions(dir / "shared" / "updates" / "preferences.json",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ::testing::internal::CaptureStderr();
  auto shared_preferences = start_updater(dir / "shared" / "updates", paths, {}, signer.public_key_base64());
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(shared_preferences);
  EXPECT_EQ(shared_preferences.error(),
            "The update store could not be opened: update file must be private, regular and singly linked.");

  fs::create_directories(dir / "ok" / "updates");
  // Private but lacking what a preferences record needs. It is renamed to preferences.invalid and
  // the updater starts with automatic checks off, as if no answer had been given.
  write_file(dir / "ok" / "updates" / "preferences.json", "{}");
  fs::permissions(dir / "ok" / "updates", fs::perms::owner_all);
  fs::permissions(dir / "ok" / "updates" / "preferences.json", fs::perms::owner_read | fs::perms::owner_write);
  auto started = start_updater(dir / "ok" / "updates", paths, {}, signer.public_key_base64());
  ASSERT_TRUE(started);
  EXPECT_FALSE((*started)->automatic_checks_enabled());
  EXPECT_FALSE((*started)->preferences_saved()) << "the question is asked again";
  EXPECT_EQ(read_file(dir / "ok" / "updates" / "preferences.invalid"), "{}");
}

}  // namespace
}  // namespace corvanta::update
