/*
 * Tests the three identity checks: the early refusal of root, recognition of a network namespace
 * descriptor, and validation of a whole subject. The subject test starts from one accepted value
 * and breaks it a little per case, so the expected error kind points at the check that fired.
 */
#include "src/helper/identity/process_identity.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace corvanta::helper::identity {
namespace {

using protocol::HelperErrorKind;

TEST(ProcessIdentity, RootIsRefusedBeforeAnythingIsOpened) {
  // A zero in either argument gives RootDaemon; the other argument is nonzero, so each zero is
  // tested on its own.
  EXPECT_EQ(failure_kind(read_process_identity(0, 1000)), HelperErrorKind::RootDaemon);
  EXPECT_EQ(failure_kind(read_process_identity(static_cast<uint32_t>(::getpid()), 0)), HelperErrorKind::RootDaemon);
}

TEST(ProcessIdentity, NamespaceDescriptorCheck) {
  OwnedFd net(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
  auto ns = check_netns_fd(net.get());
  ASSERT_TRUE(ns);
  struct stat info {};
  ASSERT_EQ(::stat("/proc/self/ns/net", &info), 0);
  EXPECT_EQ(ns->inode, info.st_ino);
  EXPECT_EQ(ns->device, info.st_dev);

  // A UTS namespace file lives on the same file system as a network one, so passing here takes a
  // check of the namespace type as well.
  OwnedFd uts(::open("/proc/self/ns/uts", O_RDONLY | O_CLOEXEC));
  OwnedFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(failure_kind(check_netns_fd(uts.get())), HelperErrorKind::NetworkNamespace);
  EXPECT_EQ(failure_kind(check_netns_fd(null.get())), HelperErrorKind::NetworkNamespace);
  EXPECT_EQ(failure_kind(check_netns_fd(-1)), HelperErrorKind::NetworkNamespace);
}

ProcessSubject good_subject() {
  ProcessSubject subject;
  subject.session_id = "c2";
  subject.identity = {1000, 4242, 99, {1}};
  subject.network_namespace = {4, 4026531840};
  subject.session_timestamp = 1234;
  return subject;
}

TEST(ProcessIdentity, SubjectChecks) {
  using K = HelperErrorKind;
  EXPECT_TRUE(check_subject(good_subject()));
  struct Case {
    const char* what;
    void (*change)(ProcessSubject&);
    K error;
  };
  // The row with two faults fixes the order of checks: a bad namespace is reported ahead of uid 0.
  const Case cases[] = {
      {"inode 0", [](ProcessSubject& s) { s.network_namespace.inode = 0; }, K::NetworkNamespace},
      {"device 0 and uid 0", [](ProcessSubject& s) { s.network_namespace.device = 0; s.identity.uid = 0; },
       K::NetworkNamespace},
      {"uid 0", [](ProcessSubject& s) { s.identity.uid = 0; }, K::RootDaemon},
      {"pid 0", [](ProcessSubject& s) { s.identity.pid = 0; }, K::InvalidSubject},
      {"ticks 0", [](ProcessSubject& s) { s.identity.start_ticks = 0; }, K::InvalidSubject},
      {"boot id 0", [](ProcessSubject& s) { s.identity.boot_id = {}; }, K::InvalidSubject},
      {"timestamp 0", [](ProcessSubject& s) { s.session_timestamp = 0; }, K::InvalidSubject},
      {"empty session", [](ProcessSubject& s) { s.session_id.clear(); }, K::InvalidSubject},
      {"long session", [](ProcessSubject& s) { s.session_id = std::string(65, 'a'); }, K::InvalidSubject},
      {"dotted session", [](ProcessSubject& s) { s.session_id = "c.2"; }, K::InvalidSubject},
  };
  for (const Case& c : cases) {
    ProcessSubject subject = good_subject();
    c.change(subject);
    auto result = check_subject(subject);
    // ASSERT leaves the test here, because a successful result has no error to read below.
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, c.error) << c.what;
  }
  // 64 characters is the accepted limit; the table's 65 is the first length refused.
  ProcessSubject longest = good_subject();
  longest.session_id = std::string(64, 'a');
  EXPECT_TRUE(check_subject(longest));
}

}  // namespace
}  // namespace corvanta::helper::identity
