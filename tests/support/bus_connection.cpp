/*
 * Connects to the message bus at a given address and makes blocking method calls over that
 * connection. Waiting for a name is built on the same call method, by asking the bus daemon again
 * and again. A failed connection is recorded once as a test failure and leaves connection_ null;
 * later calls then return null and a wait runs to its timeout.
 */
#include "tests/support/bus_connection.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace corvanta::testing {

BusConnection::BusConnection(const std::string& address) {
  // The message bus flag makes GDBus send the Hello that a bus demands first; without it the
  // connection would be treated as peer to peer.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  connection_.reset(g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr));
  if (!connection_) ADD_FAILURE() << "could not connect to " << address;
}

BusConnection::~BusConnection() {
  if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
}

glib::VariantPtr BusConnection::call(const char* name, const char* path, const char* interface, const char* method,
                                     GVariant* args, const char* reply_type, bool failure_expected) {
  if (!connection_) {
    // The arguments usually arrive as a floating reference that the GDBus call would have
    // consumed, so they are taken over here instead.
    glib::take_variant(args);
    return nullptr;
  }
  GError* error = nullptr;
  glib::VariantPtr reply(g_dbus_connection_call_sync(connection_.get(), name, path, interface, method, args,
                                                     reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                     G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error));
  // Owned at once, so the error is also freed when the failure was expected and its message is not
  // read.
  glib::ErrorPtr failure(error);
  if (!reply && !failure_expected) ADD_FAILURE() << method << ": " << failure->message;
  return reply;
}

bool BusConnection::wait_for_name(const std::string& name, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Failure is expected here, so a query that fails just counts as "no owner yet". The deadline
    // is checked between queries only, and one query may itself take up to its 10 seconds.
    glib::VariantPtr reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", name.c_str()), "(b)", true);
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    if (owned) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace corvanta::testing
