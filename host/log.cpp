/*
 * Passes host log lines to GLib's structured log: the public writers choose a level, and one
 * helper builds the fields.
 */
#include "host/log.hpp"

#include <glib.h>

namespace vyx::host::log {

namespace {

void write(GLogLevelFlags level, const char* domain, std::string_view message, const char* module = nullptr) {
  // Syslog numbers: 7 is debug, 6 is info, and the remaining levels, warning and critical, share
  // 4.
  const char* priority = level == G_LOG_LEVEL_DEBUG ? "7" : level == G_LOG_LEVEL_INFO ? "6" : "4";
  // The message carries its length because a string_view need not end in a null byte; -1 marks the
  // null-terminated fields.
  const GLogField fields[] = {
      {"GLIB_DOMAIN", domain, -1},
      {"MESSAGE", message.data(), static_cast<gssize>(message.size())},
      {"PRIORITY", priority, -1},
      {"VYX_MODULE", module, -1},
  };
  // VYX_MODULE must stay last, since it is left out by count: 4 fields with a module, 3 without.
  g_log_structured_array(level, fields, module ? G_N_ELEMENTS(fields) : G_N_ELEMENTS(fields) - 1);
}

}  // namespace

bool debug_enabled(const char* domain) { return !g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, domain); }

void write_debug(const char* domain, std::string_view message) { write(G_LOG_LEVEL_DEBUG, domain, message); }
void write_info(const char* domain, std::string_view message) { write(G_LOG_LEVEL_INFO, domain, message); }
void write_info(const char* domain, std::string_view message, const char* module) {
  write(G_LOG_LEVEL_INFO, domain, message, module);
}
void write_warning(const char* domain, std::string_view message) { write(G_LOG_LEVEL_WARNING, domain, message); }
// CRITICAL rather than ERROR: GLib aborts on G_LOG_LEVEL_ERROR.
void write_error(const char* domain, std::string_view message) { write(G_LOG_LEVEL_CRITICAL, domain, message); }

}  // namespace vyx::host::log
