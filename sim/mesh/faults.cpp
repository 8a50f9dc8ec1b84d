/*
 * Reads a JSON script of deliberate misbehaviour, picks the rule that applies to a request, and
 * logs what happened to files. load_fault_script finds the source and parse_fault_script checks it
 * section by section, stopping at the first error, so a caller gets either a whole script or a
 * message. ReplyFaults and Journal each keep running counts behind their own mutex, which makes
 * rule numbering and the journal's totals follow the order in which calls take the lock.
 */
#include "sim/mesh/faults.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

#include "core/base/error.hpp"
#include "core/base/io_error.hpp"
#include "sim/mesh/sim_files.hpp"

namespace corvanta::sim {

namespace {

using nlohmann::json;

using desktop::only_keys;

// A field read into a plain value or into an optional of one.
template <typename T>
struct FieldValue {
  using type = T;
};
// Lets take() ask the JSON library for the bare value, so a script writes 3 and not a wrapper, and
// an optional field stays empty when its key is absent.
template <typename T>
struct FieldValue<std::optional<T>> {
  using type = T;
};

// An absent key leaves out untouched, so the defaults in the structs apply. A value of the wrong
// type is reported with its key, and out keeps what it had.
template <typename T>
Expected<void, std::string> take(const json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  try {
    out = it->template get<typename FieldValue<T>::type>();
  } catch (const json::exception&) {
    return fail(std::string("wrong type for '") + key + "'");
  }
  return {};
}

// Checked while parsing, so a misspelt action fails at load and not as a rule that silently does
// nothing.
const std::set<std::string> kReplyActions = {"delay", "split", "double", "oversize", "invalid_utf8",
                                             "close_mid_line", "hang", "exit", "raw", "error", "ignore"};

const std::set<std::string> kCommands = {"start", "tun-params", "capabilities", "enrollment-status", "create",
                                         "join", "recover", "continue", "abandon"};

// A new field needs its name in the only_keys list as well as a take() line; with the latter
// alone, scripts using it are refused.
Expected<ReplyFault, std::string> parse_reply_fault(const json& j) {
  TRY(only_keys(j, {"method", "nth", "action", "delay_ms", "pieces", "gap_ms", "bytes", "exit_code", "line",
                    "newline", "message", "code", "extra"},
                "a reply rule"));
  ReplyFault f;
  TRY(take(j, "method", f.method));
  TRY(take(j, "nth", f.nth));
  TRY(take(j, "action", f.action));
  TRY(take(j, "delay_ms", f.delay_ms));
  TRY(take(j, "pieces", f.pieces));
  TRY(take(j, "gap_ms", f.gap_ms));
  TRY(take(j, "bytes", f.bytes));
  TRY(take(j, "exit_code", f.exit_code));
  TRY(take(j, "line", f.line));
  TRY(take(j, "newline", f.newline));
  TRY(take(j, "message", f.message));
  TRY(take(j, "code", f.code));
  TRY(take(j, "extra", f.extra));
  // These checks run after all fields are read, so they cover defaults as well as given values.
  if (f.method.empty()) return fail("a reply rule needs a method");
  if (!kReplyActions.contains(f.action)) return fail("unknown reply action '" + f.action + "'");
  if (f.pieces == 0) return fail("split needs at least one piece");
  if (f.bytes < 2) return fail("oversize needs at least 2 bytes");
  return f;
}

Expected<CommandFault, std::string> parse_command_fault(const json& j) {
  TRY(only_keys(j, {"exit_code", "hang", "delay_ms", "print_bytes", "print_secrets", "stdout", "stderr",
                    "exit_after_ms", "socket_mode", "dir_mode", "backlog", "accept", "devices",
                    "pending_stage", "pending_action"},
                "a command entry"));
  CommandFault f;
  TRY(take(j, "exit_code", f.exit_code));
  TRY(take(j, "hang", f.hang));
  TRY(take(j, "delay_ms", f.delay_ms));
  TRY(take(j, "print_bytes", f.print_bytes));
  TRY(take(j, "print_secrets", f.print_secrets));
  TRY(take(j, "stdout", f.stdout_text));
  TRY(take(j, "stderr", f.stderr_text));
  TRY(take(j, "exit_after_ms", f.exit_after_ms));
  TRY(take(j, "socket_mode", f.socket_mode));
  TRY(take(j, "dir_mode", f.dir_mode));
  TRY(take(j, "backlog", f.backlog));
  TRY(take(j, "accept", f.accept));
  TRY(take(j, "devices", f.devices));
  TRY(take(j, "pending_stage", f.pending_stage));
  TRY(take(j, "pending_action", f.pending_action));
  // Comparing has_value() on both sides refuses a script that sets just one of the two; both or
  // neither pass.
  if (f.pending_stage.has_value() != f.pending_action.has_value()) {
    return fail("pending_stage and pending_action go together");
  }
  return f;
}

Expected<InviteScript, std::string> parse_invite_script(const json& j) {
  TRY(only_keys(j, {"device", "scan_after_ms", "join_after_ms", "device_name", "end_reason", "expires_secs"},
                "invite"));
  InviteScript s;
  TRY(take(j, "device", s.device));
  TRY(take(j, "scan_after_ms", s.scan_after_ms));
  TRY(take(j, "join_after_ms", s.join_after_ms));
  TRY(take(j, "device_name", s.device_name));
  TRY(take(j, "end_reason", s.end_reason));
  TRY(take(j, "expires_secs", s.expires_secs));
  return s;
}

}  // namespace

Expected<FaultScript, std::string> parse_fault_script(std::string_view json_text) {
  json j = json::parse(json_text, nullptr, false);
  if (j.is_discarded()) return fail("the fault script is not JSON");
  TRY(only_keys(j, {"protocol_version", "journal", "replies", "commands", "invite", "desktop", "desktop_host"},
                "the fault script"));
  FaultScript script;
  TRY(take(j, "protocol_version", script.protocol_version));
  TRY(take(j, "journal", script.journal_dir));
  if (auto it = j.find("replies"); it != j.end()) {
    if (!it->is_array()) return fail("replies must be an array");
    // Script order is kept, which matters because ReplyFaults::take returns the first rule that
    // fits.
    for (const auto& rule : *it) script.replies.push_back(TRY(parse_reply_fault(rule)));
  }
  if (auto it = j.find("commands"); it != j.end()) {
    if (!it->is_object()) return fail("commands must be an object");
    for (const auto& [name, value] : it->items()) {
      if (!kCommands.contains(name)) return fail("unknown command '" + name + "' in commands");
      script.commands[name] = TRY(parse_command_fault(value));
    }
  }
  if (auto it = j.find("invite"); it != j.end()) script.invite = TRY(parse_invite_script(*it));
  if (auto it = j.find("desktop"); it != j.end()) script.desktop = TRY(desktop::parse_desktop_script(*it));
  if (auto it = j.find("desktop_host"); it != j.end()) {
    if (!it->is_object()) return fail("desktop_host must be an object");
    // Kept as JSON text: apart from being an object, its content is not checked here.
    script.desktop_host = it->dump();
  }
  if (!script.journal_dir.empty() && script.journal_dir.front() != '/') {
    return fail("journal must be an absolute directory");
  }
  return script;
}

// The flag wins over the environment variable, and an empty variable counts as unset. With
// neither, the default script is returned.
Expected<FaultScript, std::string> load_fault_script(const std::optional<std::string>& flag_path) {
  std::string source;
  if (flag_path) {
    source = *flag_path;
  } else if (const char* env = std::getenv("CORVANTA_SIM_FAULTS"); env != nullptr && env[0] != '\0') {
    source = env;
  } else {
    return FaultScript{};
  }
  // Text starting with '{' is the script itself and anything else is a path, so even a space
  // before the brace makes it a file name.
  if (!source.empty() && source.front() == '{') return parse_fault_script(source);
  auto text = TRY(read_small_file(source, 1 << 20));
  if (!text) return fail(source + " not found");
  return parse_fault_script(*text);
}

// Both counts advance on each call, even if no rule fits, so nth refers to requests seen and not
// to rules used. For calls a, b, a, a rule for "a" with nth 2 fires on the third call, while a "*"
// rule with nth 2 fires on b. A rule without nth fires on each matching call, and rules are not
// used up.
std::optional<ReplyFault> ReplyFaults::take(const std::string& method) {
  std::lock_guard lock(mutex_);
  std::uint64_t count = ++counts_[method];
  std::uint64_t total = ++total_;
  for (const auto& rule : rules_) {
    if (rule.method != method && rule.method != "*") continue;
    if (rule.nth && *rule.nth != (rule.method == "*" ? total : count)) continue;
    return rule;
  }
  return std::nullopt;
}

namespace {
void append_line(const std::string& path, std::string_view line) {
  // O_APPEND puts each line at the end of the file, so lines from earlier runs stay. If the open
  // fails, the line is dropped and the caller carries on.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text(line);
  text += "\n";
  // The journal is for tests to read: a line that did not land shows there.
  (void)write_all(fd, text);
  ::close(fd);
}
}  // namespace

// The lock covers the file write as well as the count, so an older total cannot overwrite a newer
// one.
void Journal::connection() {
  if (!enabled()) return;
  std::lock_guard lock(mutex_);
  ++connections_;
  write_counters();
}

// A hello counts as a request too: one hello and two other requests give hellos 1 and requests 3.
// The line is logged before the counters are written, so a reader waiting on counters.json can
// then look for it in requests.log.
void Journal::request(std::string_view line, bool hello) {
  if (!enabled()) return;
  std::lock_guard lock(mutex_);
  ++requests_;
  if (hello) ++hellos_;
  append_line(dir_ + "/requests.log", line);
  write_counters();
}

void Journal::command(std::string_view argv_line) {
  if (!enabled()) return;
  std::lock_guard lock(mutex_);
  append_line(dir_ + "/commands.log", argv_line);
}

// Has its own log and leaves counters.json alone, so these lines do not change the request totals.
void Journal::desktop(std::string_view line) {
  if (!enabled()) return;
  std::lock_guard lock(mutex_);
  append_line(dir_ + "/desktop.log", line);
}

// Takes no lock itself; the caller must already hold mutex_, as connection() and request() do. It
// writes all three totals each time, not just the changed one.
void Journal::write_counters() {
  json counters = {{"connections", connections_}, {"hellos", hellos_}, {"requests", requests_}};
  (void)write_private_atomic(dir_ + "/counters.json", counters.dump() + "\n");  // as append_line's
}

}  // namespace corvanta::sim
