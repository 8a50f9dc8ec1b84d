/*
 * Asks the desktop portal for a folder over D-Bus and hands the answer to a sink, with several
 * threads meeting at one shared PortalSlot. The job thread subscribes to the response signal,
 * makes the call, starts a listener and a timer, then blocks on the slot. The signal callback, the
 * timer and the request's destructor each try to store an outcome, and the first one settles it.
 * Storing wakes the waiters and the listener's main context, which is how the detached threads
 * come to end.
 */
#include "src/platform/desktop/folder_chooser.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/base/error.hpp"
#include "core/base/io_error.hpp"
#include "core/base/named_thread.hpp"
#include "common/dbus/session_bus.hpp"
#include "src/platform/desktop/file_uri.hpp"
#include "common/glib/glib_ptr.hpp"

namespace corvanta::platform::desktop {

// Meeting point of one request. The mutex guards both outcome and listener_context, and shared
// ownership lets the slot outlive whichever thread finishes first. Once set, the outcome is not
// replaced.
struct PortalSlot {
  std::mutex mutex;
  std::condition_variable filled;
  std::optional<PortalOutcome> outcome;
  // The listener's private main context; waking it lets the listener see that
  // another thread filled the slot.
  GMainContext* listener_context = nullptr;

  // The first outcome wins; returns whether this one was stored.
  bool store(PortalOutcome value) {
    {
      std::lock_guard lock(mutex);
      if (outcome) return false;
      outcome = std::move(value);
      // Woken under the lock because the listener clears this pointer under the same lock before
      // it lets the context go, so the wake-up cannot reach a context the listener has released.
      if (listener_context) g_main_context_wakeup(listener_context);
    }
    filled.notify_all();
    return true;
  }
};

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr size_t kMaxUris = 16;
constexpr size_t kMinUriBytes = 7;
constexpr size_t kMaxUriBytes = 16384;

std::atomic<uint64_t> request_counter{0};

struct Listener {
  std::shared_ptr<PortalSlot> slot;
  glib::ObjectPtr<GDBusConnection> connection;
  glib::MainContextPtr context;
  guint subscription;
};

// Runs on the thread that iterates the context made default at subscription. The slot in data is
// borrowed; the Listener's shared pointer keeps it alive while that thread handles signals.
void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto* slot = static_cast<PortalSlot*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
    slot->store({PortalOutcome::Kind::Failed, {}});
    return;
  }
  guint32 code = 0;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &code, &results);
  glib::VariantPtr results_holder(results);
  std::optional<std::vector<std::string>> uris;
  // Null when the key is missing or has another type; uris then stays empty, which decoding treats
  // as a failure for code 0.
  GVariant* value = g_variant_lookup_value(results, "uris", G_VARIANT_TYPE("as"));
  if (value) {
    glib::VariantPtr value_holder(value);
    uris.emplace();
    gsize n = g_variant_n_children(value);
    for (gsize i = 0; i < n; ++i) {
      const gchar* uri = nullptr;
      g_variant_get_child(value, i, "&s", &uri);
      uris->emplace_back(uri);
    }
  }
  slot->store(decode_portal_response(code, uris ? &*uris : nullptr));
}

void listen_portal_response(Listener listener) {
  GMainContext* context = listener.context.get();
  g_main_context_push_thread_default(context);
  // Locks just for the check: on_response stores through the same mutex from inside the iteration,
  // so holding it across the loop would deadlock. A wake-up sent between the check and the
  // blocking iteration is remembered by the context, so it is not lost.
  auto answered = [&] {
    std::lock_guard lock(listener.slot->mutex);
    return listener.slot->outcome.has_value();
  };
  while (!answered()) g_main_context_iteration(context, TRUE);
  g_dbus_connection_signal_unsubscribe(listener.connection.get(), listener.subscription);
  {
    std::lock_guard lock(listener.slot->mutex);
    listener.slot->listener_context = nullptr;
  }
  // Let the unsubscription's clean-up run before the context goes.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
}

