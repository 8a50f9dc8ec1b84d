/*
 * Assembles a working update path on the local machine from real programs: openssl, python3,
 * dbus-daemon and dpkg-deb. UpdateRig::start() makes the served directory, then the HTTPS server,
 * the bus and the package, and last the PackageKit mock, which needs the bus address. serve()
 * publishes the signed feed afterwards and can be called again to replace it. The server and the
 * bus show that they are up by printing a line, the mock by owning its bus name. Failures travel
 * up as text in RigResult.
 */
#include "tests/support/update_rig.hpp"

#include <gio/gio.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "common/glib/glib_ptr.hpp"
#include "core/base/error.hpp"
#include "core/update/build_settings.hpp"
#include "core/update/testing/sample_release.hpp"
#include "src/platform/process/spawn.hpp"

#ifndef CORVANTA_TESTS_DIR
#error "CORVANTA_TESTS_DIR must name the tests directory"
#endif

namespace corvanta::update::testing {

namespace fs = std::filesystem;

namespace {

// Bounds the wait for a bus name in bus_name_owned().
constexpr std::chrono::seconds kStandInStartLimit{15};

// Unlike an empty file, which gives an empty string, a file that cannot be opened is an error.
RigResult<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Readers of `path` see the old bytes or the new ones, never a part.
RigResult<void> write_file_whole(const fs::path& path, std::string_view bytes) {
  // The staged file lies beside its target, so the rename stays within one file system and
  // replaces the name in a single step.
  const fs::path staged = path.string() + ".staged";
  {
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // This also catches a failed open, since the stream then stays in its failed state. The block
    // closes the file before the rename below.
    if (!out.flush()) return std::unexpected("cannot write " + staged.string());
  }
  std::error_code error;
  fs::rename(staged, path, error);
  if (error) return std::unexpected("cannot write " + path.string() + ": " + error.message());
  return {};
}

bool run_rig_command(const std::string& command) {
  // The parentheses put a whole chain under one redirection; without them, `a && b` would silence
  // only b. The result is true only when the shell ran and the chain ended with status 0.
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// A stand-in below a leftover reaper: it ends with this process, also when
// this process replaces itself with a relaunch.
RigResult<platform::OwnedChild> spawn_stand_in(std::string program, std::vector<std::string> args,
                                               std::vector<std::pair<std::string, std::string>> env = {}) {
  platform::Command command;
  command.program = std::move(program);
  command.args = std::move(args);
  command.set_env = std::move(env);
  // first_output_line() reads the server's port or the bus address from this pipe.
  command.stdout_mode = platform::Stdio::Pipe;
  command.stderr_mode = platform::Stdio::Null;
  command.reap_leftovers = true;
  auto started = platform::spawn(command);
  if (!started) return std::unexpected("cannot start " + command.program + ": " + started.error().text());
  return std::move(*started);
}

// The first line the stand-in writes; empty when it ends first.
std::string first_output_line(platform::OwnedChild& child) {
  // Reading byte by byte stops right at the newline, so the caller goes on while the child keeps
  // running. If the child ends first, the read returns 0 and the line holds what came until then.
  OwnedFd out = child.take_stdout();
  std::string line;
  char c = 0;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

bool bus_name_owned(const std::string& address, const char* name) {
  // A bus needs both flags: the first authenticates, the second makes GDBus send the Hello call
  // that a bus expects before other requests.
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  glib::ObjectPtr<GDBusConnection> bus(
      g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr));
  if (!bus) return false;
  const auto deadline = std::chrono::steady_clock::now() + kStandInStartLimit;
  bool owned = false;
  // Asks again every 20 ms until the name has an owner or the limit passes. A call that fails
  // leaves has_owner FALSE and counts as not owned yet. The deadline is checked between calls, so
  // a slow last call can run past it by up to its own 5 seconds.
  while (!owned && std::chrono::steady_clock::now() < deadline) {
    glib::VariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    gboolean has_owner = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &has_owner);
    owned = has_owner;
    if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return owned;
}

}  // namespace

RigResult<LoopbackHttpsServer> LoopbackHttpsServer::start(const fs::path& dir, const std::string& files,
                                                          bool log_answered) {
  std::error_code error;
  fs::create_directories(dir, error);
  // The wildcard covers mirror.corvanta.test, while wrong.example is left out on purpose of the
  // names: options() sends it to the same port, which gives tests a host name mismatch.
  TRY(write_file_whole(dir / "leaf.ext",
                       "subjectAltName=DNS:corvanta.test,DNS:*.corvanta.test\n"
                       "basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n"));
  // The root's key signs the leaf and goes.
  const std::string make =
      "cd '" + dir.string() + "' && "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
      "-days 2 -subj /CN=corvanta-test-root -addext basicConstraints=critical,CA:TRUE "
      "-addext keyUsage=critical,keyCertSign,cRLSign && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout leaf.key -out leaf.csr "
      "-subj /CN=corvanta.test && "
      "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile leaf.ext "
      "-out leaf.pem && rm -f ca.key ca.srl leaf.csr";
  // `dir` stands in single quotes in the command, so its path must not contain one. The && chain
  // stops at the first failing step, so success means that the root, the leaf key and the leaf
  // certificate were all made.
  if (!run_rig_command(make)) return std::unexpected("openssl could not make the test certificates");
  LoopbackHttpsServer server;
  server.dir_ = dir;
  server.root_pem_ = TRY(read_whole_file(dir / "ca.pem"));
  std::vector<std::string> args = {CORVANTA_TESTS_DIR "/update/https_server.py", (dir / "leaf.pem").string(),
                                   (dir / "leaf.key").string()};
  if (!files.empty()) args.push_back(files);
  // The log path follows the directory in the script's arguments, so it is passed only along with
  // one; `log_answered` without `files` has no effect.
  if (!files.empty() && log_answered) args.push_back((dir / "answered.log").string());
  server.server_ = TRY(spawn_stand_in("/usr/bin/python3", std::move(args)));
  // atoi turns a line such as "40123" into the port and gives 0 for an empty or non-numeric one,
  // so a server that ended before printing is caught by the check below.
  server.port_ = static_cast<uint16_t>(std::atoi(first_output_line(server.server_).c_str()));
  if (server.port_ == 0) return std::unexpected("the test server gave no port");
  return server;
}

HttpClientOptions LoopbackHttpsServer::options(Clock::Duration budget, bool trust_root) const {
  HttpClientOptions options;
  if (trust_root) options.extra_root_pem = root_pem_;
  options.connect_to = {{"corvanta.test", port_}, {"mirror.corvanta.test", port_}, {"wrong.example", port_}};
  options.budget = budget;
  return options;
}

// Returns complete lines only: "/a\n/b\n/c" gives "/a" and "/b", as the last entry may still be in
// the middle of being written. A log that does not exist yet gives an empty list.
std::vector<std::string> LoopbackHttpsServer::answered() const {
  std::vector<std::string> paths;
  const std::string text = read_whole_file(dir_ / "answered.log").value_or("");
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    paths.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

RigResult<PrivateBusDaemon> PrivateBusDaemon::start(const fs::path& dir, bool activatable) {
  const fs::path services = dir / "services";
  std::error_code error;
  fs::create_directories(services, error);
  if (error) return std::unexpected("cannot make " + services.string());
  if (activatable) {
    TRY(write_file_whole(services / "org.freedesktop.PackageKit.service",
                         "[D-BUS Service]\nName=org.freedesktop.PackageKit\nExec=/bin/false\nUser=root\n"));
  }
  // The daemon picks a socket name within `dir`, so the address is known only once it has been
  // printed. The policy lets every user own names and send messages, which lets the mock claim
  // PackageKit's name without root.
  TRY(write_file_whole(
      dir / "bus.conf",
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig><type>system</type><listen>unix:dir=" + dir.string() + "</listen>"
      "<auth>EXTERNAL</auth><servicedir>" + services.string() + "</servicedir>"
      "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
      "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/></policy></busconfig>\n"));
  PrivateBusDaemon bus;
  // With --nofork the daemon remains the very child spawned here, so daemon_ holds the bus itself
  // and not a parent that has already left. --print-address=1 writes the address to the piped
  // standard output.
  bus.daemon_ = TRY(spawn_stand_in("/usr/bin/dbus-daemon", {"--config-file=" + (dir / "bus.conf").string(),
                                                             "--nofork", "--nopidfile", "--print-address=1"}));
  bus.address_ = first_output_line(bus.daemon_);
  if (bus.address_.empty()) return std::unexpected("the private bus did not start");
  return bus;
}

RigResult<platform::OwnedChild> PrivateBusDaemon::start_packagekit() const {
  // The mock asks for the system bus, and the variable points that at the private one. The caller
  // has to keep the returned child for as long as it needs PackageKit; UpdateRig stores it in
  // packagekit_.
  platform::OwnedChild mock =
      TRY(spawn_stand_in("/usr/bin/python3",
                         {"-m", "dbusmock", "--system", "--template", CORVANTA_TESTS_DIR "/dbus/packagekit.py"},
                         {{"DBUS_SYSTEM_BUS_ADDRESS", address_}}));
  if (!bus_name_owned(address_, "org.freedesktop.PackageKit")) {
    return std::unexpected("the PackageKit stand-in did not start");
  }
  return mock;
}

// Lays out a package tree and has dpkg-deb pack it. Version "0.3.5-1" for "amd64" is staged in
// deb-0.3.5-1-amd64 and becomes corvanta-linux-0.3.5-1.deb. The file name leaves the architecture
// out, so a second one of the same version needs a `dir` of its own.
RigResult<fs::path> make_deb(const fs::path& dir, const std::string& version, const std::string& architecture,
                             size_t payload) {
  const fs::path root = dir / ("deb-" + version + "-" + architecture);
  std::error_code error;
  fs::create_directories(root / "DEBIAN", error);
  if (error) return std::unexpected("cannot make " + root.string());
  TRY(write_file_whole(root / "DEBIAN" / "control",
                       "Package: corvanta-linux\nVersion: " + version + "\nArchitecture: " + architecture +
                           "\nMaintainer: Test <test@example.invalid>\nDescription: test package\n"));
  if (payload > 0) {
    fs::create_directories(root / "usr" / "share" / "corvanta-linux", error);
    // The generator is seeded anew on each call, so the package's hash differs between runs and
    // has to be computed, as release_of_bytes() does, never written into a test.
    std::mt19937_64 noise(std::random_device{}());
    std::string bytes(payload, '\0');
    for (char& byte : bytes) byte = static_cast<char>(noise());
    TRY(write_file_whole(root / "usr" / "share" / "corvanta-linux" / "payload", bytes));
  }
  const fs::path out = dir / ("corvanta-linux-" + version + ".deb");
  // --root-owner-group records root as the owner of the packed files, so the build needs no root
  // rights.
  if (!run_rig_command("dpkg-deb --build --root-owner-group '" + root.string() + "' '" + out.string() + "'")) {
    return std::unexpected("dpkg-deb could not build " + out.string());
  }
  return out;
}

// Size and SHA-256 come from the very bytes to be served, so a download of them matches the
// release. Changing the served file afterwards breaks that match.
Release release_of_bytes(std::string_view bytes, PackageFormat format) {
  Release release = sample_release(format);
  release.artifact.size = bytes.size();
  unsigned size = 0;
  EVP_Digest(bytes.data(), bytes.size(), release.artifact.sha256.data(), &size, EVP_sha256(), nullptr);
  return release;
}

RigResult<std::unique_ptr<UpdateRig>> UpdateRig::start(const fs::path& dir, bool packagekit,
                                                       const fs::path& package) {
  std::error_code error;
  fs::create_directories(dir / "served", error);
  if (error) return std::unexpected("cannot make " + (dir / "served").string());
  TRY(write_file_whole(dir / "package-format", "deb\n"));
  LoopbackHttpsServer server = TRY(LoopbackHttpsServer::start(dir / "https", (dir / "served").string(), true));
  PrivateBusDaemon bus = TRY(PrivateBusDaemon::start(dir / "bus"));
  // The constructor is private, which std::make_unique cannot reach, hence the plain new.
  std::unique_ptr<UpdateRig> rig(new UpdateRig(dir, std::move(server), std::move(bus)));
  if (package.empty()) {
    // Large enough for a download to show its progress.
    const fs::path built = TRY(make_deb(dir / "build", "0.3.5-1", "amd64", 12000));
    rig->package_bytes_ = TRY(read_whole_file(built));
  } else {
    rig->package_bytes_ = TRY(read_whole_file(package));
  }
  // The file and package_bytes_ have to stay equal: serve() takes size and hash from memory, while
  // the server sends the file.
  TRY(write_file_whole(rig->package(), rig->package_bytes_));
  if (packagekit) rig->packagekit_ = TRY(rig->bus_.start_packagekit());
  return rig;
}

// Only the release's version follows the argument; the package stays as built. A feed offering a
// later version therefore still points at the same bytes, whose own control file names the version
// it was built with. The last part of the URL is the name package() has in the served directory.
RigResult<void> UpdateRig::serve(const Version& version, const FeedSigner& signer) {
  Release release = release_of_bytes(package_bytes_, PackageFormat::deb);
  release.artifact.version = version;
  release.artifact.url = "https://" + std::string(service_domain()) + "/downloads/linux-app/" + std::string(kPackageName);
  release.artifact.notes = std::string(kSampleReleaseNotes);
  return write_file_whole(feed(), signer.feed(write_release(release)));
}

// Sets just the two paths that must lead into the rig, the format marker and the installer's bus;
// the others keep their defaults.
UpdaterPaths UpdateRig::paths() const {
  UpdaterPaths paths;
  paths.format_marker = dir_ / "package-format";
  paths.installer.bus_address = bus_.address();
  return paths;
}

// A const at namespace scope is private to its file by default; the extern declaration in the
// header is what lets other files link to this one.
const std::string_view kSampleReleaseNotes =
    "# What\u2019s new\n"
    "\n"
    "- **Faster** start-up when many peers are online\n"
    "- Run `corvanta-linux --list` to see your peers\n"
    "- ~~Flaky~~ Steady reconnects after sleep\n"
    "- Read the [release notes](https://corvanta.test/releases/0.3.5) for more\n";

}  // namespace corvanta::update::testing
