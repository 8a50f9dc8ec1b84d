#pragma once
// The TUN helper client as the launcher uses it: connect, open a lease for
// the instance's TUN parameters, hand the lease to the started daemon. Every
// error is the client error's text; releasing a connection or a lease shuts
// its helper connection down, which makes the helper end the lease.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/owned_fd.hpp"
#include "src/platform/process/daemon_watcher.hpp"
#include "src/platform/process/pinned_daemon.hpp"

namespace corvanta::platform {

class TunLease : public DaemonResource {
 public:
  // The TUN descriptor received with the lease, once; invalid when none came.
  virtual OwnedFd take_device() = 0;
  virtual std::expected<void, std::string> hand_off(const PinnedDaemon& daemon) = 0;
  // "<lease id> <64 lower-case hex digits>\n"; the caller wipes it.
  virtual std::string lease_line() const = 0;
};

class TunHelperConnection {
 public:
  virtual ~TunHelperConnection() = default;
};

class TunLeaseClient {
 public:
  virtual ~TunLeaseClient() = default;
  virtual std::expected<std::unique_ptr<TunHelperConnection>, std::string> connect_tun_helper() = 0;
  // Whether `text` is exactly one TunParams value.
  virtual bool is_tun_params(std::string_view text) const = 0;
  // The helper's stricter instance-name rule.
  virtual bool helper_instance_name(std::string_view instance) const = 0;
  virtual std::expected<std::unique_ptr<TunLease>, std::string> open_tun_lease(
      std::unique_ptr<TunHelperConnection> connection, std::string_view instance, std::string_view params) = 0;
};

}  // namespace corvanta::platform
