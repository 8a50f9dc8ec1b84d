#pragma once
// Handing a verified package to the system's package manager: PackageKit on
// the system bus for Debian and RPM packages, pacman through pkexec for Arch
// packages. The updater never installs anything itself.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/io_error.hpp"
#include "core/base/named_thread.hpp"
#include "core/base/owned_fd.hpp"
#include "core/update/release.hpp"
#include "src/platform/process/owned_child.hpp"

namespace corvanta::update {

// Where the installers are; tests point these at stand-ins.
struct InstallerSetup {
  std::string pkexec = "/usr/bin/pkexec";
  std::string pacman = "/usr/bin/pacman";
  // Empty: the system bus.
  std::string bus_address;
};

struct DescriptorRequest {
  OwnedFd package;
};
struct StorePathRequest {
  std::string path;
  std::vector<OwnedFd> keep_open;  // what keeps the path valid
};
using InstallRequest = std::variant<DescriptorRequest, StorePathRequest>;

class NativeInstall {
 public:
  NativeInstall(NativeInstall&&) noexcept = default;
  NativeInstall& operator=(NativeInstall&&) noexcept = default;
  ~NativeInstall();

 private:
  NativeInstall() = default;
  InstallRequest request_;
  std::optional<platform::OwnedChild> child_;
  NamedThread worker_;
  std::shared_ptr<std::optional<IoResult<void>>> worker_result_;
  friend IoResult<NativeInstall> start_native_install(InstallRequest request, PackageFormat format,
                                                       const InstallerSetup& setup);
  friend IoResult<void> wait_native_install(NativeInstall install);
};

// Nothing when installing is possible, else (detail, tool).
std::optional<std::pair<std::string, std::string>> installer_unavailable_reason(PackageFormat format,
                                                                                const InstallerSetup& setup);

IoResult<void> packagekit_present(const InstallerSetup& setup);

// Takes the request: on failure its descriptors are closed.
IoResult<NativeInstall> start_native_install(InstallRequest request, PackageFormat format,
                                             const InstallerSetup& setup);
// Waits for the outcome, then closes the request's descriptors.
IoResult<void> wait_native_install(NativeInstall install);

// One InstallFiles transaction, run to its Finished signal.
IoResult<void> packagekit_install(const std::string& path, const std::string& bus_address);

// "exit status: 3", "signal: 9 (SIGKILL)".
std::string wait_status_text(int wait_status);

}  // namespace corvanta::update
