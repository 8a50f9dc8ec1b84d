#pragma once
// The loopback HTTPS server in a directory of the test's own; a server that
// cannot start fails the test.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/testing/temp_dir.hpp"
#include "src/update/http_client.hpp"
#include "tests/support/update_rig.hpp"

namespace corvanta::update::testing {

class LoopbackHttps {
 public:
  // With `files`, "/downloads/.../NAME" serves that directory's NAME; with
  // `log_answered`, the server keeps a log of the paths it answered.
  explicit LoopbackHttps(const std::string& files = {}, bool log_answered = false) {
    auto started = LoopbackHttpsServer::start(dir_.path(), files, log_answered);
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    server_.emplace(std::move(*started));
  }

  HttpClient client(Clock::Duration budget = std::chrono::seconds(60), bool trust_root = true) const {
    return HttpClient(options(budget, trust_root));
  }
  HttpClientOptions options(Clock::Duration budget = std::chrono::seconds(60), bool trust_root = true) const {
    return server_ ? server_->options(budget, trust_root) : HttpClientOptions{};
  }
  std::vector<std::string> answered() const { return server_ ? server_->answered() : std::vector<std::string>{}; }

 private:
  corvanta::testing::TempDir dir_;
  std::optional<LoopbackHttpsServer> server_;
};

}  // namespace corvanta::update::testing
