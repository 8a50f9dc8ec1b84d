/*
 * Turns the output of a failed join into a title, advice and a list of actions. The output is
 * searched line by line, and the first JSON object with a false "ok" and a string "kind" becomes a
 * JoinOutcome; badly typed optional fields fall back to defaults and do not reject the record. The
 * text is then built in two passes. The failure kind sets the title, the remedy and a first
 * version of advice and actions, after which the pending state may change advice and actions but
 * leaves title and remedy alone.
 */
#include "core/app/join_failure.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "core/base/json.hpp"
#include "core/base/unicode_case.hpp"
#include "core/base/unicode_space.hpp"
#include "core/base/utf8.hpp"

namespace corvanta::app {
namespace {

using Code = JoinErrorKind::Code;

// Words match exactly, including case. The count is part of the type, so an added entry does not
// compile until the 11 is raised.
constexpr std::array<std::pair<std::string_view, Code>, 11> kKinds{{
    {"duplicate_name", Code::DuplicateName},
    {"removed", Code::Removed},
    {"invite_invalid", Code::InviteInvalid},
    {"denied", Code::Denied},
    {"host_busy", Code::HostBusy},
    {"rendezvous_unreachable", Code::RendezvousUnreachable},
    {"host_unreachable", Code::HostUnreachable},
    {"timed_out", Code::TimedOut},
    {"cancelled", Code::Cancelled},
    {"pending", Code::Pending},
    {"other", Code::Other},
}};

// Each "{}" in turn takes the next argument.
std::string fill(std::string_view text, std::initializer_list<std::string_view> args) {
  // Arguments are copied in without being scanned, so a device name that contains "{}" does not
  // use up the next argument. When the arguments run out, a further "{}" stays as plain text.
  std::string out;
  auto arg = args.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '}' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Works on the first code point, not the first byte, because a UTF-8 letter can take several bytes
// and its upper case can be longer: a leading sharp s becomes "SS". When no sequence length is
// found, the text comes back unchanged.
std::string upper_first(std::string_view text) {
  size_t bad = 0;
  size_t length = utf8::sequence_length(text, bad);
  if (length == 0) return std::string(text);
  char32_t cp = utf8::decode_sequence(text, length);
  std::string out;
  append_upper_case(out, cp);
  out += text.substr(length);
  return out;
}

// An absent key and a value that is not a string are treated alike: both give the fallback.
std::string text_or(const json::Value& line, std::string_view key, std::string fallback = {}) {
  const json::Value* value = line.find(key);
  const std::string* text = value ? value->as_string() : nullptr;
  return text ? *text : fallback;
}

// Keeps missing and empty text apart, which text_or cannot do. For "next" the two lead to
// different advice.
std::optional<std::string> optional_text(const json::Value& line, std::string_view key) {
  const json::Value* value = line.find(key);
  const std::string* text = value ? value->as_string() : nullptr;
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

JoinPending parse_kept_pending(std::string stage, std::string operation) {
  // Both words must be known for Kept. join_failure_text relies on this: it takes any stage but
  // "verified" as an earlier one and any operation but "owner_create" as a join.
  const bool stage_ok = stage == "attempt" || stage == "identity_bound" || stage == "verified";
  const bool operation_ok = operation == "join" || operation == "owner_create";
  if (!stage_ok || !operation_ok) return join_pending::Unrecognized{};
  return join_pending::Kept{std::move(stage), std::move(operation)};
}

JoinPending read_pending(const json::Value& line) {
  auto word = optional_text(line, "pending");
  // A missing or non-string "pending" means nothing is pending, but an unknown word becomes
  // Unrecognized, so that leftover state is not mistaken for none. A bare "kept" is read as stage
  // "attempt" of a "join".
  if (!word || *word == "none") return join_pending::None{};
  if (*word == "cleared") return join_pending::Cleared{};
  if (*word == "kept")
    return parse_kept_pending(text_or(line, "pending_stage", "attempt"), text_or(line, "pending_operation", "join"));
  return join_pending::Unrecognized{};
}

std::optional<JoinOutcome> read_failure_line(std::string_view line) {
  auto value = json::parse(line);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* ok = value->find("ok");
  const json::Value* kind = value->find("kind");
  // Comparing the whole optional accepts a real JSON false and nothing else: an "ok" that holds
  // the string "false" does not count.
  if (!ok || ok->as_bool() != std::optional<bool>(false) || !kind || !kind->is_string()) return std::nullopt;
  JoinOutcome outcome;
  outcome.message = text_or(*value, "message");
  outcome.instance = text_or(*value, "instance");
  outcome.name = text_or(*value, "name");
  outcome.detail = text_or(*value, "detail");
  outcome.next = optional_text(*value, "next");
  outcome.suggested_name = optional_text(*value, "suggested_name");
  // An empty suggestion counts as none, so join_failure_text makes one from the device name.
  if (outcome.suggested_name && outcome.suggested_name->empty()) outcome.suggested_name.reset();
  outcome.pending = read_pending(*value);
  outcome.kind = parse_join_error_kind(*kind->as_string());
  return outcome;
}

bool has_try_again(const std::vector<JoinAction>& actions) {
  return std::ranges::any_of(actions, [](const JoinAction& a) { return std::holds_alternative<join_action::TryAgain>(a); });
}

}  // namespace

JoinErrorKind parse_join_error_kind(std::string_view text) {
  for (const auto& [word, code] : kKinds)
    if (text == word) return {code, {}};
  return {Code::Unknown, std::string(text)};
}

std::optional<JoinOutcome> parse_join_output(std::string_view output) {
  size_t start = 0;
  // start may equal the size: empty output, or output that ends in a newline, gives one last empty
  // line that yields no record. After the final line start is size + 1, which ends the loop.
  while (start <= output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto outcome = read_failure_line(trim_unicode_space(line))) return outcome;
  }
  return std::nullopt;
}

std::optional<JoinOutcome> parse_join_outcome(const EnrollmentArgs& request, const CliOutcome& run) {
  const auto* completed = std::get_if<CliCompleted>(&run);
  // The null check has to come before the exit code is read, since a run that did not complete has
  // none.
  if (!std::holds_alternative<JoinMesh>(request.request) || !completed || completed->exit_code == 0)
    return std::nullopt;
  auto outcome = parse_join_output(completed->stdout_text);
  // A kept or unrecognized enrollment gives nothing here although its record was parsed.
  // join_failure_text does have branches for both, for callers that use parse_join_output
  // directly.
  if (!outcome || !(std::holds_alternative<join_pending::None>(outcome->pending) ||
                    std::holds_alternative<join_pending::Cleared>(outcome->pending)))
    return std::nullopt;
  return outcome;
}

JoinFailureText join_failure_text(const JoinOutcome& outcome, std::string_view mesh_name, std::string_view noun) {
  const std::string_view m = mesh_name.empty() ? std::string_view("The mesh") : mesh_name;
  const std::string_view d = outcome.name;
  // Null unless the pending state is Kept, so the branches below use it both as the test and as
  // the way to stage and operation.
  const auto* kept = std::get_if<join_pending::Kept>(&outcome.pending);
  const bool unrecognized = std::holds_alternative<join_pending::Unrecognized>(outcome.pending);
  JoinFailureText text;
  // Replaces the whole text. The braces follow the field order of JoinFailureText, with actions
  // before advice, while the parameters take advice first.
  auto set = [&](std::string title, std::optional<std::string> advice, std::vector<JoinAction> actions,
                 JoinRemedy remedy) {
    text = {std::move(title), std::move(actions), std::move(advice), remedy};
  };
  const std::vector<JoinAction> try_again{join_action::TryAgain{}};
  switch (outcome.kind.code) {
    case Code::DuplicateName: {
      // The daemon's suggestion wins. Otherwise the trimmed name gets "-2": "  Box " gives
      // "Box-2", and a blank name falls back to the noun, as in "device-2". The title still quotes
      // the name untrimmed.
      std::string suggestion;
      if (outcome.suggested_name) {
        suggestion = *outcome.suggested_name;
      } else {
        std::string_view trimmed = trim_unicode_space(d);
        suggestion = fill("{}-2", {trimmed.empty() ? noun : trimmed});
      }
      set(fill("{} already has a device named \u201C{}\u201D.", {m, d}),
          fill("Choose another name for this {}, or ask the mesh\u2019s owner to remove the existing \u201C{}\u201D, "
               "then try again.",
               {noun, d}),
          {join_action::UseName{std::move(suggestion)}}, JoinRemedy::NewName);
      break;
    }
    case Code::Removed:
      set(fill("This {} was removed from {}.", {noun, m}), "Ask an owner or admin of the mesh for a new invite link.",
          {}, JoinRemedy::NewInviteLink);
      break;
    case Code::InviteInvalid:
      set("This invite link is no longer valid: it expired, was already used, or was revoked.",
          "Ask for a new invite link.", {}, JoinRemedy::NewInviteLink);
      break;
    case Code::Denied:
      set(fill("The inviting device declined this {}, or nobody approved it in time.", {noun}),
          fill("Ask for a new invite link, and ask the inviter to approve this {} when asked.", {noun}), {},
          JoinRemedy::NewInviteLink);
      break;
    case Code::HostBusy:
      set("The inviting device is busy.", "Wait a few seconds, then try again.", try_again, JoinRemedy::Neither);
      break;
    case Code::RendezvousUnreachable:
      set("Couldn\u2019t reach the mesh\u2019s rendezvous server.",
          fill("Check this {}\u2019s internet connection, then try again.", {noun}), try_again, JoinRemedy::Neither);
      break;
    case Code::HostUnreachable:
      set("Couldn\u2019t reach the inviting device.",
          "Make sure it\u2019s online with its invite still open, then try again.", try_again, JoinRemedy::Neither);
      break;
    case Code::TimedOut:
      set("The inviting device didn\u2019t respond in time.",
          "Keep the invite open on the inviting device, then try again.", try_again, JoinRemedy::Neither);
      break;
    case Code::Cancelled:
      set("Joining was cancelled.", std::nullopt, try_again, JoinRemedy::Neither);
      break;
    case Code::Pending:
      // The two kept branches leave the actions empty because the pending pass below decides them.
      // The last branch also takes an unrecognized state, whose advice and TryAgain that pass then
      // replaces and removes.
      if (kept && kept->operation == "owner_create") {
        set(fill("An earlier attempt to create a mesh on this {} didn\u2019t finish.", {noun}),
            "Start over to discard it and join with this link instead.", {}, JoinRemedy::Neither);
      } else if (kept) {
        set(fill("An earlier attempt to join from this {} didn\u2019t finish.", {noun}),
            fill("Start over to join with this link. This {} keeps its identity.", {noun}), {}, JoinRemedy::Neither);
      } else {
        set(fill("An earlier attempt to join from this {} didn\u2019t finish.", {noun}),
            "It has since been cleared. Try again to join with this link.", try_again, JoinRemedy::Neither);
      }
      break;
    case Code::Other:
    case Code::Unknown: {
      std::optional<std::string> advice;
      // With a kept enrollment "next" is ignored, which leaves the advice unset so that the pass
      // below can put in its Start over text.
      if (!kept && !unrecognized && outcome.next) {
        advice = outcome.next->empty() ? std::string() : upper_first(*outcome.next);
        // The empty check keeps an empty "next" from turning into a lone full stop. "x" becomes
        // "X.", and text that already ends in a full stop gains no second one.
        if (!advice->empty() && !advice->ends_with('.')) *advice += '.';
      }
      set(outcome.message.empty() ? "Could not join the mesh." : outcome.message, std::move(advice), {},
          JoinRemedy::Neither);
      break;
    }
  }

  if (kept && kept->stage != "verified") {
    // A kind that offers TryAgain is left as it is, so host_busy with a kept attempt gets no
    // StartOver. Other kinds gain it after their own actions, and advice the kind has set is kept.
    if (!has_try_again(text.actions)) {
      text.actions.emplace_back(join_action::StartOver{});
      if (!text.advice) text.advice = "An unfinished attempt is blocking new joins. Start over to join with this link.";
    }
  } else if (kept && kept->operation == "owner_create") {
    // The flag appears only when the record names an instance: "home" gives " -i home", and
    // otherwise the command ends at "recover".
    std::string recover = outcome.instance.empty() ? std::string() : fill(" -i {}", {outcome.instance});
    text.advice = fill("A mesh creation on this {} is almost done. Run `corvanta mesh enrollment recover{}` in "
                       "Terminal to finish it.",
                       {noun, recover});
    text.actions.clear();
  } else if (kept) {
    text.advice = fill("This {} already received the mesh\u2019s credentials. Finish joining to use them.", {noun});
    text.actions = {join_action::FinishJoining{}};
  } else if (unrecognized) {
    // Removes just TryAgain, so a UseName from a duplicate name stays on offer.
    std::erase_if(text.actions, [](const JoinAction& a) { return std::holds_alternative<join_action::TryAgain>(a); });
    text.advice = fill("This {} has an unfinished join it can\u2019t clear on its own. {}",
                       {noun, "Copy the details and run `corvanta mesh enrollment status` in Terminal to inspect it."});
  }
  // Comes last because the branches above may clear or replace the actions; added earlier,
  // CopyDetails would be lost with them.
  if (!outcome.detail.empty()) text.actions.emplace_back(join_action::CopyDetails{});
  return text;
}

}  // namespace corvanta::app
