#include "sim/mesh/commands.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "core/base/error.hpp"
#include "core/base/expected.hpp"
#include "sim/desktop/record_clip.hpp"
#include "sim/mesh/config_block.hpp"
#include "sim/mesh/control_server.hpp"
#include "sim/mesh/enrollment.hpp"
#include "sim/mesh/rendezvous.hpp"
#include "sim/mesh/faults.hpp"
#include "sim/mesh/identity.hpp"
#include "sim/mesh/mesh_state.hpp"
#include "sim/mesh/tun_lease.hpp"

namespace corvanta::sim {

namespace {

constexpr int kUsage = 2;

struct Args {
  std::vector<std::string> words;
  std::map<std::string, std::string> options;  // "--key" -> value
  std::set<std::string> flags;                  // "--flag"
  std::optional<std::string> output;            // -o
};

void say(std::FILE* stream, const std::string& text) {
  std::fputs(text.c_str(), stream);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stream);
  std::fflush(stream);
}

int usage_error(const std::string& text) {
  say(stderr, "corvanta-sim: " + text);
  return kUsage;
}

int failure(const std::string& text) {
  say(stderr, "corvanta-sim: " + text);
  return 1;
}

Expected<Args, std::string> parse_args(const std::vector<std::string>& raw) {
  Args args;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::string& a = raw[i];
    if (a == "-o") {
      if (i + 1 >= raw.size()) return fail("-o needs a format");
      args.output = raw[++i];
    } else if (a.starts_with("--")) {
      auto eq = a.find('=');
      if (eq == std::string::npos) {
        args.flags.insert(a);
      } else if (!args.options.emplace(a.substr(0, eq), a.substr(eq + 1)).second) {
        return fail("option " + a.substr(0, eq) + " given twice");
      }
    } else {
      args.words.push_back(a);
    }
  }
  return args;
}

Expected<void, std::string> allow(const Args& args, std::set<std::string> options, std::set<std::string> flags,
                                  bool json_output) {
  for (const auto& [key, value] : args.options) {
    if (!options.contains(key)) return fail("unknown option " + key);
  }
  for (const auto& flag : args.flags) {
    if (!flags.contains(flag)) return fail("unknown option " + flag);
  }
  if (args.output && (!json_output || *args.output != "json")) return fail("unsupported output format");
  return {};
}

std::string option(const Args& args, const std::string& key) {
  auto it = args.options.find(key);
  return it == args.options.end() ? std::string() : it->second;
}

Expected<std::string, std::string> instance_of(const Args& args) {
  auto it = args.options.find("--instance");
  if (it == args.options.end()) return fail("--instance=<name> is required");
  if (!valid_instance_name(it->second)) return fail("invalid instance name '" + it->second + "'");
  return it->second;
}

Expected<std::string, std::string> operation_id_of(const Args& args, const std::string& key) {
  std::string id = option(args, key);
  if (id.empty()) return std::string();
  if (id.size() != 32) return fail(key + " needs 32 lower-case hexadecimal digits");
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return fail(key + " needs 32 lower-case hexadecimal digits");
    }
  }
  return id;
}

