#pragma once
// Which daemon socket a desktop stream may be opened on. The viewer engine
// registers, on the GTK main thread, the control socket of each host's mesh
// as the workflow projection names it; the connector, called on transport
// threads, connects only to a registered endpoint and hands out a socket only
// if the registration it started from is still the current one.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/base/expected.hpp"
#include "core/base/io_error.hpp"
#include "core/base/owned_fd.hpp"
#include "core/base/sync.hpp"
#include "desktop/core/handshake.hpp"
#include "desktop/core/host_key.hpp"

namespace corvanta::viewer {

inline constexpr size_t kMaxDesktopEndpoints = 8;

using MeshIdentity = std::pair<uint64_t, uint64_t>;

// The workflow projection as the endpoint table reads it.
struct EndpointProjection {
  bool quitting = false;
  std::optional<std::map<std::string, MeshIdentity>> meshes;  // mesh id → identity pair
};

// The viewer target as the endpoint table reads it.
struct EndpointTarget {
  std::string mesh_id;
  std::string peer_id;
  std::string socket_path;
};

// Marks one registration; a replacement gets a new one.
struct EndpointToken {};

struct DesktopEndpoint {
  std::string socket_path;
  std::shared_ptr<const EndpointToken> token;
  MeshIdentity identity;
};

class DesktopEndpoints {
 public:
  bool register_endpoint(const EndpointTarget& target, const EndpointProjection& projection);
  void remove(const HostKey& host);
  void prune(const EndpointProjection& projection);
  void clear();

  std::optional<DesktopEndpoint> find(const HostKey& host);
  // Whether the host's endpoint is still the registration `token` marks.
  bool is_current(const HostKey& host, const std::shared_ptr<const EndpointToken>& token);

 private:
  Mutex<std::map<HostKey, DesktopEndpoint>> endpoints_;
};

// Connects to the registered endpoint of a host: a fresh, checked connection
// to the daemon's control socket, owned by the user the engine runs as.
class DesktopConnector {
 public:
  // The checked connect to a socket path for an owner; tests replace it.
  using ConnectStep = std::function<IoResult<OwnedFd>(const std::string& path, uid_t owner)>;

  DesktopConnector(std::shared_ptr<DesktopEndpoints> endpoints, uid_t owner, ConnectStep step = {});

  Expected<OwnedFd, desktop::HandshakeError> connect(const HostKey& host) const;

 private:
  std::shared_ptr<DesktopEndpoints> endpoints_;
  uid_t owner_;
  ConnectStep step_;
};

inline Expected<OwnedFd, desktop::HandshakeError> connect_desktop_endpoint(const DesktopConnector& connector,
                                                                              const HostKey& host) {
  return connector.connect(host);
}

}  // namespace corvanta::viewer
