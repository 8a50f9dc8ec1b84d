// Session and authorization checks against our logind and polkit stand-ins on
// the test environment's private system bus.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "src/helper/broker/caller_authorization.hpp"

namespace corvanta::helper::broker {
namespace {

using namespace std::chrono_literals;

// The mocks offer this interface next to the real one. The tests use it to set up sessions and
// answers, while the code under test talks to the usual interfaces.
constexpr char kMockInterface[] = "org.freedesktop.DBus.Mock";
constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kPolkit[] = "org.freedesktop.PolicyKit1";
constexpr char kPolkitPath[] = "/org/freedesktop/PolicyKit1/Authority";

// A dbusmock service started from one of our templates; stopped when dropped.
class MockService {
 public:
  // Starts the service in a child process and returns once its name is on the bus or the tries are
  // used up. It does not fail by itself: callers must look at ready().
  MockService(const std::string& template_name, const char* bus_name) {
    std::string path = std::string(CORVANTA_TESTS_DIR) + "/dbus/" + template_name;
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      execl("/usr/bin/python3", "python3", "-m", "dbusmock", "--system", "--template", path.c_str(), nullptr);
      // Reached just when the exec fails. _exit skips the exit handlers copied from the test
      // process.
      _exit(127);
    }
    sd_bus* bus = nullptr;
    // Returning here leaves ready_ false, but the child is already known by its pid, so the
    // destructor still stops it.
    if (sd_bus_open_system(&bus) < 0) return;
    // At most 200 tries with 50 ms between them, so about 10 seconds for the service to come up.
    for (int i = 0; i < 200 && !ready_; ++i) {
      sd_bus_error error = SD_BUS_ERROR_NULL;
      sd_bus_message* reply = nullptr;
      // Asks the bus itself who owns the name, so waiting does not depend on the service answering
      // yet.
      if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", &error, &reply, "s", bus_name) >= 0) {
        int has = 0;
        sd_bus_message_read(reply, "b", &has);
        ready_ = has != 0;
      }
      sd_bus_message_unref(reply);
      sd_bus_error_free(&error);
      if (!ready_) std::this_thread::sleep_for(50ms);
    }
    sd_bus_flush_close_unref(bus);
  }
  ~MockService() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Waits until the process is gone, so a test that goes on after stop() finds no service on the
    // bus.
    waitpid(pid_, nullptr, 0);
    // Makes a second stop() do nothing, as happens when a test stops the service and the
    // destructor follows.
    pid_ = -1;
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// One call on the system bus; the reply is handed to `read` when given.
template <typename... Args>
void bus_call(const char* destination, const char* path, const char* interface, const char* member,
              const char* types, std::function<void(sd_bus_message*)> read, Args... args) {
  // Each call opens and closes its own connection, so no bus state is carried from one call to the
  // next.
  sd_bus* bus = nullptr;
  ASSERT_GE(sd_bus_open_system(&bus), 0);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int result = sd_bus_call_method(bus, destination, path, interface, member, &error, &reply, types, args...);
  EXPECT_GE(result, 0) << member << ": " << (error.message ? error.message : "");
  // Runs before the reply is released, because strings read from a message belong to that message.
  if (result >= 0 && read) read(reply);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
}

class CallerAuthorizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies can rely on both mocks.
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    if (!std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) GTEST_SKIP() << "needs the private system bus of tests/with-test-env";
    logind_ = std::make_unique<MockService>("corvanta_logind.py", kLogind);
    polkit_ = std::make_unique<MockService>("corvanta_polkit.py", kPolkit);
    ASSERT_TRUE(logind_->ready());
    ASSERT_TRUE(polkit_->ready());
  }

  void add_session(const char* id, uint32_t uid, bool active, bool remote, const char* state, uint64_t timestamp) {
    // The arguments go through C varargs and must match the type letters in size: s, u, b, t. A
    // D-Bus boolean is passed as an int, hence the 1 and 0.
    bus_call(kLogind, kLogindPath, kMockInterface, "AddTestSession", "subbst", {}, id, uid, active ? 1 : 0,
             remote ? 1 : 0, state, timestamp);
  }
  void attach(uint32_t pid, const char* session) {
    bus_call(kLogind, kLogindPath, kMockInterface, "AttachProcess", "us", {}, pid, session);
  }
  void set_display(uint32_t uid, const char* session) {
    bus_call(kLogind, kLogindPath, kMockInterface, "SetUserDisplay", "us", {}, uid, session);
  }
  void set_active(const char* session, bool active) {
    // The mock's object path puts an underscore before the id, so session "c1" is found under
    // "_c1".
    std::string path = std::string("/org/freedesktop/login1/session/_") + session;
    // Sets the property as a variant: "v" is followed by the inner type "b" and then the value.
    bus_call(kLogind, path.c_str(), "org.freedesktop.DBus.Properties", "Set", "ssv", {},
             "org.freedesktop.login1.Session", "Active", "b", active ? 1 : 0);
  }
  void polkit_answer(const char* answer) {
    bus_call(kPolkit, kPolkitPath, kMockInterface, "SetAnswer", "s", {}, answer);
  }
  void polkit_expect(uint32_t pid, uint64_t start, int32_t uid) {
    bus_call(kPolkit, kPolkitPath, kMockInterface, "ExpectSubject", "uti", {}, pid, start, uid);
  }
  std::vector<std::string> polkit_subjects() {
    std::vector<std::string> subjects;
    bus_call(kPolkit, kPolkitPath, kMockInterface, "ReceivedSubjects", "", [&](sd_bus_message* reply) {
      char** list = nullptr;
      // The array and each string in it now belong to the caller, so both are freed once the
      // strings are copied.
      if (sd_bus_message_read_strv(reply, &list) < 0) return;
      for (char** it = list; it && *it; ++it) {
        subjects.emplace_back(*it);
        free(*it);
      }
      free(list);
    });
    return subjects;
  }
  uint32_t polkit_release() {
    uint32_t released = 0;
    bus_call(kPolkit, kPolkitPath, kMockInterface, "ReleaseHanging", "",
             [&](sd_bus_message* reply) { sd_bus_message_read(reply, "u", &released); });
    return released;
  }

  // A caller in a good session whose subject polkit expects.
  ProcessSubject granted_caller() {
    add_session("c1", 1000, true, false, "active", 777);
    attach(4'100'000, "c1");
    polkit_expect(4'100'000, 123456, 1000);
    ProcessSubject subject;
    subject.session_id = "c1";
    subject.identity = {.uid = 1000, .pid = 4'100'000, .start_ticks = 123456, .boot_id = {1}};
    subject.network_namespace = {.device = 4, .inode = 4026531840};
    subject.session_timestamp = 777;
    return subject;
  }

  std::unique_ptr<MockService> logind_;
  std::unique_ptr<MockService> polkit_;
};

