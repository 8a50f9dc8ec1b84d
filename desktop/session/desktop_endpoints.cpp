/*
 * Keeps a locked table of daemon sockets, one entry per host, and connects to them. Each
 * registration carries its own token object. A connect copies the entry out, works without the
 * table's lock, and at the end compares tokens, so a registration removed or replaced during the
 * attempt is noticed.
 */
#include "desktop/session/desktop_endpoints.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "core/control/control_socket.hpp"

namespace corvanta::viewer {
namespace {

// Bounds the connect together with its wait for room in the daemon's backlog.
constexpr std::chrono::seconds kConnectBudget{2};

// Compares by path component, so a doubled slash makes no difference; the file system is not
// consulted, and links stay unresolved.
bool same_path(const std::string& a, const std::string& b) {
  return std::filesystem::path(a) == std::filesystem::path(b);
}

desktop::HandshakeError closed() { return {desktop::HandshakeError::Kind::Closed, 0, {}}; }

}  // namespace

// A false return leaves the table as it was, including an entry the host already has.
bool DesktopEndpoints::register_endpoint(const EndpointTarget& target, const EndpointProjection& projection) {
  if (projection.quitting || !projection.meshes) return false;
  auto mesh = projection.meshes->find(target.mesh_id);
  if (mesh == projection.meshes->end()) return false;
  MeshIdentity identity = mesh->second;
  HostKey host{target.mesh_id, target.peer_id};
  auto endpoints = endpoints_.lock("desktop endpoints");
  auto found = endpoints->find(host);
  if (found != endpoints->end()) {
    // The token is kept here, so connects already under way for this host stay valid.
    if (found->second.identity == identity && same_path(found->second.socket_path, target.socket_path)) return true;
    // The new token makes connects that started from the old entry fail their last check.
    found->second = DesktopEndpoint{target.socket_path, std::make_shared<EndpointToken>(), identity};
    return true;
  }
  // Reached by new hosts only, so a known host can still be refreshed in a full table.
  if (endpoints->size() >= kMaxDesktopEndpoints) return false;
  endpoints->emplace(std::move(host), DesktopEndpoint{target.socket_path, std::make_shared<EndpointToken>(), identity});
  return true;
}

void DesktopEndpoints::remove(const HostKey& host) { endpoints_.lock("desktop endpoints")->erase(host); }

void DesktopEndpoints::prune(const EndpointProjection& projection) {
  auto endpoints = endpoints_.lock("desktop endpoints");
  if (projection.quitting || !projection.meshes) {
    endpoints->clear();
    return;
  }
  // A mesh that kept its id but has another identity pair also loses its hosts.
  std::erase_if(*endpoints, [&](const auto& entry) {
    auto mesh = projection.meshes->find(entry.first.mesh_id);
    return mesh == projection.meshes->end() || mesh->second != entry.second.identity;
  });
}

void DesktopEndpoints::clear() {
  // Declared outside the locked block, so the old entries are destroyed after the lock is
  // released.
  std::map<HostKey, DesktopEndpoint> dropped;
  {
    auto endpoints = endpoints_.lock("desktop endpoints");
    dropped.swap(*endpoints);
  }
}

std::optional<DesktopEndpoint> DesktopEndpoints::find(const HostKey& host) {
  auto endpoints = endpoints_.lock("desktop endpoints");
  auto found = endpoints->find(host);
  if (found == endpoints->end()) return std::nullopt;
  return found->second;
}

// Tokens compare by address. The caller's reference keeps the old token alive, so a later
// registration cannot reuse its address.
bool DesktopEndpoints::is_current(const HostKey& host, const std::shared_ptr<const EndpointToken>& token) {
  auto endpoints = endpoints_.lock("desktop endpoints");
  auto found = endpoints->find(host);
  return found != endpoints->end() && found->second.token == token;
}

DesktopConnector::DesktopConnector(std::shared_ptr<DesktopEndpoints> endpoints, uid_t owner, ConnectStep step)
    : endpoints_(std::move(endpoints)), owner_(owner), step_(std::move(step)) {
  if (!step_) {
    step_ = [](const std::string& path, uid_t owner) {
      return control::checked_connect(control::ControlEndpoint{
          .socket_path = path, .budget = kConnectBudget, .owner_uid = owner, .wait_for_backlog = true});
    };
  }
}

Expected<OwnedFd, desktop::HandshakeError> DesktopConnector::connect(const HostKey& host) const {
  auto endpoint = endpoints_->find(host);
  if (!endpoint) return std::unexpected(closed());
  auto connected = step_(endpoint->socket_path, owner_);
  if (!connected) {
    const IoError& error = connected.error();
    // Running out of time is told apart from a refusal, which keeps its error text.
    if (error.code == EAGAIN || error.code == ETIMEDOUT) {
      return std::unexpected(desktop::HandshakeError{desktop::HandshakeError::Kind::TimedOut, 0, {}});
    }
    return std::unexpected(desktop::HandshakeError::io("checked desktop endpoint refused: " + error.text()));
  }
  // The stream's reads wait without limit; writes keep the connect's time-out.
  timeval forever{};
  if (::setsockopt(connected->get(), SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever) != 0) {
    return std::unexpected(desktop::HandshakeError::io(IoError::last().text()));
  }
  // A connection made for a registration that was removed or replaced
  // meanwhile belongs to nobody: close it.
  if (!endpoints_->is_current(host, endpoint->token)) return std::unexpected(closed());
  return std::move(*connected);
}

}  // namespace corvanta::viewer
