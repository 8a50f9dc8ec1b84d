#pragma once
// Platform services the model holds for other parts of the application:
// actions that need a typed adapter of their own, and the privileged helper
// set-up and Remote Desktop hand-off. A platform without them refuses each
// operation with a fixed text.

#include <string>

#include "core/base/expected.hpp"

namespace corvanta::app {

// Actions this platform does not offer through the untyped adapter.
class PlatformActionAdapter {
 public:
  virtual ~PlatformActionAdapter() = default;
  virtual Expected<void, std::string> begin_action() = 0;
  virtual Expected<void, std::string> query_action() = 0;
  virtual Expected<void, std::string> complete_action() = 0;
  virtual Expected<void, std::string> cancel_action() = 0;
};

// Setting up the privileged helper and handing Remote Desktop sessions to it.
class PrivilegedSetupAdapter {
 public:
  virtual ~PrivilegedSetupAdapter() = default;
  virtual Expected<void, std::string> install_helper() = 0;
  virtual Expected<void, std::string> helper_status() = 0;
  virtual Expected<void, std::string> remove_helper() = 0;
  virtual Expected<void, std::string> begin_rdp_handoff() = 0;
  virtual Expected<void, std::string> end_rdp_handoff() = 0;
  virtual Expected<void, std::string> grant_remote_desktop_permission() = 0;
  virtual Expected<void, std::string> revoke_remote_desktop_permission() = 0;
};

}  // namespace corvanta::app