// A secret from standard input: the whole input without one final line break.
Expected<std::string, std::string> read_stdin_secret() {
  std::string text;
  char buffer[4096];
  while (text.size() <= 65537) {
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read standard input: " + os_error_text(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  explicit_bzero(buffer, sizeof buffer);
  if (text.ends_with("\n")) text.pop_back();
  if (text.ends_with("\r")) text.pop_back();
  if (text.size() > 65535) {
    explicit_bzero(text.data(), text.size());
    return fail("the secret on standard input is longer than 65535 bytes");
  }
  return text;
}

void print_filler(std::uint64_t bytes) {
  std::string out;
  std::uint64_t line = 0;
  while (out.size() < bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "simulated daemon output line %06llu\n", static_cast<unsigned long long>(++line));
    out += text;
  }
  out.resize(bytes);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void print_secrets() {
  static constexpr const char* kLines[] = {
      "rendezvous password: hunter2-simulated",
      "joining with invite corvanta://rendezvous.corvanta-sim.invalid/?n=Demo&h=abc&k=aaaa&t=bbbb&g=cccc",
      "session token 0f1e2d3c4b5a69788796a5b4c3d2e1f0",
      "loaded mesh_key 6d6573682d6b6579",
      "Secret: private identity material follows",
  };
  for (const char* line : kLines) {
    say(stdout, line);
    say(stderr, line);
  }
}

[[noreturn]] void hang_forever() {
  while (true) ::pause();
}

// Applies the fault entry of a command; a value means "exit with this status now".
// For `start`, whose normal output is only log lines, `stdout` is extra output and the daemon goes on.
std::optional<int> apply_command_fault(const FaultScript& script, const std::string& name, bool has_timed_exit) {
  auto it = script.commands.find(name);
  if (it == script.commands.end()) return std::nullopt;
  const CommandFault& f = it->second;
  if (f.delay_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint64_t>(f.delay_ms, 1ULL << 40)));
  }
  if (f.print_bytes > 0) print_filler(f.print_bytes);
  if (f.print_secrets) print_secrets();
  if (f.stderr_text) {
    std::fputs(f.stderr_text->c_str(), stderr);
    std::fflush(stderr);
  }
  if (f.hang) hang_forever();
  if (f.stdout_text) {
    std::fputs(f.stdout_text->c_str(), stdout);
    std::fflush(stdout);
    if (name != "start") return f.exit_code.value_or(0);
  }
  if (f.exit_code && !has_timed_exit) return *f.exit_code;
  return std::nullopt;
}

const CommandFault* command_fault(const FaultScript& script, const std::string& name) {
  auto it = script.commands.find(name);
  return it == script.commands.end() ? nullptr : &it->second;
}

Expected<std::string, std::string> own_peer_id(const InstancePaths& paths) {
  auto key = TRY(read_small_file(paths.identity_key, 4096));
  if (!key) return fail("identity.key is missing");
  return peer_id_from_key(*key);
}

int cmd_capabilities(const Args& args, const FaultScript& script) {
  if (auto e = allow(args, {}, {}, true); !e) return usage_error(e.error());
  if (!args.output) return usage_error("mesh capabilities needs -o json");
  if (auto exit = apply_command_fault(script, "capabilities", false)) return *exit;
  say(stdout, capabilities_json());
  return 0;
}

int cmd_tun_params(const Args& args, const FaultScript& script, const std::string& home) {
  if (auto e = allow(args, {"--instance"}, {}, true); !e) return usage_error(e.error());
  auto instance = instance_of(args);
  if (!instance) return usage_error(instance.error());
  if (auto exit = apply_command_fault(script, "tun-params", false)) return *exit;
  InstancePaths paths = instance_paths(home, *instance);
  auto peer_id = own_peer_id(paths);
  if (!peer_id) return failure("instance '" + *instance + "' is not enrolled: " + peer_id.error());
  auto block = load_peer_block(paths.config, *instance);
  if (!block) return failure(block.error());
  std::string cidr = *block ? (*block)->text("overlay_cidr", kDefaultOverlayCidr) : kDefaultOverlayCidr;
  unsigned long mtu = 1400;
  if (*block && !(*block)->text("mtu").empty()) mtu = std::strtoul((*block)->text("mtu").c_str(), nullptr, 10);
  std::string ip = overlay_ip_for(cidr, *peer_id);
  if (ip.empty()) return failure("the overlay subnet '" + cidr + "' does not read");
  say(stdout, "{\"ip\":\"" + ip + "\",\"cidr\":\"" + cidr + "\",\"mtu\":" + std::to_string(mtu) + "}");
  return 0;
}

int cmd_enrollment_status(const Args& args, const FaultScript& script, const std::string& home) {
  if (auto e = allow(args, {"--instance"}, {}, true); !e) return usage_error(e.error());
  auto instance = instance_of(args);
  if (!instance) return usage_error(instance.error());
  if (!args.output) return usage_error("mesh enrollment status needs -o json");
  if (auto exit = apply_command_fault(script, "enrollment-status", false)) return *exit;
  auto status = enrollment_status_json(instance_paths(home, *instance), *instance);
  if (!status) return failure(status.error());
  say(stdout, *status);
  return 0;
}

