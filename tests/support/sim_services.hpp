#pragma once
// The platform's control transport and daemon launcher for a test HOME,
// built apart from the model's headers.

#include <filesystem>
#include <memory>
#include <string>

#include "core/app/daemon_launcher.hpp"
#include "core/control/control_transport.hpp"

namespace corvanta::app::testing {

std::shared_ptr<control::ControlTransport> sim_control_transport(const std::filesystem::path& home);
std::shared_ptr<DaemonLauncher> sim_daemon_launcher(const std::filesystem::path& home, const std::string& program);

}  // namespace corvanta::app::testing
