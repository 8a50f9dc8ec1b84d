/*
 * Follows logind's sleep announcements on a thread of its own and writes them to the shared sleep
 * state. Connecting, checking that logind is there and subscribing all happen on the caller's
 * thread, so a failure comes back as an error text; only then does the new thread take the watch
 * over and run its main loop. The loop ends when the bus connection closes, and the state is then
 * set to unavailable.
 */
#include "desktop/platform/session/sleep_watch.hpp"

#include "common/dbus/session_bus.hpp"
#include "common/glib/glib_ptr.hpp"

namespace corvanta::viewer {
namespace {

constexpr char kLogindName[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kManagerInterface[] = "org.freedesktop.login1.Manager";

struct ContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct LoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

struct SleepWatch {
  std::shared_ptr<SleepState> state;
  std::unique_ptr<GMainContext, ContextUnref> context;
  std::unique_ptr<GMainLoop, LoopUnref> loop;
  glib::ObjectPtr<GDBusConnection> connection;
  guint subscription = 0;

  // Also runs for a watch that connect_watch gave up half-way, so the connection may be missing or
  // have no subscription yet. The loop and the context are released after this body.
  ~SleepWatch() {
    if (!connection) return;
    if (subscription != 0) g_dbus_connection_signal_unsubscribe(connection.get(), subscription);
    // GDBus's worker keeps an open connection alive past the last unref.
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  }
};

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
  auto* watch = static_cast<SleepWatch*>(data);
  // Stands if the signal does not carry exactly one boolean: an unreadable announcement must not
  // pass for a sleep or a resume.
  uint8_t value = kSleepUnavailable;
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
    gboolean starting = FALSE;
    g_variant_get(parameters, "(b)", &starting);
    value = starting ? kSleepStarting : kSleepResumed;
  }
  set_session_state(*watch->state, value);
}

void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  auto* watch = static_cast<SleepWatch*>(data);
  // Lets g_main_loop_run return in run_sleep_watch, which does the rest of the ending.
  g_main_loop_quit(watch->loop.get());
}

// Signals and the connection's end are dispatched on the watch's own context,
// so everything is set up with that context as the thread default.
class ThreadDefault {
 public:
  explicit ThreadDefault(GMainContext* context) : context_(context) { g_main_context_push_thread_default(context); }
  ~ThreadDefault() { g_main_context_pop_thread_default(context_); }
  ThreadDefault(const ThreadDefault&) = delete;
  ThreadDefault& operator=(const ThreadDefault&) = delete;

 private:
  GMainContext* context_;
};

Expected<std::unique_ptr<SleepWatch>, std::string> connect_watch(std::shared_ptr<SleepState> state) {
  auto watch = std::make_unique<SleepWatch>();
  watch->state = std::move(state);
  watch->context.reset(g_main_context_new());
  watch->loop.reset(g_main_loop_new(watch->context.get(), FALSE));
  // Pushed before anything connects, because GDBus delivers to the context that is the thread's
  // default at that moment. Declared after the watch, it is popped first on every return, while
  // the context still exists.
  ThreadDefault scope(watch->context.get());

  GError* error = nullptr;
  glib::CharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error));
  if (!address) return std::unexpected(glib::take_error_text(error));
  // A connection of the watch's own, not the process's shared one, so the destructor can close it
  // without cutting off other users.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  watch->connection.reset(g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, nullptr, &error));
  if (!watch->connection) return std::unexpected(glib::take_error_text(error));

  // The proxy serves only to learn whether logind has an owner, so it loads and subscribes to
  // nothing and does not start the service.
  auto proxy_flags = static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
                                                  G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS |
                                                  G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START);
  glib::ObjectPtr<GDBusProxy> proxy(g_dbus_proxy_new_sync(watch->connection.get(), proxy_flags, nullptr, kLogindName,
                                                          kLogindPath, kManagerInterface, nullptr, &error));
  if (!proxy) return std::unexpected(glib::take_error_text(error));
  glib::CharPtr owner(g_dbus_proxy_get_name_owner(proxy.get()));
  if (!owner) return std::unexpected(std::string(kLogindName) + " is not on the system bus");

  // Matched against logind's own connection: nobody else can announce sleep.
  watch->subscription = g_dbus_connection_signal_subscribe(
      watch->connection.get(), kLogindName, kManagerInterface, "PrepareForSleep", kLogindPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, watch.get(), nullptr);
  g_signal_connect(watch->connection.get(), "closed", G_CALLBACK(on_closed), watch.get());
  // The match rule goes out without a reply; a round trip to the bus after it
  // makes sure the rule is in place before the caller goes on, so a sleep
  // announced right after start-up is not lost.
  glib::VariantPtr reply(g_dbus_connection_call_sync(watch->connection.get(), "org.freedesktop.DBus",
                                                     "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                                                     nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                                                     nullptr, &error));
  if (!reply) return std::unexpected(glib::take_error_text(error));
  return watch;
}

void run_sleep_watch(std::unique_ptr<SleepWatch> watch) {
  {
    // The same context again, now as the default of the new thread; connect_watch has popped it
    // from the caller's.
    ThreadDefault scope(watch->context.get());
    g_main_loop_run(watch->loop.get());
  }
  // Readers would otherwise go on trusting the last value, though no further change can be heard.
  set_session_state(*watch->state, kSleepUnavailable);
  // The handler holds a bare pointer to the watch, so it goes before the watch is destroyed; the
  // destructor sees to the subscription.
  g_signal_handlers_disconnect_by_data(watch->connection.get(), watch.get());
}

}  // namespace

Expected<NamedThread, std::string> watch_prepare_for_sleep(std::shared_ptr<SleepState> state) {
  auto watch = connect_watch(std::move(state));
  // The state is left untouched here; the caller learns of the failure from the error alone.
  if (!watch) return std::unexpected(watch.error());
  return start_named_thread("viewer-sleep-watch",
                            [watch = std::move(*watch)]() mutable { run_sleep_watch(std::move(watch)); });
}

}  // namespace corvanta::viewer
