// Pinning real processes: children dropped to another user, moved to their
// own network namespaces, exited, and replaced by a process with the same pid.
#include "src/helper/identity/process_identity.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "src/helper/identity/proc_text.hpp"

namespace corvanta::helper::identity {
namespace {

using protocol::HelperErrorKind;

// Pins real forked processes and checks both what the pinned handle reports and which error kind
// each refusal gives. Child forks a process that drops its privileges and talks to the test over
// two pipes: it reports when it is ready to be pinned, then obeys one-byte commands. A test pins
// it by pid and user, may then kill it or move it to another namespace, and reads it again through
// the same handle. The pid has to be saved before the child is reaped, since reaping resets it to
// -1.
constexpr uid_t kNobody = 65534;

struct ChildOptions {
  bool own_network_namespace = false;
  bool keep_saved_root = false;
  pid_t exact_pid = 0;  // 0: whatever fork gives
};

// A child that drops to `kNobody`, reports ready and then serves one-byte
// commands until its command pipe closes. Only raw system calls run in it.
class Child {
 public:
  // Forks only once both pipes exist, then blocks until the child reports or dies. If a pipe
  // cannot be made, pid_ stays -1 and started() is false.
  explicit Child(ChildOptions options) {
    int ready[2], command[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(command, O_CLOEXEC) != 0) return;
    pid_ = spawn(options.exact_pid);
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(command[1]);
      run(options, ready[1], command[0]);
    }
    ::close(ready[1]);
    ::close(command[0]);
    ready_ = ready[0];
    command_ = command[1];
    // The parent has closed its copies of the child's ends, so a child that exits during setup
    // gives end of file here instead of a hang.
    if (pid_ > 0) started_ = reply() == 'R';
  }

  // Kills rather than waiting for the child to see its pipe close, and reaps so that no zombie
  // keeps the pid. After kill_and_reap pid_ is -1, so a pid since given to another process is not
  // signalled.
  ~Child() {
    if (command_ >= 0) ::close(command_);
    if (ready_ >= 0) ::close(ready_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      reap();
    }
  }

  pid_t pid() const { return pid_; }
  bool started() const { return started_; }

  // Asks the child to enter a new user and network namespace and drop the
  // capabilities it gets there; false if the kernel does not allow it.
  bool enter_new_network_namespace() {
    char c = 'N';
    if (::write(command_, &c, 1) != 1) return false;
    return reply() == 'n';
  }

  // Waits for the exit as well, because the kernel can hand the pid out again only after the child
  // is reaped.
  void kill_and_reap() {
    ::kill(pid_, SIGKILL);
    reap();
  }

 private:
  // fork cannot choose a pid, so a wanted one goes through clone3: set_tid points at a single pid,
  // for the innermost pid namespace. With no stack given, the call returns in both processes as
  // fork does; it gives -1 if the pid is taken.
  static pid_t spawn(pid_t exact_pid) {
    if (exact_pid == 0) return ::fork();
    clone_args args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<uint64_t>(&exact_pid);
    args.set_tid_size = 1;
    return static_cast<pid_t>(::syscall(SYS_clone3, &args, sizeof args));
  }

  // The order matters: unshare and the group changes need root, so the uid goes last, as dropping
  // it gives up the right to do the others. A failing step exits before 'R' is sent, which the
  // parent sees as started() being false.
  [[noreturn]] static void run(const ChildOptions& options, int ready, int command) {
    auto report = [&](char c) { (void)!::write(ready, &c, 1); };
    if (options.own_network_namespace && ::unshare(CLONE_NEWNET) != 0) _exit(10);
    // A parent that already dropped to kNobody passes that on through fork, leaving nothing to
    // drop.
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0) _exit(11);
      // With keep_saved_root the real and effective uid are kNobody but the saved one stays 0, so
      // the process could still switch back to root.
      if (::setresuid(kNobody, kNobody, options.keep_saved_root ? 0 : kNobody) != 0) _exit(12);
    }
    // Changing the uid leaves the process non-dumpable, which hands its
    // namespace files to root; a daemon the user starts is dumpable.
    if (::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) _exit(13);
    report('R');
    char c;
    while (::read(command, &c, 1) == 1) {
      if (c != 'N') continue;
      // The new user namespace is what lets an unprivileged process make a network namespace; it
      // also grants a full capability set, which capset then clears.
      bool ok = ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct none[2] = {};
      ok = ok && ::syscall(SYS_capset, &header, none) == 0;
      report(ok ? 'n' : 'f');
    }
    _exit(0);
  }

  // 0 stands for end of file or a read error, so it matches neither 'R' nor 'n'.
  char reply() {
    char c = 0;
    return ::read(ready_, &c, 1) == 1 ? c : 0;
  }

  void reap() {
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int ready_ = -1;
  int command_ = -1;
  bool started_ = false;
};

