#pragma once

#include <expected>
#include <string>

#include "common/glib/glib_ptr.hpp"

namespace corvanta::platform {

// A new connection of our own to the session bus (not the process-wide shared
// one), so a conversation can close it when done.
std::expected<glib::ObjectPtr<GDBusConnection>, std::string> open_private_session_bus();

// The message of a GError, which is freed.
std::string take_error_text(GError* error);

}  // namespace corvanta::platform
