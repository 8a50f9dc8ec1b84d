/*
 * Wraps three build-time macros in functions that return them as string views.
 */
#include "core/update/build_settings.hpp"

namespace corvanta::update {

std::string_view service_domain() { return CORVANTA_SERVICE_DOMAIN; }

std::string_view package_version_text() { return CORVANTA_VERSION; }

std::string_view trusted_key_text() { return CORVANTA_UPDATE_KEYS; }

}  // namespace corvanta::update