TEST_F(CallerAuthorizationTest, OnlyALocalActiveSessionOfTheCallersUserQualifies) {
  struct Case {
    const char* id;
    uint32_t uid;
    bool active;
    bool remote;
    const char* state;
    bool qualifies;
  };
  // The first row meets every condition and each later one breaks at least one: remote, not
  // active, active but with state "online", closing, or owned by user 1001 while the caller is
  // 1000.
  Case cases[] = {
      {"good", 1000, true, false, "active", true},
      {"ssh", 1000, true, true, "active", false},
      {"inactive", 1000, false, false, "online", false},
      {"background", 1000, true, false, "online", false},
      {"closing", 1000, false, false, "closing", false},
      {"other", 1001, true, false, "active", false},
  };
  uint32_t pid = 4'000'000;  // no such process, so the cgroup fallback cannot apply
  for (const Case& c : cases) {
    add_session(c.id, c.uid, c.active, c.remote, c.state, 4242);
    // Each case gets a pid of its own, so a session attached for an earlier row cannot answer for
    // a later one.
    attach(++pid, c.id);
    auto session = logind_session(pid, 1000);
    if (c.qualifies) {
      ASSERT_TRUE(session.has_value()) << c.id;
      EXPECT_EQ(session->id, c.id);
      EXPECT_EQ(session->timestamp, 4242u);
    } else {
      ASSERT_FALSE(session.has_value()) << c.id;
      EXPECT_EQ(session.error(), HelperErrorKind::SessionLost) << c.id;
    }
  }
  EXPECT_EQ(logind_session_lookup()(++pid, 1000).error(), HelperErrorKind::SessionLost);  // no session at all
  logind_->stop();
  // This pid was attached to the "good" session and qualified above, so its refusal comes from the
  // stopped service.
  EXPECT_EQ(logind_session(4'000'001, 1000).error(), HelperErrorKind::SessionLost);  // logind gone
}