// Reads field 22 of the stat line, the start time. The second field is the command name in
// parentheses and may itself hold spaces or ')', so parsing starts two characters after the last
// ')', at field 3, and the twentieth word read is field 22.
uint64_t start_ticks_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), {});
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) rest >> field;
  return std::stoull(field);
}

ino_t namespace_inode(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class ProcessIdentityRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  }
};

TEST_F(ProcessIdentityRoot, DroppedChildInItsOwnNamespace) {
  Child child({.own_network_namespace = true});
  ASSERT_TRUE(child.started());
  auto handle = read_process_identity(static_cast<uint32_t>(child.pid()), kNobody);
  ASSERT_TRUE(handle) << handle.error().text();
  const ProcessHandle& h = **handle;
  EXPECT_EQ(h.identity.uid, kNobody);
  EXPECT_EQ(h.identity.pid, static_cast<uint32_t>(child.pid()));
  EXPECT_EQ(h.identity.start_ticks, start_ticks_of(child.pid()));
  EXPECT_EQ(h.identity.boot_id, read_boot_id());
  EXPECT_EQ(h.parent_pid, static_cast<uint32_t>(::getpid()));
  ino_t child_ns = namespace_inode("/proc/" + std::to_string(child.pid()) + "/ns/net");
  EXPECT_EQ(h.network_namespace.inode, child_ns);
  EXPECT_NE(h.network_namespace.inode, namespace_inode("/proc/self/ns/net"));
  EXPECT_TRUE(read_proc_status(h));

  EXPECT_EQ(failure_kind(read_process_identity(static_cast<uint32_t>(child.pid()), 1000)), HelperErrorKind::CrossUser);
}

// The desktop application pins the daemon it started without any privilege:
// an unprivileged process reads its own child.
TEST_F(ProcessIdentityRoot, UnprivilegedParentPinsItsChild) {
  // Privileges are dropped in a fork because the test process has to stay root for other tests.
  // The exit code carries the result: 20 to 22 for a failed step, and 30 plus the error kind when
  // pinning is refused.
  pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0 || ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0)
      _exit(20);
    Child daemon({});
    if (!daemon.started()) _exit(21);
    auto handle = read_process_identity(static_cast<uint32_t>(daemon.pid()), kNobody);
    if (!handle) _exit(30 + static_cast<int>(handle.error().kind));
    bool ok = (*handle)->parent_pid == static_cast<uint32_t>(::getpid()) &&
              (*handle)->identity.start_ticks == start_ticks_of(daemon.pid()) && read_proc_status(**handle);
    // _exit skips the destructor of daemon; the daemon ends by itself when this process's end of
    // its command pipe closes.
    _exit(ok ? 0 : 22);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(parent, &status, 0), parent);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ProcessIdentityRoot, RefusedChildren) {
  Child saved_root({.keep_saved_root = true});
  ASSERT_TRUE(saved_root.started());
  EXPECT_EQ(failure_kind(read_process_identity(static_cast<uint32_t>(saved_root.pid()), kNobody)),
            HelperErrorKind::PrivilegedProcess);

  // Root itself, even when named by its real pid.
  EXPECT_EQ(failure_kind(read_process_identity(static_cast<uint32_t>(::getpid()), 0)), HelperErrorKind::RootDaemon);
}

TEST_F(ProcessIdentityRoot, ExitedProcessAndReusedPid) {
  Child first({});
  ASSERT_TRUE(first.started());
  pid_t pid = first.pid();
  auto handle = read_process_identity(static_cast<uint32_t>(pid), kNobody);
  ASSERT_TRUE(handle) << handle.error().text();
  first.kill_and_reap();
  EXPECT_EQ(failure_kind(read_proc_status(**handle)), HelperErrorKind::StaleProcess);

  Child second({.exact_pid = pid});
  if (!second.started()) GTEST_SKIP() << "the kernel did not give the pid out again";
  ASSERT_EQ(second.pid(), pid);
  // The pinned handle still refers to the process that exited.
  EXPECT_EQ(failure_kind(read_proc_status(**handle)), HelperErrorKind::StaleProcess);
  // Pinning the same pid afresh finds the new process, so staleness belongs to the handle and not
  // to the number.
  auto successor = read_process_identity(static_cast<uint32_t>(pid), kNobody);
  ASSERT_TRUE(successor);
  EXPECT_TRUE(read_proc_status(**successor));
}

TEST_F(ProcessIdentityRoot, NamespaceChangeAfterPinning) {
  Child child({});
  ASSERT_TRUE(child.started());
  auto handle = read_process_identity(static_cast<uint32_t>(child.pid()), kNobody);
  ASSERT_TRUE(handle) << handle.error().text();
  ASSERT_TRUE(read_proc_status(**handle));
  if (!child.enter_new_network_namespace()) GTEST_SKIP() << "user namespaces are not available";
  // The pid and start time are still the same; only the network namespace differs from the pinned
  // one.
  EXPECT_EQ(failure_kind(read_proc_status(**handle)), HelperErrorKind::NetworkNamespace);
}

