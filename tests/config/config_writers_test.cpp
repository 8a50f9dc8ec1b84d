// Two processes saving config.toml: the configuration lock serialises them.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/config/config_lock.hpp"
#include "core/config/config_test_support.hpp"
#include "core/config/config_transaction.hpp"

namespace corvanta::config {
namespace {

using testing::ConfigDir;

// A writer in another process holds the lock while this one saves: the save
// waits, and its merge sees what the other writer wrote.
TEST(ConfigWriters, SecondWriterWaitsForTheLockAndSeesTheFirstResult) {
  ConfigDir dir;
  dir.write_config(
      "[[peer]]\nname = \"home\"\nmesh_id = \"m1\"\ndisplay_name = \"A\"\n"
      "rendezvous_endpoints = [\"corvanta://mesh-a\"]\n");
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = ConfigLock::acquire(dir.config_path());
    // Read now, write later from what was read: a save that did not wait would be lost.
    std::string text = dir.read_config();
    char byte = 1;
    if (!lock || ::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(1);
    text.replace(text.find("display_name = \"A\""), 18, "display_name = \"X\"\nmtu = 1300");
    ::_exit(write_config_file(dir.config_path(), text, false) ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  SettingsChange change;
  change.base = (*load_instance_config(dir.context(), default_peer_settings("home")))->second;
  change.edited = change.base;
  change.edited.enable_tun = true;
  change.changed = {ConfigKeyGroup::Tun};
  std::atomic<bool> done{false};
  Expected<WrittenSettings, ConfigError> written = std::unexpected(ConfigError::io("", ""));
  std::thread saver([&] {
    written = apply_config_transaction(dir.context(), {}, change);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  saver.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(written->settings.display_name, "X");
  EXPECT_EQ(written->settings.mtu, 1300);
  std::string text = dir.read_config();
  EXPECT_NE(text.find("display_name = \"X\"\nmtu = 1300\n"), std::string::npos);
  EXPECT_NE(text.find("enable_tun = true\n"), std::string::npos);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

}  // namespace
}  // namespace corvanta::config
