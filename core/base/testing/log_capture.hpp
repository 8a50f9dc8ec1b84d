#pragma once
// Test support: collects the log lines written while it lives instead of
// letting them reach standard error.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/log.hpp"

namespace corvanta::testing {

class LogCapture {
 public:
  LogCapture() {
    logging::set_sink_for_testing([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { logging::set_sink_for_testing(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace corvanta::testing