TEST_F(ProcessIdentityRoot, HandoffDaemonChecks) {
  Child daemon({});
  ASSERT_TRUE(daemon.started());
  auto pinned = read_process_identity(static_cast<uint32_t>(daemon.pid()), kNobody);
  ASSERT_TRUE(pinned) << pinned.error().text();
  const ProcessHandle& handle = **pinned;

  uint32_t looked_up_pid = 0;
  // Answers for kNobody only and notes which pid was asked about, so that the test can check that
  // the daemon, not the owner, was looked up.
  SessionLookup session = [&](uint32_t pid, uint32_t uid) -> Expected<SessionInfo, HelperError> {
    looked_up_pid = pid;
    if (uid != kNobody) return protocol::refuse(HelperErrorKind::SessionLost);
    return SessionInfo{"c7", 5550};
  };
  SessionLookup lost = [](uint32_t, uint32_t) -> Expected<SessionInfo, HelperError> {
    return protocol::refuse(HelperErrorKind::SessionLost);
  };

  ProcessSubject owner;
  owner.session_id = "c7";
  owner.session_timestamp = 5550;
  // The daemon was forked by this process, so the owner must carry this process's pid to count as
  // its parent. The uid is the daemon's, although the test itself runs as root.
  owner.identity = {kNobody, static_cast<uint32_t>(::getpid()), 1, handle.identity.boot_id};
  owner.network_namespace = handle.network_namespace;
  protocol::DeviceReceipt receipt{handle.network_namespace, "cvt00000000aa", 9, {"10.77.0.5", "10.77.0.0/16", 1400}};

  auto record = check_handoff_daemon(handle, owner, handle.identity, 7, receipt, session);
  ASSERT_TRUE(record) << record.error().text();
  EXPECT_EQ(looked_up_pid, handle.identity.pid);
  EXPECT_EQ(record->daemon.identity, handle.identity);
  EXPECT_EQ(record->daemon.session_id, "c7");
  EXPECT_EQ(record->owner.identity.pid, owner.identity.pid);
  EXPECT_EQ(record->receipt, receipt);
  EXPECT_EQ(record->lease_id, 7u);

  // Each case spoils one input of the accepted call above and names the refusal it must cause.
  struct Case {
    const char* what;
    void (*change)(ProcessSubject& owner, protocol::ProcessIdentity& claimed, protocol::DeviceReceipt& receipt,
                   uint64_t& lease_id, bool& lose_session);
    HelperErrorKind error;
  };
  const Case cases[] = {
      {"lease id 0", [](auto&, auto&, auto&, uint64_t& id, bool&) { id = 0; }, HelperErrorKind::DeviceParameters},
      {"not the owner's child", [](ProcessSubject& o, auto&, auto&, auto&, bool&) { o.identity.pid = 1; },
       HelperErrorKind::StaleProcess},
      {"claim with other start ticks", [](auto&, protocol::ProcessIdentity& c, auto&, auto&, bool&) { c.start_ticks++; },
       HelperErrorKind::StaleProcess},
      {"claim with another boot id", [](auto&, protocol::ProcessIdentity& c, auto&, auto&, bool&) { c.boot_id[0]++; },
       HelperErrorKind::StaleProcess},
      {"session gone", [](auto&, auto&, auto&, auto&, bool& lose) { lose = true; }, HelperErrorKind::SessionLost},
      {"owner of another user", [](ProcessSubject& o, auto&, auto&, auto&, bool&) { o.identity.uid = 1000; },
       HelperErrorKind::CrossUser},
      {"owner in another namespace", [](ProcessSubject& o, auto&, auto&, auto&, bool&) { o.network_namespace.inode++; },
       HelperErrorKind::NetworkNamespace},
      {"owner in another session", [](ProcessSubject& o, auto&, auto&, auto&, bool&) { o.session_timestamp++; },
       HelperErrorKind::SessionLost},
      {"device in another namespace",
       [](auto&, auto&, protocol::DeviceReceipt& r, auto&, bool&) { r.network_namespace.device++; },
       HelperErrorKind::NetworkNamespace},
  };
  for (const Case& c : cases) {
    ProcessSubject o = owner;
    protocol::ProcessIdentity claimed = handle.identity;
    protocol::DeviceReceipt r = receipt;
    uint64_t lease_id = 7;
    bool lose = false;
    c.change(o, claimed, r, lease_id, lose);
    auto result = check_handoff_daemon(handle, o, claimed, lease_id, r, lose ? lost : session);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, c.error) << c.what;
  }

  // The requesting process named as its own daemon: its parent is not itself.
  auto subject = revalidate_process(handle, session);
  ASSERT_TRUE(subject);
  ProcessSubject self_owner = *subject;
  EXPECT_EQ(failure_kind(check_handoff_daemon(handle, self_owner, handle.identity, 7, receipt, session)),
            HelperErrorKind::StaleProcess);
}

}  // namespace
}  // namespace corvanta::helper::identity
