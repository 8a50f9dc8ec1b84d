/*
 * Reads what a helper run left behind as an outcome, and words a failure for the user.
 * agent_helper_outcome first sorts out runs whose output does not count, then passes stdout to
 * parse_uninstall_report and holds the exit code against the report. The two must agree: 0 with
 * ok, 1 with an error, 3 with blockers; other pairings are Unreadable. Parsing is all or nothing
 * for the members it looks up, while unknown members are ignored.
 */
#include "core/update/uninstall_report.hpp"

#include <array>
#include <utility>

#include "core/base/json.hpp"
#include "core/base/utf8.hpp"

namespace corvanta::update {

namespace {

// Names must match exactly, including case. The array size must equal the number of entries: a
// spare one would have an empty name and match an empty text.
constexpr std::array<std::pair<std::string_view, BlockerKindCode>, 6> kBlockerKinds{{
    {"codexBackend", BlockerKindCode::CodexBackend},
    {"codexUnknown", BlockerKindCode::CodexUnknown},
    {"piSession", BlockerKindCode::PiSession},
    {"piInstallRunning", BlockerKindCode::PiInstallRunning},
    {"piUnremovable", BlockerKindCode::PiUnremovable},
    {"piSettingsUnreadable", BlockerKindCode::PiSettingsUnreadable},
}};

// A listed member given twice makes the report ambiguous: refused like a
// member of the wrong type.
const json::Value* single(const json::Value& object, std::string_view key, bool& bad) {
  // bad is only ever set, never reset, so a caller can read several members and test it once at
  // the end.
  if (object.count(key) > 1) bad = true;
  return object.find(key);
}

// A missing member gives nothing and is no error; a member that is present but not a string, null
// included, sets bad.
std::optional<std::string> optional_string(const json::Value& object, std::string_view key, bool& bad) {
  const json::Value* value = single(object, key, bad);
  if (!value) return std::nullopt;
  if (const std::string* text = value->as_string()) return *text;
  bad = true;
  return std::nullopt;
}

std::optional<Blocker> read_blocker(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  bool bad = false;
  std::optional<std::string> kind = optional_string(value, "kind", bad);
  std::optional<std::string> id = optional_string(value, "id", bad);
  std::optional<std::string> detail;
  // Unlike kind and id, detail may be null, which counts the same as leaving it out.
  if (const json::Value* raw = single(value, "detail", bad); raw && !raw->is_null()) {
    if (const std::string* text = raw->as_string()) {
      detail = *text;
    } else {
      bad = true;
    }
  }
  // Only the literal true overrides; any other value, of any type, does not.
  const json::Value* overridable = single(value, "overridable", bad);
  // kind is the only member a blocker must have.
  if (bad || !kind) return std::nullopt;
  Blocker blocker;
  // A missing or empty id falls back to the kind: {"kind":"piSession"} gets the id "piSession".
  blocker.id = id && !id->empty() ? *id : *kind;
  if (detail && !detail->empty()) blocker.detail = std::move(detail);
  blocker.kind = parse_blocker_kind(*kind);
  // The comparison with true matters: as_bool gives an optional, and testing that alone would
  // accept false as well.
  blocker.overridable = overridable && overridable->as_bool() == true;
  return blocker;
}

// For failures that carry no data; Reported is built by hand because it holds the step and the
// message.
template <class Failure>
UninstallOutcome failed() {
  return uninstall_outcome::Failed{Failure{}};
}

}  // namespace

BlockerKind parse_blocker_kind(std::string_view text) {
  for (const auto& [name, code] : kBlockerKinds) {
    if (text == name) return BlockerKind{code, {}};
  }
  // An unknown kind keeps its text, so a blocker this table does not list is still reported
  // instead of spoiling the report.
  return BlockerKind{BlockerKindCode::Other, std::string(text)};
}

std::optional<RawReport> parse_uninstall_report(std::string_view stdout_bytes) {
  if (!utf8::is_valid(stdout_bytes)) return std::nullopt;
  json::ParseOptions options;
  options.refuse_byte_order_mark = true;
  auto parsed = json::parse(stdout_bytes, options);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value& root = *parsed;
  bool bad = false;
  RawReport report;

  const json::Value* ok = single(root, "ok", bad);
  // ok is the one member a report must have; the ones below may be missing.
  if (!ok || !ok->is_bool()) return std::nullopt;
  report.ok = *ok->as_bool();
  if (const json::Value* check = single(root, "check", bad)) {
    if (!check->is_bool()) return std::nullopt;
    report.check = *check->as_bool();
  }
  if (const json::Value* blockers = single(root, "blockers", bad)) {
    const json::Array* items = blockers->as_array();
    if (!items) return std::nullopt;
    for (const json::Value& item : *items) {
      std::optional<Blocker> blocker = read_blocker(item);
      // One unreadable blocker refuses the whole report. If it were dropped, the rest could look
      // fully overridable and allow a forced removal.
      if (!blocker) return std::nullopt;
      report.blockers.push_back(std::move(*blocker));
    }
  }
  if (const json::Value* notes = single(root, "notes", bad)) {
    const json::Array* items = notes->as_array();
    if (!items) return std::nullopt;
    for (const json::Value& item : *items) {
      const std::string* text = item.as_string();
      if (!text) return std::nullopt;
      report.notes.push_back(*text);
    }
  }
  if (const json::Value* error = single(root, "error", bad); error && !error->is_null()) {
    if (!error->is_object()) return std::nullopt;
    RawError raw;
    // A missing step or message becomes empty, so "error":{} still counts as an error and ends up
    // as "The agent helper failed."
    raw.step = optional_string(*error, "step", bad).value_or("");
    raw.message = optional_string(*error, "message", bad).value_or("");
    report.error = std::move(raw);
  }
  // Catches what the reads above only noted in bad, such as a member given twice or a step that is
  // not a string.
  if (bad) return std::nullopt;
  return report;
}

UninstallOutcome agent_helper_outcome(const AgentHelperRun& run) {
  if (std::holds_alternative<helper_run::TimedOut>(run)) return failed<helper_failure::TimedOut>();
  if (std::holds_alternative<helper_run::NotStarted>(run)) return failed<helper_failure::NotStarted>();
  if (std::holds_alternative<helper_run::Stopped>(run)) return failed<helper_failure::Stopped>();
  const auto& exited = std::get<helper_run::Exited>(run);
  // Comes before the exit code and the parser: output that overflowed is not read, even if the
  // helper exited with 0.
  if (exited.overflowed) return failed<helper_failure::Unreadable>();
  // Decided before parsing, so a helper that does not know the command need not print a report.
  if (exited.exited_normally && exited.exit_code == 2) return failed<helper_failure::UnknownCommand>();
  std::optional<RawReport> report = parse_uninstall_report(exited.stdout_bytes);
  // Without a normal exit the exit code means nothing, so even a well-formed report is not used.
  if (!report || !exited.exited_normally) return failed<helper_failure::Unreadable>();
  // A code whose report does not fit leaves the switch and ends as Unreadable. Example: exit code
  // 0 with {"ok":false}, or 3 with an empty blockers list.
  switch (exited.exit_code) {
    case 0:
      if (report->ok) return uninstall_outcome::Completed{std::move(*report)};
      break;
    case 1:
      if (report->error) {
        return uninstall_outcome::Failed{helper_failure::Reported{report->error->step, report->error->message}};
      }
      break;
    case 3:
      if (!report->blockers.empty()) return uninstall_outcome::Blocked{std::move(report->blockers)};
      break;
    default:
      break;
  }
  return failed<helper_failure::Unreadable>();
}

std::string agent_helper_failure_text(const AgentHelperFailure& failure) {
  // std::visit needs an overload for every alternative, so a new failure type without a text here
  // does not compile.
  struct Texts {
    std::string operator()(const helper_failure::UnknownCommand&) const {
      return "The agent helper did not recognize the uninstall command.";
    }
    std::string operator()(const helper_failure::Unreadable&) const {
      return "The agent helper returned a result Corvanta could not read.";
    }
    std::string operator()(const helper_failure::TimedOut&) const { return "The agent helper did not finish in time."; }
    std::string operator()(const helper_failure::NotStarted&) const { return "The agent helper could not be started."; }
    std::string operator()(const helper_failure::Stopped&) const {
      return "The agent helper stopped before it reported a result.";
    }
    std::string operator()(const helper_failure::Reported& reported) const {
      std::string text;
      if (reported.step == "pi") {
        text = "Removing the pi integration failed";
      } else if (reported.step == "codex") {
        text = "Removing the Codex integration failed";
      } else if (reported.step == "timers") {
        text = "Removing the scheduled tasks failed";
      } else if (reported.step == "environment") {
        text = "The agent helper could not read its environment";
      } else {
        text = "The agent helper failed";
      }
      // Step "timers" with message "busy" gives "Removing the scheduled tasks failed: busy";
      // without a message the sentence ends in a full stop.
      return reported.message.empty() ? text + "." : text + ": " + reported.message;
    }
  };
  return std::visit(Texts{}, failure);
}

}  // namespace corvanta::update
