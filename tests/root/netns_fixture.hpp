#pragma once
// A fresh network namespace per test, held by a descriptor in this process,
// with helpers that run `ip` or a function inside it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "core/base/json.hpp"
#include "core/base/owned_fd.hpp"

namespace corvanta::testing {

class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    std::thread([this] {
      if (unshare(CLONE_NEWNET) == 0) netns_.reset(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    }).join();
    ASSERT_TRUE(netns_.valid());
  }

 public:

  // A duplicate of the namespace descriptor, as a caller's pinned ns/net would give.
  OwnedFd netns_copy() const { return OwnedFd(fcntl(netns_.get(), F_DUPFD_CLOEXEC, 3)); }

  // Runs `ip ARGS` in the namespace; returns its standard output, or fails the test.
  std::string ip(const std::string& args) const {
    std::string command = "nsenter --net=/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(netns_.get()) +
                          " ip " + args + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
      ADD_FAILURE() << "cannot run " << command;
      return output;
    }
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command << ": " << output;
    return output;
  }

  json::Value ip_json(const std::string& args) const {
    auto value = json::parse(ip("-j " + args));
    EXPECT_TRUE(value.has_value()) << args;
    return value ? *value : json::Value();
  }

  // Runs `body` on a thread that has entered the namespace.
  void in_namespace(const std::function<void()>& body) const {
    std::thread([&] {
      ASSERT_EQ(setns(netns_.get(), CLONE_NEWNET), 0);
      body();
    }).join();
  }

  OwnedFd netns_;
};

}  // namespace corvanta::testing
