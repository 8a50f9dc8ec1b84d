#pragma once
// Output of the daemon program may carry secrets (passwords, invite links,
// key material). Any line of it that is logged, shown or stored goes through
// this rule first.

#include <string>
#include <string_view>

namespace corvanta::rules {

inline constexpr std::string_view kRedactedDaemonLine = "[redacted daemon log line]";

// True when the line, compared ignoring ASCII case, contains one of the words
// that mark secret-bearing output.
bool is_secret_bearing_line(std::string_view line);

// The line as it may be kept: the line decoded as UTF-8 (invalid sequences
// replaced), or the redaction marker when it is secret-bearing. A line that
// was cut short (`truncated`) may have lost the words that would mark it, so
// it is always replaced.
std::string redact_daemon_line(std::string_view line, bool truncated = false);

// Every line of `text` (split at line feeds) passed through redact_daemon_line
// and joined again with line feeds.
std::string redact_daemon_text(std::string_view text);

}  // namespace corvanta::rules
