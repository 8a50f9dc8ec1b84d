#pragma once
// Stand-ins of the system's package managers for the updater's tests: a
// private system-typed bus with our PackageKit template, and root-owned
// pkexec and pacman scripts that record what they were given.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "core/base/testing/temp_dir.hpp"
#include "tests/support/bus_connection.hpp"
#include "tests/support/child_process.hpp"

namespace corvanta::update::testing {

namespace fs = std::filesystem;

// A bus of its own per test, so tests running side by side never meet on
// PackageKit's name. With `activatable`, a service file names PackageKit
// (which the tests never start through it).
class PrivateSystemBus {
 public:
  explicit PrivateSystemBus(bool activatable = false) {
    fs::path services = dir_ / "services";
    fs::create_directories(services);
    if (activatable)
      corvanta::testing::write_file(services / "org.freedesktop.PackageKit.service",
                                    "[D-BUS Service]\nName=org.freedesktop.PackageKit\nExec=/bin/false\nUser=root\n");
    corvanta::testing::write_file(
        dir_ / "bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>system</type><listen>unix:dir=" + dir_.path().string() + "</listen>"
        "<auth>EXTERNAL</auth><servicedir>" + services.string() + "</servicedir>"
        "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
        "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/></policy></busconfig>\n");
    daemon_ = corvanta::testing::ChildProcess(
        {"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--nopidfile",
         "--print-address=3"},
        {}, 3);
    address_ = daemon_.read_line();
    EXPECT_FALSE(address_.empty()) << "the private bus did not start";
  }

  const std::string& address() const { return address_; }

  // Our PackageKit template on this bus, once it owns its name.
  corvanta::testing::ChildProcess start_packagekit() const {
    corvanta::testing::ChildProcess mock(
        {"/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
         corvanta::testing::tests_path("dbus/packagekit.py")},
        {{"DBUS_SYSTEM_BUS_ADDRESS", address_}});
    corvanta::testing::BusConnection bus(address_);
    if (!bus.wait_for_name("org.freedesktop.PackageKit", std::chrono::seconds(15)))
      ADD_FAILURE() << "the PackageKit stand-in did not start";
    return mock;
  }

  // Calls a method of the stand-in's mock interface.
  GVariant* mock_call(const char* method, GVariant* args, const char* reply_type = nullptr) const {
    corvanta::testing::BusConnection bus(address_);
    return bus.call("org.freedesktop.PackageKit", "/org/freedesktop/PackageKit", "org.freedesktop.DBus.Mock", method,
                    args, reply_type)
        .release();
  }

  // What the stand-in recorded: hints, "flags:files" and file digests, one per call.
  struct Recorded {
    std::vector<std::string> hints, files, digests;
  };
  Recorded recorded() const {
    Recorded out;
    GVariant* reply = mock_call("Recorded", nullptr, "(asasas)");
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

 private:
  corvanta::testing::TempDir dir_;
  corvanta::testing::ChildProcess daemon_;
  std::string address_;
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
