// Children that a process keeps across exec: the new image reaps them.

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "src/platform/process/inherited_children.hpp"

namespace corvanta::platform {
namespace {

constexpr const char* kSecondImageVariable = "CORVANTA_TEST_INHERITED_CHILDREN";

bool gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// The image the test's child execs into: its two children were started by
// the image before, one ended before the exec, one ends after it.
TEST(InheritedChildren, SecondImage) {
  if (!std::getenv(kSecondImageVariable)) GTEST_SKIP() << "runs only as the image a test execs";
  const std::vector<pid_t> children = own_children();
  ASSERT_EQ(children.size(), 2u);
  reap_inherited_children();
  auto all_gone = [&] { return std::ranges::all_of(children, gone); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!all_gone() && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(all_gone());
  EXPECT_TRUE(own_children().empty());
}

void nap(long milliseconds) {
  timespec pause{0, milliseconds * 1000 * 1000};
  ::nanosleep(&pause, nullptr);
}

TEST(InheritedChildren, TheNewImageReapsWhatTheOldOneLeft) {
  if (std::getenv(kSecondImageVariable)) GTEST_SKIP();
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  environment.push_back(std::string(kSecondImageVariable) + "=1");
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char filter[] = "--gtest_filter=InheritedChildren.SecondImage";
  char* argv[] = {self, filter, nullptr};

  const pid_t image = ::fork();
  ASSERT_GE(image, 0);
  if (image == 0) {
    // Between fork and exec: async-signal-safe calls only.
    if (::fork() == 0) ::_exit(0);
    if (::fork() == 0) {
      nap(500);
      ::_exit(0);
    }
    nap(100);
    ::execve(self, argv, envp.data());
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(image, &status, 0), image);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "second image status " << status;
}

}  // namespace
}  // namespace corvanta::platform
