#pragma once
// The session bus and GError texts, for the platform's D-Bus services and the
// viewer's sleep watch alike.

#include <string>

#include "common/glib/glib_ptr.hpp"
#include "core/base/expected.hpp"

namespace corvanta::glib {

// The message of a GError, which is freed.
inline std::string take_error_text(GError* error) {
  ErrorPtr owned(error);
  if (!owned) return "unknown D-Bus error";
  return owned->message;
}

// A new connection of our own to the session bus (not the process-wide shared
// one), so a conversation can close it when done.
inline Expected<ObjectPtr<GDBusConnection>, std::string> open_private_session_bus() {
  GError* error = nullptr;
  CharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!address) return std::unexpected(take_error_text(error));
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  ObjectPtr<GDBusConnection> connection(
      g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, nullptr, &error));
  if (!connection) return std::unexpected(take_error_text(error));
  return connection;
}

}  // namespace corvanta::glib
