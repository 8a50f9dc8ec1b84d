#pragma once
// A test fixture that starts the stand-in daemon corvanta-sim for the
// instance "demo" in a private home, with a request journal and the fault
// script members a test adds.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/base/testing/temp_dir.hpp"
#include "src/platform/user_paths.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/listening_socket.hpp"

namespace corvanta::testing {

class SimDaemonFixture : public ::testing::Test {
 protected:
  TempDir home;
  std::filesystem::path journal = home / "journal";
  platform::UserPaths paths{.root = home / ".corvanta"};
  std::filesystem::path socket = paths.root / "peer" / "demo" / "control.sock";
  ChildProcess daemon;

  // Starts `mesh start --instance=demo`; `extra` continues the fault script
  // after its journal member (",\"replies\":[…]").
  void start(const std::string& extra = "") {
    const char* program = std::getenv("CORVANTA_SIM_PROGRAM");
    ASSERT_NE(program, nullptr);
    std::filesystem::create_directory(journal);
    std::string faults = "{\"journal\":\"" + journal.string() + "\"" + extra + "}";
    daemon = ChildProcess({program, "mesh", "start", "--instance=demo"},
                          {{"HOME", home.path().string()}, {"CORVANTA_SIM_FAULTS", faults}});
    ASSERT_TRUE(corvanta::testing::wait_until_listening(socket)) << "the stand-in never listened at " << socket;
  }
  // A journal file without its last line feeds.
  std::string journal_text(const char* name) {
    std::string text = read_file(journal / name).value_or("");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
};

}  // namespace corvanta::testing
