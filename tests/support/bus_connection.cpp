#include "tests/support/bus_connection.hpp"

#include <gtest/gtest.h>

namespace corvanta::testing {

BusConnection::BusConnection(const std::string& address) {
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  connection_ = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
  if (!connection_) ADD_FAILURE() << "could not connect to " << address;
}

BusConnection::~BusConnection() {
  if (!connection_) return;
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

GVariant* BusConnection::call(const char* name, const char* path, const char* interface, const char* method,
                              GVariant* args, const char* reply_type, bool failure_expected) {
  if (!connection_) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return nullptr;
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection_, name, path, interface, method, args,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) {
    if (!failure_expected) ADD_FAILURE() << method << ": " << error->message;
    g_error_free(error);
  }
  return reply;
}

}  // namespace corvanta::testing