// Leaves the enrollment pending when the fault asks; otherwise completes it.
int enroll(const InstancePaths& paths, const EnrollPlan& plan, const FaultScript& script, const std::string& name,
           bool json_output) {
  if (const CommandFault* f = command_fault(script, name); f != nullptr && f->pending_stage) {
    if (auto r = record_pending(paths, plan, *f->pending_stage, *f->pending_action); !r) return failure(r.error());
    if (json_output) {
      say(stdout, join_failure_json(plan, {"cancelled", "Joining was interrupted.", "", "kept", *f->pending_stage,
                                           plan.kind == EnrollKind::OwnerCreate ? "owner_create" : "join"}));
    }
    return failure("the enrollment was interrupted and is pending");
  }
  if (auto done = complete_enrollment(paths, plan); !done) return failure(done.error());
  return 0;
}

int cmd_create(const Args& args, const FaultScript& script, const std::string& home) {
  if (auto e = allow(args, {"--instance", "--mesh-name", "--name", "--rendezvous", "--rendezvous-password",
                            "--operation-id"},
                     {"--replace", "--new-overlay"}, false);
      !e) {
    return usage_error(e.error());
  }
  // A password never travels on the command line, where other users can read it.
  if (args.options.contains("--rendezvous-password") && option(args, "--rendezvous-password") != "-") {
    return usage_error("--rendezvous-password only accepts '-' (the password is read from standard input)");
  }
  auto instance = instance_of(args);
  if (!instance) return usage_error(instance.error());
  auto operation = operation_id_of(args, "--operation-id");
  if (!operation) return usage_error(operation.error());
  bool replace = args.flags.contains("--replace");
  if (!replace && !args.options.contains("--mesh-name")) return usage_error("--mesh-name=<name> is required");
  if (args.flags.contains("--new-overlay") && !replace) return usage_error("--new-overlay needs --replace");
  if (auto exit = apply_command_fault(script, "create", false)) return *exit;

  EnrollPlan plan;
  plan.kind = replace ? EnrollKind::OwnerCreate : EnrollKind::Create;
  plan.instance = *instance;
  plan.operation_id = *operation;
  plan.mesh_name = option(args, "--mesh-name");
  plan.display_name = option(args, "--name");
  plan.rendezvous = option(args, "--rendezvous");
  plan.replace = replace;
  plan.new_overlay = args.flags.contains("--new-overlay");
  if (args.options.contains("--rendezvous-password")) {
    auto password = read_stdin_secret();
    if (!password) return failure(password.error());
    plan.password = std::move(*password);
  }
  InstancePaths paths = instance_paths(home, *instance);
  if (auto pending = load_pending(paths); pending && *pending) {
    return failure("an unfinished enrollment is pending for instance '" + *instance +
                   "'; recover or abandon it first");
  }
  if (!replace && enrolled(paths)) {
    return failure("instance '" + *instance + "' already belongs to a mesh; use --replace to replace it");
  }
  if (replace && !enrolled(paths)) {
    // A legacy instance has its block but no member list; that is what a replacement repairs.
    auto block = load_peer_block(paths.config, *instance);
    if (!block || !*block) return failure("instance '" + *instance + "' has no membership to replace");
  }
  int status = enroll(paths, plan, script, "create", false);
  if (plan.password) explicit_bzero(plan.password->data(), plan.password->size());
  if (status == 0) say(stdout, "Created mesh '" + plan.mesh_name + "' for instance '" + *instance + "'.");
  return status;
}

// How long a join waits for the inviting simulator's answer.
constexpr auto kRendezvousWait = std::chrono::seconds(120);

