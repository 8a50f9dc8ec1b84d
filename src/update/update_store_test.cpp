/*
 * Runs the update store against a real directory: each test gets a fresh one, plants files in it
 * through plain filesystem calls, calls the store functions and then checks both the returned
 * error and what is left on disk. Cases that need a file of another user run only where ownership
 * can be given away. The later tests reach the store through `load_schedule` and `save_schedule`,
 * which build on its reads, its lock, its quarantine and its atomic writes.
 */
#include "src/update/update_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/base/testing/temp_dir.hpp"
#include "core/update/store_records.hpp"
#include "src/update/update_schedule.hpp"

namespace corvanta::update {
namespace {

using corvanta::testing::error_text;
using corvanta::testing::mode_of;
using corvanta::testing::read_file;
using corvanta::testing::TempDir;
namespace fs = std::filesystem;

// One message stands for every broken part of the rule, so mode, type, link count and owner cannot
// be told apart by the text.
constexpr auto kFileRule = "update file must be private, regular and singly linked";

class UpdateStore : public ::testing::Test {
 protected:
  // `updates` does not exist yet, so this open also creates it. A fatal failure here makes gtest
  // skip the test body, which would otherwise use an unopened `dir`.
  void SetUp() override {
    auto opened = open_update_dir(root / "updates");
    ASSERT_TRUE(opened) << opened.error().text();
    dir = std::move(*opened);
  }

  // A store file with the given content and mode, written behind the store's back.
  fs::path put(const std::string& name, const std::string& bytes, mode_t mode = 0600) {
    // The mode is set by a separate chmod because the umask may narrow the one a new file gets.
    fs::path path = root / "updates" / name;
    corvanta::testing::write_file(path, bytes);
    ::chmod(path.c_str(), mode);
    return path;
  }

  // Sorted because directory iteration has no fixed order; stray temporaries show up in the list
  // too.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(root / "updates")) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  }

  // Declared before `dir` and so destroyed after it: the store's descriptor is closed before the
  // temporary directory goes.
  TempDir root;
  UpdateDir dir;
};

TEST_F(UpdateStore, DirectoryIsCreatedPrivateAndMustStaySo) {
  EXPECT_EQ(mode_of(root / "updates"), 0700u);
  EXPECT_EQ(dir.owner, ::geteuid());

  fs::create_directory(root / "open");
  ::chmod((root / "open").c_str(), 0755);
  EXPECT_EQ(error_text(open_update_dir(root / "open")), "update directory must be owned by this user and mode 0700");
  EXPECT_EQ(mode_of(root / "open"), 0755u) << "the mode is not repaired";

  fs::create_directory_symlink(root / "updates", root / "link");
  // ENOTDIR, not the ELOOP a linked file gives below: the link itself is not a directory, and its
  // valid target is never looked at.
  auto through_link = open_update_dir(root / "link");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), IoError::os(ENOTDIR));

  // The mode is put right first, so only the foreign owner can be the reason for the refusal.
  if (corvanta::testing::give_to_other_user(root / "open")) {
    ::chmod((root / "open").c_str(), 0700);
    EXPECT_EQ(error_text(open_update_dir(root / "open")), "update directory must be owned by this user and mode 0700");
  }
}

