#pragma once
// A test's own connection to a bus, for setting up and inspecting stand-ins.

#include <gio/gio.h>

#include <string>

namespace corvanta::testing {

class BusConnection {
 public:
  explicit BusConnection(const std::string& address);
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  // The reply (owned by the caller), or nullptr after recording a test failure
  // unless `failure_expected`.
  GVariant* call(const char* name, const char* path, const char* interface, const char* method, GVariant* args,
                 const char* reply_type = nullptr, bool failure_expected = false);

 private:
  GDBusConnection* connection_ = nullptr;
};

}  // namespace corvanta::testing