int cmd_join(const Args& args, const FaultScript& script, const std::string& home) {
  if (auto e = allow(args, {"--instance", "--name", "--operation-id"}, {"--invite-stdin", "--replace"}, true); !e) {
    return usage_error(e.error());
  }
  auto instance = instance_of(args);
  if (!instance) return usage_error(instance.error());
  if (!args.flags.contains("--invite-stdin")) return usage_error("mesh join reads the invite with --invite-stdin");
  auto operation = operation_id_of(args, "--operation-id");
  if (!operation) return usage_error(operation.error());
  if (auto exit = apply_command_fault(script, "join", false)) return *exit;
  auto invite = read_stdin_secret();
  if (!invite) return failure(invite.error());

  EnrollPlan plan;
  plan.kind = EnrollKind::Join;
  plan.instance = *instance;
  plan.operation_id = *operation;
  plan.display_name = option(args, "--name");
  plan.invite = std::move(*invite);
  plan.replace = args.flags.contains("--replace");
  bool json_output = args.output.has_value();
  auto refuse = [&](const JoinFailure& f) {
    if (json_output) say(stdout, join_failure_json(plan, f));
    explicit_bzero(plan.invite.data(), plan.invite.size());
    return failure(f.message);
  };
  InstancePaths paths = instance_paths(home, *instance);
  auto pending = load_pending(paths);
  if (pending && *pending) {
    return refuse({"pending", "An earlier enrollment is unfinished.", "", "kept", (*pending)->stage,
                   (*pending)->operation == "owner_create" ? "owner_create" : "join"});
  }
  if (!read_invite(plan.invite)) return refuse({"invite_invalid", "The invite link is not valid."});
  if (!plan.replace && enrolled(paths)) {
    return refuse({"other", "This device already belongs to a mesh on instance " + *instance + ".",
                   "use --replace to leave it and join this mesh"});
  }
  // A link another simulator offers through the shared directory joins its mesh.
  if (auto dir = rendezvous_dir(); dir && invite_offered(*dir, plan.invite)) {
    auto peer_id = ensure_identity(paths);
    if (!peer_id) return refuse({"other", "This device's identity could not be made: " + peer_id.error()});
    const std::string name = plan.display_name.empty() ? default_display_name() : plan.display_name;
    if (auto asked = request_join(*dir, plan.invite, {*peer_id, name}); !asked) {
      return refuse({"other", "The join request could not be left for the inviting device: " + asked.error()});
    }
    auto answer = await_join_answer(*dir, plan.invite, kRendezvousWait);
    if (!answer) return refuse({"timed_out", "The inviting device did not answer."});
    if (!answer->approved) return refuse({"denied", "The inviting device denied this request."});
    plan.joined = std::move(answer->membership);
  }
  int status = enroll(paths, plan, script, "join", json_output);
  explicit_bzero(plan.invite.data(), plan.invite.size());
  if (status == 0 && json_output) {
    say(stdout, "{\"ok\":true,\"instance\":\"" + *instance + "\"}");
  }
  return status;
}

int cmd_enrollment_action(const std::string& verb, const Args& args, const FaultScript& script,
                          const std::string& home) {
  if (auto e = allow(args, {"--instance", "--expect-operation-id"},
                     {"--yes", "--fresh-invitation", "--invite-stdin"}, false);
      !e) {
    return usage_error(e.error());
  }
  auto instance = instance_of(args);
  if (!instance) return usage_error(instance.error());
  auto expected = operation_id_of(args, "--expect-operation-id");
  if (!expected || expected->empty()) return usage_error("--expect-operation-id=<32 hex digits> is required");
  if (verb == "abandon" && !args.flags.contains("--yes")) return usage_error("mesh enrollment abandon needs --yes");
  if (verb == "continue" &&
      (!args.flags.contains("--fresh-invitation") || !args.flags.contains("--invite-stdin"))) {
    return usage_error("mesh enrollment continue needs --fresh-invitation --invite-stdin");
  }
  if (auto exit = apply_command_fault(script, verb, false)) return *exit;
  InstancePaths paths = instance_paths(home, *instance);
  auto pending = load_pending(paths);
  if (!pending) return failure(pending.error());
  if (!*pending || (*pending)->operation_id != *expected) {
    return failure("no pending enrollment with operation id " + *expected + " for instance '" + *instance + "'");
  }
  PendingRecord record = std::move(**pending);
  record.plan.instance = *instance;
  if (verb == "abandon") {
    if (auto removed = remove_record(paths); !removed) return failure(removed.error());
    say(stdout, "Abandoned the pending enrollment of instance '" + *instance + "'.");
    return 0;
  }
  if (verb == "continue") {
    auto invite = read_stdin_secret();
    if (!invite) return failure(invite.error());
    if (!read_invite(*invite)) return failure("the fresh invite link is not valid");
    record.plan.kind = EnrollKind::Join;
    record.plan.invite = std::move(*invite);
  } else if (record.action != "load_original_identity" && record.action != "resubmit_original_invite" &&
             record.action != "complete_locally") {
    return failure("this enrollment can't be recovered here (" + record.action + ")");
  }
  auto done = complete_enrollment(paths, record.plan);
  explicit_bzero(record.plan.invite.data(), record.plan.invite.size());
  if (!done) return failure(done.error());
  say(stdout, "Completed the pending enrollment of instance '" + *instance + "'.");
  return 0;
}

