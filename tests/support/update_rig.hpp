#pragma once
// Stand-ins of the update service and of the package manager, shared by the
// updater's tests, the update window's tests and the update demo: a loopback
// HTTPS server with a root made at start, a private system-typed bus with our
// PackageKit template, Debian packages built with dpkg-deb, and a signed feed
// offering one of them. Every stand-in runs below a leftover reaper tied to
// this process, so none outlives it, also when the process replaces itself.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/expected.hpp"
#include "core/update/release.hpp"
#include "core/update/testing/feed_signer.hpp"
#include "src/platform/process/owned_child.hpp"
#include "src/update/http_client.hpp"
#include "src/update/updater.hpp"

namespace corvanta::update::testing {

template <typename T>
using RigResult = Expected<T, std::string>;

// Serves "/downloads/.../NAME" from the directory `files` (see
// https_server.py); the certificates stay in `dir`.
class LoopbackHttpsServer {
 public:
  static RigResult<LoopbackHttpsServer> start(const std::filesystem::path& dir, const std::string& files = {},
                                              bool log_answered = false);

  // A client that trusts the root (unless told not to) and reaches the server
  // for the service domain, a mirror and one host its certificate does not name.
  HttpClientOptions options(Clock::Duration budget = std::chrono::seconds(60), bool trust_root = true) const;
  // The paths answered so far, in order (with `log_answered`).
  std::vector<std::string> answered() const;

 private:
  std::filesystem::path dir_;
  std::string root_pem_;
  platform::OwnedChild server_;
  uint16_t port_ = 0;
};

// A system-typed bus of its own in `dir`, so side-by-side runs never meet on
// PackageKit's name. With `activatable`, a service file names PackageKit
// (never started through it).
class PrivateBusDaemon {
 public:
  static RigResult<PrivateBusDaemon> start(const std::filesystem::path& dir, bool activatable = false);

  const std::string& address() const { return address_; }
  // Our PackageKit template on this bus, once it owns its name.
  RigResult<platform::OwnedChild> start_packagekit() const;

 private:
  platform::OwnedChild daemon_;
  std::string address_;
};

// A package "corvanta-linux" of `version` (Debian's, "0.3.5-1") in `dir`,
// with `payload` bytes that do not compress.
RigResult<std::filesystem::path> make_deb(const std::filesystem::path& dir, const std::string& version,
                                          const std::string& architecture = "amd64", size_t payload = 0);

// The sample release of `format` whose artifact is exactly `bytes`.
Release release_of_bytes(std::string_view bytes, PackageFormat format);

// A Debian installation's whole update path: the "deb" marker, the served
// package and feed, the server, the bus and (unless left out) PackageKit.
class UpdateRig {
 public:
  static constexpr std::string_view kPackageName = "corvanta-0.3.5.deb";

  // Everything lives in `dir`, which must exist; the feed is not served yet.
  // The served package is one built for the run unless `package` names one.
  static RigResult<std::unique_ptr<UpdateRig>> start(const std::filesystem::path& dir, bool packagekit = true,
                                                     const std::filesystem::path& package = {});

  // Serves a feed offering the package as `version`, signed by `signer`.
  RigResult<void> serve(const Version& version, const FeedSigner& signer);

  std::filesystem::path served() const { return dir_ / "served"; }
  std::filesystem::path feed() const { return served() / "feed"; }
  std::filesystem::path package() const { return served() / std::string(kPackageName); }
  const std::string& package_bytes() const { return package_bytes_; }
  const std::string& bus_address() const { return bus_.address(); }
  const LoopbackHttpsServer& server() const { return server_; }

  UpdaterPaths paths() const;
  HttpClientOptions http() const { return server_.options(); }

 private:
  UpdateRig(std::filesystem::path dir, LoopbackHttpsServer server, PrivateBusDaemon bus)
      : dir_(std::move(dir)), server_(std::move(server)), bus_(std::move(bus)) {}

  std::filesystem::path dir_;
  LoopbackHttpsServer server_;
  PrivateBusDaemon bus_;
  platform::OwnedChild packagekit_;
  std::string package_bytes_;
};

// Release notes in Markdown with every style the window shows.
extern const std::string_view kSampleReleaseNotes;

}  // namespace corvanta::update::testing