void close_portal_request_after(std::shared_ptr<PortalSlot> slot, glib::ObjectPtr<GDBusConnection> connection,
                                std::string path, std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(slot->mutex);
    if (slot->filled.wait_for(lock, timeout, [&] { return slot->outcome.has_value(); })) return;
  }
  // An answer may slip in between the wait and this store; then store returns false and the
  // request is left alone. Otherwise the slot holds TimedOut before the Close call, so a slow
  // reply does not delay the waiter.
  if (!slot->store({PortalOutcome::Kind::TimedOut, {}})) return;
  glib::VariantPtr reply(g_dbus_connection_call_sync(connection.get(), kPortalService, path.c_str(),
                                                     kRequestInterface, "Close", nullptr, nullptr,
                                                     G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
}

}  // namespace

PortalOutcome decode_portal_response(uint32_t code, const std::vector<std::string>* uris) {
  if (code == 1) return {PortalOutcome::Kind::Cancelled, {}};
  if (code != 0 || !uris || uris->empty() || uris->size() > kMaxUris) return {PortalOutcome::Kind::Failed, {}};
  for (const std::string& uri : *uris) {
    if (uri.size() < kMinUriBytes || uri.size() > kMaxUriBytes || !uri.starts_with("file://"))
      return {PortalOutcome::Kind::Failed, {}};
  }
  return {PortalOutcome::Kind::Chosen, *uris};
}

PortalRequest::PortalRequest(std::shared_ptr<PortalSlot> slot, std::string path)
    : slot_(std::move(slot)), path_(std::move(path)) {}

PortalRequest::~PortalRequest() {
  if (slot_) slot_->store({PortalOutcome::Kind::Cancelled, {}});
}