Expected<unsigned, std::string> read_fd_number(const std::string& text) {
  if (text.empty() || text.size() > 9) return fail("--tun-fd needs a descriptor number");
  unsigned n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail("--tun-fd needs a descriptor number");
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

int cmd_start(const Args& args, const FaultScript& script, const std::string& home, Journal& journal) {
  if (auto e = allow(args, {"--instance", "--tun-fd"}, {"--tun-lease"}, false); !e) return usage_error(e.error());
  auto instance = instance_of(args);
  if (!instance) return usage_error(instance.error());
  bool lease = args.flags.contains("--tun-lease");
  if (lease != args.options.contains("--tun-fd")) return usage_error("--tun-fd and --tun-lease go together");
  CommandFault start;
  if (const CommandFault* f = command_fault(script, "start")) start = *f;
  if (auto exit = apply_command_fault(script, "start", start.exit_after_ms.has_value())) return *exit;

  int tun_fd = -1;
  std::optional<LeaseLine> lease_line;
  if (lease) {
    auto fd = read_fd_number(option(args, "--tun-fd"));
    if (!fd) return usage_error(fd.error());
    tun_fd = static_cast<int>(*fd);
    if (::fcntl(tun_fd, F_GETFD) < 0) return failure("--tun-fd names no open descriptor");
    auto line = read_lease_line(0);
    if (!line) return failure(line.error());
    lease_line = std::move(*line);
  }

  InstancePaths paths = instance_paths(home, *instance);
  if (auto made = ensure_instance_dir(paths); !made) return failure(made.error());
  int lock = ::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return failure("open instance.lock: " + os_error_text(errno));
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) return failure("peer instance '" + *instance + "' is busy");

  if (!enrolled(paths)) {
    auto block = load_peer_block(paths.config, *instance);
    if (!block) return failure(block.error());
    if (*block) {
      return failure("instance '" + *instance + "' has no member list; run mesh create --replace to repair it");
    }
    EnrollPlan demo;
    demo.instance = *instance;
    demo.mesh_name = "Demo Mesh";
    if (auto done = complete_enrollment(paths, demo); !done) return failure(done.error());
    say(stdout, "corvanta-sim: instance '" + *instance + "' had no mesh; created the demo mesh 'Demo Mesh'");
  }

  MeshState state;
  state.instance = *instance;
  state.paths = paths;
  auto peer_id = own_peer_id(paths);
  if (!peer_id) return failure(peer_id.error());
  state.peer_id = *peer_id;
  auto members = read_small_file(paths.members, 4 << 20);
  if (!members || !*members) return failure("members.bin is missing");
  auto membership = decode_membership(**members);
  if (!membership) return failure(membership.error());
  state.membership = std::move(*membership);
  auto block = load_peer_block(paths.config, *instance);
  if (!block) return failure(block.error());
  if (*block) {
    const BlockValues& b = **block;
    state.display_name = b.text("display_name");
    if (auto it = b.arrays.find("rendezvous_endpoints"); it != b.arrays.end()) state.rendezvous_endpoints = it->second;
    state.overlay_cidr = b.text("overlay_cidr", kDefaultOverlayCidr);
    std::string mode = b.text("link_mode", "auto");
    state.link_mode = mode == "direct-only" || mode == "relay-only" ? mode : "auto";
    for (const char* key : {"shell", "desktop", "files", "files_write", "ports"}) {
      std::string level = b.text(std::string(key) + "_access", "off");
      state.access[key] = level == "owner" || level == "admin" || level == "member" ? level : "off";
    }
  }
  if (state.display_name.empty()) {
    if (const Member* self = state.membership.find(state.peer_id)) state.display_name = self->name;
  }

  int lease_fd = -1;
  if (lease_line) {
    auto acknowledged = acknowledge_lease(helper_socket_path(), *lease_line, tun_fd);
    lease_line.reset();
    if (!acknowledged) return failure("TUN lease: " + acknowledged.error());
    lease_fd = *acknowledged;
    state.tun = true;
    say(stdout, "corvanta-sim: TUN lease acknowledged");
  } else if (*block && (*block)->text("enable_tun") == "true") {
    state.tun_error = "no TUN device was handed over";
  }
  if (start.devices > 0) add_simulated_devices(state.membership, start.devices);
  if (auto saved = state.save_membership(); !saved) return failure(saved.error());
  if (start.dir_mode) ::chmod(paths.dir.c_str(), *start.dir_mode);
  auto listening = listen_control_socket(paths.socket, start.socket_mode.value_or(0600), start.backlog.value_or(64));
  if (!listening) return failure(listening.error());
  say(stdout, "corvanta-sim: instance '" + *instance + "' serving " + paths.socket + " (control protocol " +
                  std::to_string(script.protocol_version.value_or(kControlProtocolVersion)) + ")");
  int status = serve_control_socket(*listening, lease_fd, std::move(state), script, start, journal);
  say(stdout, "corvanta-sim: instance '" + *instance + "' stopped");
  std::fflush(nullptr);
  // Connection threads may still be running; leave without running destructors under them.
  ::_exit(status);
}

