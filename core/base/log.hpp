#pragma once
// Plain-text logging to standard error, one line per message, with the
// component prefix the journal and users see.

#include <functional>
#include <string>
#include <string_view>

namespace corvanta::logging {

enum class Component { App, Desktop, TunHelper };
enum class Severity { Info, Warning };

// "corvanta: ", "desktop: " or "corvanta-tun: ".
std::string_view prefix(Component component);

// The exact line written for a message, without the trailing line feed.
// Helper warnings carry the syslog priority marker "<4>" first.
std::string format_line(Component component, Severity severity, std::string_view text);

// Writes one line with a single write() so concurrent lines never interleave.
void write(Component component, Severity severity, std::string_view text);

inline void info(std::string_view text) { write(Component::App, Severity::Info, text); }
inline void warn(std::string_view text) { write(Component::App, Severity::Warning, text); }

// Tests capture log lines here instead of standard error; pass nullptr to restore.
using Sink = std::function<void(std::string_view line)>;
void set_sink_for_testing(Sink sink);

}  // namespace corvanta::logging
