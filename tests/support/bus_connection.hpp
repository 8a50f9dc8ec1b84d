#pragma once
// A test's own connection to a bus, for setting up and inspecting stand-ins.

#include <gio/gio.h>

#include <chrono>
#include <string>

#include "common/glib/glib_ptr.hpp"

namespace corvanta::testing {

class BusConnection {
 public:
  explicit BusConnection(const std::string& address);
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  // The reply, or null after recording a test failure unless `failure_expected`.
  glib::VariantPtr call(const char* name, const char* path, const char* interface, const char* method, GVariant* args,
                 const char* reply_type = nullptr, bool failure_expected = false);

  // Whether `name` gets an owner on this bus within `timeout` (stand-ins take a moment to start).
  bool wait_for_name(const std::string& name, std::chrono::milliseconds timeout);

 private:
  glib::ObjectPtr<GDBusConnection> connection_;
};

}  // namespace corvanta::testing
