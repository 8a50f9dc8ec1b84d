// Root tests run in fresh network namespaces; this checks the machinery itself.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Forks a child that unshares its network namespace and checks that it lands in a new one holding
// only lo, while the parent stays in its own.
ino_t namespace_inode() {
  struct stat info {};
  if (stat("/proc/self/ns/net", &info) != 0) return 0;
  return info.st_ino;
}

TEST(RootEnvironment, FreshNetworkNamespaceHasOnlyLoopback) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ino_t parent = namespace_inode();
  // A child does the unshare so that the test process keeps its namespace; exit codes 10 to 13
  // tell which step failed, and 0 means success.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(10);
    if (namespace_inode() == parent) _exit(11);
    std::vector<std::string> names;
    struct if_nameindex* list = if_nameindex();
    if (!list) _exit(12);
    for (auto* it = list; it->if_index != 0; ++it) names.emplace_back(it->if_name);
    if_freenameindex(list);
    _exit(names == std::vector<std::string>{"lo"} ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(namespace_inode(), parent);
}

}  // namespace