TEST_F(UpdateStore, FileNames) {
  for (std::string_view bad : {"", ".", "..", "a/b", "/abs"})
    EXPECT_EQ(error_text(check_update_filename(bad)), "invalid update filename") << bad;
  // The length is given because a view built from the bare literal would end at the NUL and hold
  // the valid name "a".
  auto nul = check_update_filename(std::string_view("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().code, EINVAL);
  // Only the exact names "." and ".." are special; three dots are an ordinary name.
  EXPECT_TRUE(check_update_filename("..."));
  EXPECT_EQ(error_text(open_update_file(dir, "../x")), "invalid update filename");
}

TEST_F(UpdateStore, OnlyPrivateRegularSinglyLinkedFilesOpen) {
  put("good", "x");
  EXPECT_TRUE(open_update_file(dir, "good"));

  put("linked", "x");
  // The second name lies outside the store, yet it raises the link count to 2, which is what gets
  // the file refused.
  fs::create_hard_link(root / "updates" / "linked", root / "other-name");
  put("loose", "x", 0644);
  // Stricter than 0600 is refused as well: the mode must match exactly.
  put("read-only", "x", 0400);
  fs::create_directory(root / "updates" / "sub");
  ::chmod((root / "updates" / "sub").c_str(), 0600);
  // Opened without waiting for a writer, then refused.
  ASSERT_EQ(::mkfifo((root / "updates" / "fifo").c_str(), 0600), 0);
  // Each entry breaks one part of the rule; the directory and the fifo have mode 0600, so their
  // type alone is at fault.
  for (const char* name : {"linked", "loose", "read-only", "sub", "fifo"})
    EXPECT_EQ(error_text(open_update_file(dir, name)), kFileRule) << name;

  // The target would open under its own name, so the error comes from the link.
  fs::create_symlink(root / "updates" / "good", root / "updates" / "symlink");
  EXPECT_EQ(open_update_file(dir, "symlink").error().code, ELOOP);
  EXPECT_TRUE(open_update_file(dir, "missing").error().not_found());

  fs::path foreign = put("foreign", "x");
  if (corvanta::testing::give_to_other_user(foreign)) {
    EXPECT_EQ(error_text(open_update_file(dir, "foreign")), kFileRule);
  }
}

TEST_F(UpdateStore, ReadsAreCapped) {
  // The limit is inclusive: 4096 bytes pass a limit of 4096, and 4097 is the smallest size
  // refused.
  put("full", std::string(4096, 'a'));
  put("over", std::string(4097, 'a'));
  EXPECT_EQ(read_update_file(dir, "full", 4096)->value().size(), 4096u);
  EXPECT_EQ(error_text(read_update_file(dir, "over", 4096)), "update state over cap");
  EXPECT_EQ(read_update_file(dir, "missing", 4096).value(), std::nullopt);

  // Here absence and excess size are results, not errors, so recovery code can choose what to do;
  // a file that breaks the privacy rule is still an error.
  EXPECT_EQ(read_update_file_limited(dir, "full")->kind, LimitedRead::Kind::Content);
  EXPECT_EQ(read_update_file_limited(dir, "over")->kind, LimitedRead::Kind::TooLarge);
  EXPECT_EQ(read_update_file_limited(dir, "missing")->kind, LimitedRead::Kind::Absent);
  put("loose", "{}", 0644);
  EXPECT_EQ(error_text(read_update_file_limited(dir, "loose")), kFileRule);
}

TEST_F(UpdateStore, CreateIsExclusiveAndPrivate) {
  // With the umask cleared, the mode seen is the one the store asked for. It is restored before
  // the first assertion, which could leave the test early.
  mode_t old_umask = ::umask(0);
  auto created = create_update_file(dir, "new");
  ::umask(old_umask);
  ASSERT_TRUE(created);
  EXPECT_EQ(mode_of(root / "updates" / "new"), 0600u);
  EXPECT_EQ(create_update_file(dir, "new").error().code, EEXIST);
}

TEST_F(UpdateStore, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  put("pending.json", "old");
  // A leftover temporary must not get in the way of a new write. It is deleted by hand below so
  // that the final listing shows only what the writes left.
  put("stage-00112233445566778899aabbccddeeff", "left by a crash");
  ASSERT_TRUE(write_update_file_atomic(dir, "pending.json", "new content"));
  fs::remove(root / "updates" / "stage-00112233445566778899aabbccddeeff");
  EXPECT_EQ(read_file(root / "updates" / "pending.json"), "new content");
  EXPECT_EQ(mode_of(root / "updates" / "pending.json"), 0600u);

  // The writer fails after 7 bytes have gone into the temporary: its own error must come back, and
  // the target must keep the earlier content.
  auto failed = write_update_file_atomic(dir, "pending.json", [](int fd) -> IoResult<void> {
    (void)!::write(fd, "partial", 7);
    return io_fail(IoError::other("writer gave up"));
  });
  EXPECT_EQ(error_text(failed), "writer gave up");
  EXPECT_EQ(error_text(write_update_file_atomic(dir, "a/b", "x")), "invalid update filename");
  EXPECT_EQ(read_file(root / "updates" / "pending.json"), "new content");
  EXPECT_EQ(names(), std::vector<std::string>{"pending.json"});
}

TEST_F(UpdateStore, QuarantineRenamesWhateverIsThereOverAnOlderCopy) {
  // A rename keeps the inode number while a copy gets a new one; 0 stands for a missing name.
  auto inode = [this](const char* name) {
    struct stat st {};
    return ::lstat((root / "updates" / name).c_str(), &st) == 0 ? st.st_ino : 0;
  };
  fs::path updates = root / "updates";
  // Far above both record limits (4096 and 69632), so the move cannot depend on reading the file.
  put("pending.json", std::string(5'000'000, 'x'));
  put("pending.invalid", "older copy");
  ino_t moved = inode("pending.json");
  ASSERT_TRUE(quarantine_update_file(dir, "pending.json", "pending.invalid"));
  EXPECT_EQ(inode("pending.invalid"), moved) << "renamed, not copied";
  EXPECT_EQ(names(), std::vector<std::string>{"pending.invalid"});
  EXPECT_TRUE(quarantine_update_file(dir, "pending.json", "pending.invalid").error().not_found());

  // Things that cannot be opened move the same way, over an older copy of
  // any kind; only a directory with something in it stays in the way.
  fs::create_directory(updates / "pending.json");
  // The older copy is a regular file, over which a plain rename(2) will not put a directory.
  ASSERT_TRUE(quarantine_update_file(dir, "pending.json", "pending.invalid"));
  EXPECT_TRUE(fs::is_directory(updates / "pending.invalid"));
  fs::create_symlink(updates / "elsewhere", updates / "pending.json");
  // The reverse case: a link, whose target does not exist, replaces an empty directory. The link
  // itself is moved, not followed.
  ASSERT_TRUE(quarantine_update_file(dir, "pending.json", "pending.invalid"));
  EXPECT_TRUE(fs::is_symlink(updates / "pending.invalid"));
  fs::create_directories(updates / "pending.json" / "inside");
  ASSERT_TRUE(quarantine_update_file(dir, "pending.json", "pending.invalid"));
  put("pending.json", "x");
  // `pending.invalid` now holds `inside`, so the move fails and the source must stay under its own
  // name.
  EXPECT_FALSE(quarantine_update_file(dir, "pending.json", "pending.invalid"));
  EXPECT_TRUE(fs::exists(updates / "pending.json"));
}

TEST_F(UpdateStore, ProcPathReachesTheFileWhileTheDuplicateIsOpen) {
  put("package-x.deb", "body");
  auto proc = update_file_proc_path(dir, "package-x.deb");
  ASSERT_TRUE(proc);
  EXPECT_GE(proc->directory.get(), 3);
  // The path names this process by number, not as "self", so it means the same file when another
  // process opens it.
  EXPECT_EQ(proc->path, "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(proc->directory.get()) +
                            "/package-x.deb");
  EXPECT_EQ(read_file(proc->path), "body");
  EXPECT_EQ(error_text(update_file_proc_path(dir, "..")), "invalid update filename");
}

TEST_F(UpdateStore, LockHeldByAnotherProcessWouldBlockAtOnce) {
  // `ready` carries the child's report and `release` the parent's permission to end, so the lock
  // is held for the whole middle part without relying on timing.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child keeps the lock until it has read a byte, then leaves by `_exit`, which skips the
    // destructors and exit handlers copied from the parent.
    auto lock = lock_update_store(dir);
    char byte = lock ? '1' : '0';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, '1');

  auto second = lock_update_store(dir);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, EWOULDBLOCK);

  ManualClock clock;
  auto waited = lock_update_store_within(dir, clock);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().code, EWOULDBLOCK);
  // At 20 ms a retry, 25 waits make 500 ms; the upper bound allows a 26th (520 ms) but not a 27th
  // (540 ms).
  EXPECT_GE(clock.slept(), std::chrono::milliseconds(500));
  EXPECT_LT(clock.slept(), std::chrono::milliseconds(540));

  // Nothing undecodable is moved while the lock is held elsewhere.
  put("schedule.json", "{}");
  EXPECT_EQ(load_schedule(dir, clock), ScheduleRecord{});
  EXPECT_EQ(read_file(root / "updates" / "schedule.json"), "{}");

  (void)!::write(release[1], "x", 1);
  // Waiting for the child's exit ensures its descriptor is closed, and the lock with it, before
  // the store is locked again.
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  EXPECT_TRUE(lock_update_store(dir));
  EXPECT_EQ(mode_of(root / "updates" / "package.lock"), 0600u);
}

