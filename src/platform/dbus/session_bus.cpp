/*
 * Opens a separate session bus connection in two steps, address lookup and then connecting, and
 * turns a GError from either step into plain text.
 */
#include "src/platform/dbus/session_bus.hpp"

namespace corvanta::platform {

std::string take_error_text(GError* error) {
  glib::ErrorPtr owned(error);
  if (!owned) return "unknown D-Bus error";
  return owned->message;
}

Expected<glib::ObjectPtr<GDBusConnection>, std::string> open_private_session_bus() {
  GError* error = nullptr;
  glib::CharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!address) return std::unexpected(take_error_text(error));
  // The first flag makes this end the authenticating client; the second performs the bus's Hello
  // exchange, without which a message bus accepts no calls.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  glib::ObjectPtr<GDBusConnection> connection(
      g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, nullptr, &error));
  if (!connection) return std::unexpected(take_error_text(error));
  return connection;
}

}  // namespace corvanta::platform
