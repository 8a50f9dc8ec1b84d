/*
 * Replaces daemon output lines that contain a marker word with a fixed text. Text is split into
 * lines, each line is decoded and then searched in a lowered copy, and working copies that held a
 * secret are wiped.
 */
#include "core/rules/daemon_log_redaction.hpp"

#include <array>

#include "core/base/secure_wipe.hpp"
#include "core/base/utf8.hpp"

namespace corvanta::rules {

namespace {

// Entries must be lower case, since only the line is lowered. They match anywhere, so `token` also
// catches `TOKENS`.
constexpr std::array<std::string_view, 7> kSecretWords = {
    "password", "secret", "token", "invite", "mesh_key", "private", "corvanta://"};

}  // namespace

bool is_secret_bearing_line(std::string_view line) {
  std::string lowered(line);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  bool found = false;
  for (std::string_view word : kSecretWords) {
    if (lowered.find(word) != std::string::npos) {
      found = true;
      break;
    }
  }
  // The copy may hold the secret itself, so the loop breaks instead of returning and both outcomes
  // pass through here.
  secure_wipe(lowered);
  return found;
}

std::string redact_daemon_line(std::string_view line, bool truncated) {
  if (truncated) return std::string(kRedactedDaemonLine);
  std::string decoded = utf8::lossy(line);
  if (is_secret_bearing_line(decoded)) {
    secure_wipe(decoded);
    return std::string(kRedactedDaemonLine);
  }
  return decoded;
}

std::string redact_daemon_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    size_t end = text.find('\n');
    out += redact_daemon_line(text.substr(0, end));
    if (end == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace corvanta::rules
