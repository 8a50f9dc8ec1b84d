#pragma once
// A model with one configured mesh "home" whose daemon is played by the
// scripted launcher and transport on a manual clock.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/app/daemon_test_support.hpp"
#include "core/app/mesh_entry.hpp"
#include "core/app/model_access.hpp"
#include "core/app/model_test_support.hpp"
#include "core/app/operation_token.hpp"
#include "core/app/tun_handoff.hpp"
#include "core/config/layout.hpp"

namespace corvanta::app::testing {

class LifecycleFixture {
 public:
  corvanta::testing::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ScriptedLauncher> launcher = std::make_shared<ScriptedLauncher>(*clock);
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>(*clock);
  std::shared_ptr<app::ExitPreparation> gate = std::make_shared<app::ExitPreparation>();
  std::shared_ptr<FakePasswordCache> passwords = std::make_shared<FakePasswordCache>();
  std::optional<std::string> root_refusal;

  std::filesystem::path home() const { return dir / "home"; }
  std::filesystem::path instance_dir() const { return config::instance_dir(home(), "home"); }
  config::MeshCacheDir cache() const { return config::mesh_cache_dir(dir / "cache", "home"); }

  void write_config(std::string_view password = "pw-1", bool tun = false) {
    std::string block = peer_block("home", "mesh-1", password);
    if (tun) block += "enable_tun = true\n";
    write_text(config::config_file_path(home()), block);
    write_text(instance_dir() / "members.bin", "members");
  }

  AppModel make_model() {
    ModelContext context;
    context.home = home();
    context.cache_root = dir / "cache";
    context.user_name = "alice";
    context.default_device_name = "laptop";
    context.password_cache = passwords;
    context.control_transport = transport;
    context.daemon_launcher = launcher;
    context.tun_handoff = std::make_shared<LinuxTunHandoffAdapter>();
    context.clock = clock;
    context.exit_preparation = gate;
    context.root_refusal = root_refusal;
    return new_app_model(std::move(context));
  }

  // A model holding the entry of "home", built as at start-up.
  AppModel model_with_mesh(bool tun = false) {
    write_config("pw-1", tun);
    AppModel model = make_model();
    if (auto error = add_mesh_entry(model, "home")) ADD_FAILURE() << *error;
    return model;
  }
};

// A Running status of the demo mesh.
inline StatusReply demo_status(std::string members_fp = "fp-1") {
  StatusReply status;
  status.peer_id = "self";
  status.mesh_id = "mesh-1";
  status.connected = true;
  status.members_fp = std::move(members_fp);
  return status;
}

inline control::PeerEntryWire demo_peer(std::string id) {
  control::PeerEntryWire peer;
  peer.peer_id = std::move(id);
  return peer;
}

inline MeshRunState preparing_state(std::string detail) { return {MeshRunState::Preparing{std::move(detail)}}; }
inline MeshRunState failed_state(std::string text) { return {MeshRunState::Failed{std::move(text)}}; }
inline MeshRunState connecting_state() { return {MeshRunState::Connecting{}}; }

// Reads one entry field under the state lock.
template <typename F>
auto entry_of(const AppModel& model, F&& read) {
  return read_state(model, [&](const ModelState& state) { return read(*state.find("home")); });
}

// The daemon link the entry of "home" holds.
inline std::shared_ptr<DaemonLink> home_daemon_link(const AppModel& model) {
  return entry_of(model, [](const MeshEntry& e) { return e.runtime.daemon_handle; });
}

// Begins a connection operation on "home", as Start and Stop do, and returns its token.
inline OperationToken begin_home_operation(AppModel& model, std::string progress = "Starting…") {
  return update_state(model, [&](ModelState& state) {
    MeshEntry& entry = *state.find("home");
    begin_mesh_operation(entry, std::move(progress), true);
    return *entry.operation.active_token;
  });
}

}  // namespace corvanta::app::testing