// A process whose unified cgroup is `path`, made in a private mount of the
// cgroup2 hierarchy; it stays there until the returned guard is dropped.
class CgroupProcess {
 public:
  explicit CgroupProcess(const std::string& path) {
    // The first pipe carries one byte with the child's result; the second holds the child in its
    // cgroup until the parent closes it.
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      // The child must drop its own copy of the write end, or its later read would not see the
      // parent close the pipe.
      close(down[1]);
      char root[] = "/tmp/corvanta-cgroup.XXXXXX";
      // The new mount namespace and the private, recursive remount keep the cgroup2 mount below
      // from spreading to the rest of the system.
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          !mkdtemp(root) || mount("cgroup2", root, "cgroup2", 0, nullptr) != 0)
        _exit(1);
      std::vector<std::string> made;
      std::string dir = root;
      // Creates the path level by level, starting behind the leading slash: "/a/b" gives root/a
      // and then root/a/b.
      for (size_t start = 1; start < path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        dir += "/" + path.substr(start, end - start);
        // Remembers the levels created here; those that existed before are used but not removed at
        // the end.
        if (mkdir(dir.c_str(), 0755) == 0) made.push_back(dir);
        start = end + 1;
      }
      auto move_to = [](const std::string& group) {
        int fd = open((group + "/cgroup.procs").c_str(), O_WRONLY);
        // Writing 0 to cgroup.procs moves the writing process itself.
        bool ok = fd >= 0 && write(fd, "0", 1) == 1;
        if (fd >= 0) close(fd);
        return ok;
      };
      char byte = move_to(dir) ? 'y' : 'n';
      (void)!write(up[1], &byte, 1);
      (void)!read(down[0], &byte, 1);
      // A cgroup that still holds a process cannot be removed, so the child leaves first. The
      // levels then go deepest first, since a parent with child groups cannot be removed either.
      move_to(root);
      for (auto it = made.rbegin(); it != made.rend(); ++it) rmdir(it->c_str());
      umount(root);
      rmdir(root);
      _exit(0);
    }
    // With the parent's copy closed, the read below ends even if the child exits without
    // reporting, and moved_ stays false.
    close(up[1]);
    close(down[0]);
    release_ = down[1];
    char byte = 0;
    moved_ = read(up[0], &byte, 1) == 1 && byte == 'y';
    close(up[0]);
  }
  ~CgroupProcess() {
    if (pid_ <= 0) return;
    // Closing the last write end ends the child's read. It then cleans up its groups, and the wait
    // lasts until that is done.
    close(release_);
    waitpid(pid_, nullptr, 0);
  }
  bool moved() const { return moved_; }
  uint32_t pid() const { return static_cast<uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool moved_ = false;
};

TEST_F(CallerAuthorizationTest, ServiceManagerProcessesFallBackToTheUsersDisplaySession) {
  add_session("d1", 1000, true, false, "active", 99);
  add_session("d2", 1002, true, false, "active", 98);
  // User 1000 has a display session, 1001 has none, and 1002 has a good one of its own.
  set_display(1000, "d1");
  set_display(1001, "");
  set_display(1002, "d2");
  struct Case {
    const char* name;
    std::string cgroup;
    uint32_t uid;
    bool qualifies;
  };
  // These processes are attached to no session, so the cgroup path decides. In the second row the
  // manager belongs to user 1002, who has a usable display session, but the caller is 1000, so the
  // mismatch alone must refuse it.
  Case cases[] = {
      {"own service manager", "/user.slice/user-1000.slice/user@1000.service/app.slice/corvanta-test.scope", 1000,
       true},
      {"another user's manager", "/user.slice/user-1002.slice/user@1002.service/app.slice/corvanta-test.scope", 1000,
       false},
      {"no display session", "/user.slice/user-1001.slice/user@1001.service/app.slice/corvanta-test.scope", 1001,
       false},
      {"outside any manager", "/corvanta-test.slice/corvanta-test.scope", 1000, false},
  };
  for (const Case& c : cases) {
    // Lives until the end of the loop body, so the process is still in its cgroup during the
    // lookup.
    CgroupProcess process(c.cgroup);
    ASSERT_TRUE(process.moved()) << c.name;
    auto session = logind_session(process.pid(), c.uid);
    if (c.qualifies) {
      ASSERT_TRUE(session.has_value()) << c.name;
      EXPECT_EQ(session->id, "d1");
      EXPECT_EQ(session->timestamp, 99u);
    } else {
      ASSERT_FALSE(session.has_value()) << c.name;
      EXPECT_EQ(session.error(), HelperErrorKind::SessionLost) << c.name;
    }
  }
}