// A whole decimal number within [low, high].
std::optional<std::uint64_t> number_in(std::string_view text, std::uint64_t low, std::uint64_t high) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

int cmd_desktop_record(const Args& args) {
  if (auto e = allow(args, {"--codec", "--size", "--fps", "--frames", "--profile", "--seconds", "--output"}, {"--audio"},
                     false);
      !e) {
    return usage_error(e.error());
  }
  desktop::ClipOptions clip;
  clip.audio = args.flags.contains("--audio");
  auto given = [&](const char* key) { return args.options.contains(key); };
  if (clip.audio) {
    for (const char* key : {"--codec", "--size", "--fps", "--frames", "--profile"}) {
      if (given(key)) return usage_error(std::string(key) + " is for video; --audio takes --seconds");
    }
    auto seconds = number_in(option(args, "--seconds"), 1, 3600);
    if (given("--seconds") && !seconds) return usage_error("--seconds takes 1 to 3600");
    clip.seconds = seconds.value_or(1);
  } else {
    if (given("--seconds")) return usage_error("--seconds goes with --audio");
    std::string codec = option(args, "--codec");
    if (codec == "h265") {
      clip.codec = desktop::Codec::H265;
    } else if (!codec.empty() && codec != "h264") {
      return usage_error("--codec takes h264 or h265");
    }
    if (given("--size")) {
      std::string size = option(args, "--size");
      auto x = size.find('x');
      auto width = x == std::string::npos ? std::nullopt : number_in(std::string_view(size).substr(0, x), 16, 3840);
      auto height = x == std::string::npos ? std::nullopt : number_in(std::string_view(size).substr(x + 1), 16, 3840);
      // 4:2:0 pictures have even sides.
      if (!width || !height || *width % 2 != 0 || *height % 2 != 0) {
        return usage_error("--size takes WxH with even sides from 16 to 3840");
      }
      clip.width = static_cast<std::uint32_t>(*width);
      clip.height = static_cast<std::uint32_t>(*height);
    }
    auto fps = number_in(option(args, "--fps"), 1, 60);
    if (given("--fps") && !fps) return usage_error("--fps takes 1 to 60");
    clip.fps = static_cast<std::uint32_t>(fps.value_or(30));
    auto frames = number_in(option(args, "--frames"), 1, 100000);
    if (given("--frames") && !frames) return usage_error("--frames takes 1 to 100000");
    clip.frames = frames.value_or(60);
    if (given("--profile")) {
      if (option(args, "--profile") != "constrained-baseline" || clip.codec != desktop::Codec::H264) {
        return usage_error("--profile takes constrained-baseline, with H.264");
      }
      clip.constrained_baseline = true;
    }
  }
  int fd = STDOUT_FILENO;
  if (given("--output")) {
    fd = ::open(option(args, "--output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return failure("cannot write " + option(args, "--output") + ": " + strerror(errno));
  }
  auto recorded = desktop::record_clip(clip, fd);
  if (fd != STDOUT_FILENO) ::close(fd);
  if (!recorded) return failure(recorded.error());
  return 0;
}

constexpr const char* kHelp =
    "usage: corvanta-sim mesh|desktop <command> [options]   (stand-in mesh daemon; see sim/README.md)\n"
    "  mesh start --instance=<name> [--tun-fd=<n> --tun-lease]\n"
    "  mesh tun-params --instance=<name>\n"
    "  mesh capabilities -o json\n"
    "  mesh enrollment status --instance=<name> -o json\n"
    "  mesh create --instance=<name> --mesh-name=<text> [--name=<text>] [--rendezvous=<url>]\n"
    "              [--rendezvous-password=-] [--operation-id=<hex>]\n"
    "  mesh create --instance=<name> --replace [--mesh-name=<text>] [--new-overlay] [--operation-id=<hex>]\n"
    "  mesh join --instance=<name> --invite-stdin -o json [--name=<text>] [--replace] [--operation-id=<hex>]\n"
    "  mesh enrollment recover|abandon --instance=<name> --expect-operation-id=<hex> [--yes]\n"
    "  mesh enrollment continue --instance=<name> --expect-operation-id=<hex> --fresh-invitation --invite-stdin\n"
    "  desktop record [--codec=h264|h265] [--size=WxH] [--fps=N] [--frames=N] [--profile=constrained-baseline]\n"
    "                 [--output=<file>]\n"
    "  desktop record --audio [--seconds=N] [--output=<file>]\n"
    "  any command: --sim-faults=<file> (or CORVANTA_SIM_FAULTS) for the fault switches\n";

}  // namespace

int run_command(std::vector<std::string> raw) {
  std::optional<std::string> faults_path;
  std::vector<std::string> kept;
  std::string argv_line;
  for (auto& a : raw) {
    argv_line += (argv_line.empty() ? "" : " ") + a;
    if (a.starts_with("--sim-faults=")) {
      faults_path = a.substr(13);
    } else {
      kept.push_back(std::move(a));
    }
  }
  if (kept.empty() || kept[0] == "--help" || kept[0] == "-h") {
    std::fputs(kHelp, kept.empty() ? stderr : stdout);
    return kept.empty() ? kUsage : 0;
  }
  auto script = load_fault_script(faults_path);
  if (!script) return usage_error("fault script: " + script.error());
  Journal journal(script->journal_dir);
  journal.command(argv_line);
  auto args = parse_args(kept);
  if (!args) return usage_error(args.error());
  const auto& w = args->words;
  if (w.size() == 2 && w[0] == "desktop" && w[1] == "record") return cmd_desktop_record(*args);
  auto home = home_dir();
  if (!home) return failure(home.error());
  if (w.size() < 2 || w[0] != "mesh") return usage_error("unknown command; try --help");
  const std::string& command = w[1];
  if (w.size() == 2) {
    if (command == "start") return cmd_start(*args, *script, *home, journal);
    if (command == "tun-params") return cmd_tun_params(*args, *script, *home);
    if (command == "capabilities") return cmd_capabilities(*args, *script);
    if (command == "create") return cmd_create(*args, *script, *home);
    if (command == "join") return cmd_join(*args, *script, *home);
  }
  if (w.size() == 3 && command == "enrollment") {
    if (w[2] == "status") return cmd_enrollment_status(*args, *script, *home);
    if (w[2] == "recover" || w[2] == "continue" || w[2] == "abandon") {
      return cmd_enrollment_action(w[2], *args, *script, *home);
    }
  }
  return usage_error("unknown command 'mesh " + command + "'; try --help");
}

}  // namespace corvanta::sim
