#pragma once

#include <string>

#include "common/glib/glib_ptr.hpp"
#include "core/base/expected.hpp"

namespace corvanta::platform {

// A new connection of our own to the session bus (not the process-wide shared
// one), so a conversation can close it when done.
Expected<glib::ObjectPtr<GDBusConnection>, std::string> open_private_session_bus();

// The message of a GError, which is freed.
std::string take_error_text(GError* error);

}  // namespace corvanta::platform
