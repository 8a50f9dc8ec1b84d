#pragma once
// Stand-ins of the system's package managers for the updater's tests: a
// private system-typed bus with our PackageKit template, and root-owned
// pkexec and pacman scripts that record what they were given.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/testing/temp_dir.hpp"
#include "tests/support/bus_connection.hpp"
#include "tests/support/update_rig.hpp"

namespace corvanta::update::testing {

namespace fs = std::filesystem;

// Calls a method of the PackageKit stand-in's mock interface on the bus at `address`.
inline GVariant* packagekit_mock_call(const std::string& address, const char* method, GVariant* args,
                                      const char* reply_type = nullptr) {
  corvanta::testing::BusConnection bus(address);
  return bus.call("org.freedesktop.PackageKit", "/org/freedesktop/PackageKit", "org.freedesktop.DBus.Mock", method,
                  args, reply_type)
      .release();
}

// What the stand-in recorded: hints, "flags:files" and file digests, one per call.
struct PackageKitRecord {
  std::vector<std::string> hints, files, digests;
};

inline PackageKitRecord packagekit_record(const std::string& address) {
  PackageKitRecord out;
  GVariant* reply = packagekit_mock_call(address, "Recorded", nullptr, "(asasas)");
  if (!reply) return out;
  std::vector<std::string>* lists[] = {&out.hints, &out.files, &out.digests};
  for (size_t i = 0; i < 3; ++i) {
    GVariant* list = g_variant_get_child_value(reply, i);
    for (size_t j = 0; j < g_variant_n_children(list); ++j) {
      GVariant* item = g_variant_get_child_value(list, j);
      lists[i]->push_back(g_variant_get_string(item, nullptr));
      g_variant_unref(item);
    }
    g_variant_unref(list);
  }
  g_variant_unref(reply);
  return out;
}

// A bus of its own per test (see PrivateBusDaemon); one that cannot start
// fails the test.
class PrivateSystemBus {
 public:
  explicit PrivateSystemBus(bool activatable = false) {
    auto started = PrivateBusDaemon::start(dir_.path(), activatable);
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    daemon_.emplace(std::move(*started));
  }

  std::string address() const { return daemon_ ? daemon_->address() : std::string(); }

  // Our PackageKit template on this bus, once it owns its name.
  platform::OwnedChild start_packagekit() const {
    auto started = daemon_ ? daemon_->start_packagekit() : RigResult<platform::OwnedChild>(std::unexpected("no bus"));
    if (!started) {
      ADD_FAILURE() << started.error();
      return {};
    }
    return std::move(*started);
  }

  // Calls a method of the stand-in's mock interface.
  GVariant* mock_call(const char* method, GVariant* args, const char* reply_type = nullptr) const {
    return packagekit_mock_call(address(), method, args, reply_type);
  }

  using Recorded = PackageKitRecord;
  Recorded recorded() const { return packagekit_record(address()); }

 private:
  corvanta::testing::TempDir dir_;
  std::optional<PrivateBusDaemon> daemon_;
};

// pkexec runs its arguments after recording them; pacman records the digest
// of the package it is given, then ends as the file "pacman.end" says: an
// exit code, or "kill" for SIGKILL.
class PacmanStandIns {
 public:
  PacmanStandIns() {
    ::chmod(dir_.path().c_str(), 0755);
    put("pkexec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record("pkexec.args") + "'\nexec \"$@\"\n");
    put("pacman", "#!/bin/sh\nfor last; do :; done\nsha256sum < \"$last\" | cut -d' ' -f1 > '" +
                      record("pacman.digest") + "'\nend=$(cat '" + record("pacman.end") +
                      "' 2>/dev/null || echo 0)\n[ \"$end\" = kill ] && kill -9 $$\nexit \"$end\"\n");
  }

  std::string pkexec() const { return (dir_ / "pkexec").string(); }
  std::string pacman() const { return (dir_ / "pacman").string(); }
  std::string record(const std::string& name) const { return (dir_ / name).string(); }
  void end_with(const std::string& end) const { corvanta::testing::write_file(dir_ / "pacman.end", end); }

 private:
  void put(const std::string& name, const std::string& script) {
    corvanta::testing::write_file(dir_ / name, script);
    ::chmod((dir_ / name).c_str(), 0755);
  }
  corvanta::testing::TempDir dir_;
};

}  // namespace corvanta::update::testing
