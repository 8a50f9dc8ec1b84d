/*
 * Formats each message as one line and passes it to the installed sink, or to standard error when
 * there is none. Formatting happens before the lock is taken; the lock guards only the sink, which
 * tests may swap.
 */
#include "core/base/log.hpp"

#include <mutex>
#include <unistd.h>

#include "core/base/error.hpp"
#include "core/base/io_error.hpp"

namespace corvanta::logging {
namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

Sink& sink() {
  static Sink current;
  return current;
}

}  // namespace

std::string_view prefix(Component component) {
  switch (component) {
    case Component::App: return "corvanta: ";
    case Component::Desktop: return "desktop: ";
    case Component::TunHelper: return "corvanta-tun: ";
  }
  return "corvanta: ";
}

std::string format_line(Component component, Severity severity, std::string_view text) {
  std::string line;
  // The 20 spare bytes cover the longest lead-in, 3 for the marker and 14 for the helper prefix,
  // plus the line feed.
  line.reserve(text.size() + 20);
  if (component == Component::TunHelper && severity == Severity::Warning) line += "<4>";
  line += prefix(component);
  // A message is one line: embedded line breaks would forge journal entries.
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  return line;
}

void write(Component component, Severity severity, std::string_view text) {
  std::string line = format_line(component, severity, text);
  {
    std::lock_guard lock(sink_mutex());
    if (sink()) {
      // Runs with the mutex held, so a sink must not log or replace the sink itself: the mutex is
      // not recursive.
      sink()(line);
      return;
    }
  }
  line += '\n';
  write_stderr(line);
}

void set_sink_for_testing(Sink new_sink) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(new_sink);
}

}  // namespace corvanta::logging
