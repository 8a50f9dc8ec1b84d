/*
 * Sends one notification over a bus connection opened for that call and closed after it, and gives
 * the membership sink a fixed text to send through it.
 */
#include "src/platform/desktop/notification.hpp"

#include <gio/gio.h>

#include "core/base/error.hpp"
#include "common/dbus/session_bus.hpp"
#include "common/glib/glib_ptr.hpp"

namespace corvanta::platform::desktop {

Expected<void, std::string> send_desktop_notification(std::string_view summary, std::string_view body) {
  auto connection = TRY(glib::open_private_session_bus());
  GError* error = nullptr;
  // The C calls need terminated strings, which a string_view does not promise.
  std::string summary_text(summary), body_text(body);
  glib::VariantPtr reply(g_dbus_connection_call_sync(
      connection.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susss@as@a{sv}i)", "Corvanta", 0u, "corvanta", summary_text.c_str(), body_text.c_str(),
                    g_variant_new_strv(nullptr, 0), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), 5000),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
  // Closed before the reply is checked so that both outcomes release the connection; close errors
  // are dropped and leave error as the Notify call set it.
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  if (!reply) return std::unexpected(glib::take_error_text(error));
  return {};
}

void LinuxMembershipNotificationSink::notify_membership_changed(const app::MembershipChange&, std::string_view) {
  // Best effort: a desktop without a notification service shows none.
  (void)send_desktop_notification(kMembershipChangedSummary, kMembershipChangedBody);
}

}  // namespace corvanta::platform::desktop