TEST_F(UpdateStore, UndecodableScheduleIsMovedAsideAndReadsAsDefault) {
  ManualClock clock;
  // Valid JSON without the needed fields, text that is not JSON, and a file one byte over the 4096
  // limit all take the same path.
  for (std::string bad : {std::string("{}"), std::string("not json"), std::string(4097, ' ')}) {
    put("schedule.json", bad);
    EXPECT_EQ(load_schedule(dir, clock), ScheduleRecord{}) << bad;
    // From the second round on, this also shows the newer bad file replacing the older one.
    EXPECT_EQ(read_file(root / "updates" / "schedule.invalid"), bad);
    EXPECT_FALSE(fs::exists(root / "updates" / "schedule.json"));
    EXPECT_EQ(load_schedule(dir, clock), ScheduleRecord{});
  }
  // The lock was free at the first attempt each time, so no retry wait took place.
  EXPECT_EQ(clock.sleeps(), 0);
}

TEST_F(UpdateStore, ScheduleRoundTripAndUnreadableFiles) {
  ManualClock clock;
  EXPECT_EQ(load_schedule(dir, clock), ScheduleRecord{});
  ASSERT_TRUE(save_schedule(dir, true, 1700000000));
  EXPECT_EQ(load_schedule(dir, clock), (ScheduleRecord{1, true, 1700000000}));

  // An unknown schema version still decodes and is not moved aside; the absent last check reads as
  // no value.
  put("schedule.json", R"({"schema_version":9,"launched_before":true})");
  EXPECT_EQ(load_schedule(dir, clock), (ScheduleRecord{9, true, std::nullopt}));

  // The same "{}" is moved aside when its mode is 0600; at 0644 it cannot be opened, so its
  // content is never judged.
  put("schedule.json", "{}", 0644);
  EXPECT_EQ(load_schedule(dir, clock), ScheduleRecord{});
  EXPECT_FALSE(fs::exists(root / "updates" / "schedule.invalid")) << "an unreadable file is left alone";
}

TEST_F(UpdateStore, ConcurrentScheduleWritersLeaveOneWholeRecord) {
  auto writer = [this](bool launched, uint64_t time) {
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(save_schedule(dir, launched, time));
  };
  std::thread first(writer, true, 1);
  std::thread second(writer, false, 2);
  first.join();
  second.join();
  ScheduleRecord read = load_schedule(dir);
  // Each thread writes its own pair, so a mix such as true with 2 would betray a torn record.
  EXPECT_TRUE(read == (ScheduleRecord{1, true, 1}) || read == (ScheduleRecord{1, false, 2}));
  // No temporary is left, and no `package.lock` either: saving a schedule does not take the store
  // lock.
  EXPECT_EQ(names(), std::vector<std::string>{"schedule.json"});
}

}  // namespace
}  // namespace corvanta::update