Expected<PortalRequest, PortalError> request_folder_choice(std::string_view parent_window,
                                                           std::chrono::milliseconds timeout) {
  auto opened = glib::open_private_session_bus();
  if (!opened) return std::unexpected(PortalError{opened.error()});
  auto connection = std::move(*opened);
  GError* error = nullptr;
  const gchar* unique_name = g_dbus_connection_get_unique_name(connection.get());
  if (!unique_name || !*unique_name) return std::unexpected(PortalError{"session bus has no unique name"});

  // The portal derives the request's path from the caller's bus name and this token, so it can be
  // worked out before the call. For example ":1.42", process 1234 and counter 0 give a path ending
  // in "1_42/corvanta_1234_0".
  std::string token = "corvanta_" + std::to_string(getpid()) + "_" + std::to_string(request_counter.fetch_add(1));
  std::string sender(unique_name);
  sender.erase(0, sender.find_first_not_of(':'));
  for (char& c : sender)
    if (c == '.') c = '_';
  std::string expected_path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;

  // Subscribe before calling so that an early answer is queued, not missed.
  auto slot = std::make_shared<PortalSlot>();
  glib::MainContextPtr context(g_main_context_new());
  slot->listener_context = context.get();
  // Signals are delivered to the context that is thread-default at subscription time. Popping it
  // afterwards releases it, so that the listener thread can take it over.
  g_main_context_push_thread_default(context.get());
  guint subscription = g_dbus_connection_signal_subscribe(
      connection.get(), kPortalService, kRequestInterface, "Response", expected_path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_response,
      slot.get(), nullptr);
  g_main_context_pop_thread_default(context.get());
  auto discard_listener = [&] {
    g_dbus_connection_signal_unsubscribe(connection.get(), subscription);
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    context.reset();
  };

  std::string parent(parent_window);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  glib::VariantPtr reply(g_dbus_connection_call_sync(
      connection.get(), kPortalService, kPortalPath, "org.freedesktop.portal.FileChooser", "OpenFile",
      g_variant_new("(ssa{sv})", parent.c_str(), "Choose export folder", &options), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
  if (!reply) {
    discard_listener();
    return std::unexpected(PortalError{glib::take_error_text(error)});
  }
  const gchar* returned = nullptr;
  g_variant_get(reply.get(), "(&o)", &returned);
  // The returned text points into reply, so the comparison comes before the reset. With another
  // path, the subscription above would be watching the wrong object.
  bool matches = expected_path == returned;
  reply.reset();
  if (!matches) {
    discard_listener();
    return std::unexpected(PortalError{"portal returned an unexpected request handle"});
  }

  auto close_after = std::min<std::chrono::milliseconds>(timeout, kPortalCloseAfterAtMost);
  auto listener = start_named_thread(
      "corvanta-portal", [parts = Listener{slot,
                                              glib::ObjectPtr<GDBusConnection>(
                                                  G_DBUS_CONNECTION(g_object_ref(connection.get()))),
                                              std::move(context), subscription}]() mutable {
        listen_portal_response(std::move(parts));
      });
  if (!listener) {
    discard_listener();
    return std::unexpected(PortalError{"could not start the folder chooser's listener", true});
  }
  // The listener ends once the portal answers or the timer below fills the
  // slot; the request's owner waits on the slot, not on the thread.
  listener->detach();
  auto timer = start_named_thread("corvanta-portal",
                                  [slot, connection = std::move(connection), expected_path, close_after]() mutable {
                                    close_portal_request_after(slot, std::move(connection), expected_path, close_after);
                                  });
  if (!timer) {
    // The listener ends once the slot is filled.
    slot->store({PortalOutcome::Kind::Failed, {}});
    return std::unexpected(PortalError{"could not start the folder chooser's timer", true});
  }
  // Ends when the slot is filled or the close is due.
  timer->detach();
  return PortalRequest(std::move(slot), std::move(expected_path));
}

// An outcome already stored is returned at once, even with a zero timeout, and stays in the slot
// for later waits. Running out of time stores nothing.
std::optional<PortalOutcome> wait_portal_response(const PortalRequest& request, std::chrono::milliseconds timeout) {
  PortalSlot& slot = *request.slot_;
  std::unique_lock lock(slot.mutex);
  if (!slot.filled.wait_for(lock, timeout, [&] { return slot.outcome.has_value(); })) return std::nullopt;
  return slot.outcome;
}

}  // namespace corvanta::platform::desktop

namespace corvanta::platform::desktop {
namespace {

// Set from an accepted start until its job ends or its thread fails to start. Direct calls to
// run_folder_chooser_job bypass it.
std::atomic<bool> chooser_open{false};

}  // namespace

// Blocks the calling thread until there is an outcome or wait_limit passes. A cancel or a portal
// timeout ends without a word; a failure or an expired wait posts the notice. The tag is passed
// back unchanged with the folder.
void run_folder_chooser_job(uint8_t tag, const FolderChooserSink& sink, std::chrono::milliseconds close_after,
                            std::chrono::milliseconds wait_limit) {
  auto request = request_folder_choice("", close_after);
  if (!request) {
    if (request.error().threads_failed) return;
    std::string line = "The folder chooser is unavailable: " + request.error().text + "\n";
    write_stderr(line);
    sink.post_notice(std::string(kFolderChooserNotice));
    return;
  }
  auto outcome = wait_portal_response(*request, wait_limit);
  if (!outcome || outcome->kind == PortalOutcome::Kind::Failed) {
    sink.post_notice(std::string(kFolderChooserNotice));
    return;
  }
  if (outcome->kind != PortalOutcome::Kind::Chosen || outcome->uris.empty()) return;
  // A URI that is not a local path is ignored, as if nothing was chosen.
  if (auto path = file_uri_to_path(outcome->uris.front())) sink.post_folder(std::move(*path), tag);
}

bool start_folder_chooser_job(uint8_t tag, FolderChooserSink sink) {
  if (chooser_open.exchange(true)) return false;
  auto job = start_named_thread("corvanta-chooser", [tag, sink = std::move(sink)] {
    // The wait is 305 s against a close at 300 s, so the timer can store TimedOut, which is
    // silent, before the wait itself expires and posts the notice.
    run_folder_chooser_job(tag, sink, kPortalCloseAfterAtMost, kPortalCloseAfterAtMost + std::chrono::seconds(5));
    chooser_open.store(false);
  });
  if (!job) {
    // The job posts nothing when its thread cannot start.
    chooser_open.store(false);
    return false;
  }
  // The job answers through its sink, within its own time limit; the page
  // that opened the chooser may be gone by then.
  job->detach();
  return true;
}

}  // namespace corvanta::platform::desktop