TEST_F(CallerAuthorizationTest, PolkitGrantsTheExactSubjectAndSetsTheDeadline) {
  ProcessSubject caller = granted_caller();
  polkit_answer("allow");
  // Time is read on both sides of the call, so the deadline can be checked as 10,000 ms after a
  // moment between the two.
  uint64_t before = boottime_ms();
  auto granted = authorize_open(caller, "home", before);
  uint64_t after = boottime_ms();
  ASSERT_TRUE(granted.has_value()) << granted.error().text();
  EXPECT_EQ(granted->owner.identity, caller.identity);
  EXPECT_TRUE(granted->owner.same_session(caller));
  EXPECT_EQ(granted->instance, "home");
  EXPECT_GE(granted->deadline, before + 10'000);
  EXPECT_LE(granted->deadline, after + 10'000);
  // Exactly one subject, so polkit was asked once, with the pid, start time and uid of the caller.
  EXPECT_THAT(polkit_subjects(),
              ::testing::ElementsAre("unix-process pid=UInt32:4100000 start-time=UInt64:123456 uid=Int32:1000"));

  // Another start time is another process: the stand-in, like polkit, says no.
  ProcessSubject reused = caller;
  reused.identity.start_ticks = 123457;
  EXPECT_EQ(polkit_check(reused).error(), HelperErrorKind::AuthorizationDenied);
  // A clock that could not be read when the request began leaves no time.
  EXPECT_EQ(authorize_open(caller, "home", UINT64_MAX).error(), HelperErrorKind::Expired);
}

TEST_F(CallerAuthorizationTest, PolkitRefusalsAndFailures) {
  ProcessSubject caller = granted_caller();
  polkit_answer("deny");
  EXPECT_EQ(polkit_check(caller).error(), HelperErrorKind::AuthorizationDenied);

  polkit_answer("hang");
  auto started = std::chrono::steady_clock::now();
  // The mock holds back its answer, so the one-second limit has to end the call. The outcome is
  // unavailable, not denied, and the check below shows that the limit was waited out.
  EXPECT_EQ(polkit_check(caller, BusTimeouts{.polkit = 1s}).error(), HelperErrorKind::AuthorizationUnavailable);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  polkit_release();

  ProcessSubject other_session = caller;
  // The session was registered with 777. The same id with another timestamp counts as a different
  // session.
  other_session.session_timestamp = 778;
  size_t asked = polkit_subjects().size();
  EXPECT_EQ(polkit_check(other_session).error(), HelperErrorKind::SessionLost);
  EXPECT_EQ(polkit_subjects().size(), asked);  // polkit was never asked

  polkit_->stop();
  // A missing service gives the same error as one that does not answer in time.
  EXPECT_EQ(polkit_check(caller).error(), HelperErrorKind::AuthorizationUnavailable);
}

TEST_F(CallerAuthorizationTest, ASessionThatEndsDuringTheDialogIsLost) {
  ProcessSubject caller = granted_caller();
  polkit_answer("hang");
  // The check blocks while the answer hangs, so it runs on its own thread and this one can change
  // the session meanwhile.
  auto check = std::async(std::launch::async, [&] { return polkit_check(caller); });
  // Waits up to 5 seconds until polkit has received the question. Ending the session earlier could
  // make the check fail before the dialog instead of during it.
  for (int i = 0; i < 200 && polkit_subjects().empty(); ++i) std::this_thread::sleep_for(25ms);
  set_active("c1", false);
  // One pending question was released, which shows that the check was still waiting when the
  // session became inactive.
  EXPECT_EQ(polkit_release(), 1u);
  auto result = check.get();
  ASSERT_FALSE(result.has_value());
  // The session was good when the question was sent, so this error means that it is looked at
  // again after polkit has answered.
  EXPECT_EQ(result.error(), HelperErrorKind::SessionLost);
}

}  // namespace
}  // namespace corvanta::helper::broker
