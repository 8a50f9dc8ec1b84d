/*
 * Starts the installation of a package and later collects its outcome. start_native_install picks
 * the route from the package format and the form of the request: an Arch package held by
 * descriptor goes to a pacman child under pkexec, while a store path for the other formats goes to
 * a worker thread that runs a PackageKit transaction over D-Bus. The request travels inside the
 * returned NativeInstall, so its descriptors stay open until wait_native_install has joined the
 * thread or reaped the child. The worker has its own main context and bus connection, and hands
 * its result back through a shared optional that is read only after the join.
 */
#include "src/update/native_install.hpp"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>

#include "core/base/utf8.hpp"
#include "common/glib/glib_ptr.hpp"
#include "src/platform/process/spawn.hpp"
#include "src/update/package_inspection.hpp"

namespace corvanta::update {
namespace {

constexpr const char* kPackageKitName = "org.freedesktop.PackageKit";
constexpr const char* kPackageKitPath = "/org/freedesktop/PackageKit";
constexpr const char* kTransactionInterface = "org.freedesktop.PackageKit.Transaction";

IoError packagekit_error(std::string text) { return IoError::other("PackageKit: " + std::move(text)); }

// Takes ownership of the error, so the caller must not free it or read it again. A null error
// gives the fallback text.
std::string take_message(GError* error) {
  glib::ErrorPtr owned(error);
  return owned ? owned->message : "unknown error";
}

// A connection of our own, closed with its last reference, so a worker never
// shares the process-wide bus object with other threads.
IoResult<glib::ObjectPtr<GDBusConnection>> connect_bus(const std::string& address) {
  GError* error = nullptr;
  glib::CharPtr system_address;
  if (address.empty()) {
    system_address.reset(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error));
    if (!system_address) return io_fail(packagekit_error(take_message(error)));
  }
  // A connection made from an address does not introduce itself to a message bus unless
  // MESSAGE_BUS_CONNECTION is set; without that greeting the bus would refuse the calls that
  // follow.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.empty() ? system_address.get() : address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) return io_fail(packagekit_error(take_message(error)));
  return glib::ObjectPtr<GDBusConnection>(connection);
}

// The method must take no arguments and return one array of strings, as ListNames and
// ListActivatableNames do. A reply of another shape fails the call through the expected type
// "(as)", so the children below are read without further checks.
IoResult<bool> bus_lists_name(GDBusConnection* connection, const char* method) {
  GError* error = nullptr;
  glib::VariantPtr reply(g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", method, nullptr, G_VARIANT_TYPE("(as)"),
                                                     G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
  if (!reply) return io_fail(packagekit_error(take_message(error)));
  glib::VariantPtr names(g_variant_get_child_value(reply.get(), 0));
  size_t count = g_variant_n_children(names.get());
  for (size_t i = 0; i < count; ++i) {
    glib::VariantPtr name(g_variant_get_child_value(names.get(), i));
    if (std::string_view(g_variant_get_string(name.get(), nullptr)) == kPackageKitName) return true;
  }
  return false;
}

// What the transaction's signals said, read on the worker's own context.
struct Transaction {
  GMainContext* context = nullptr;
  // Ends the loop in run_transaction. It is also set when the service leaves the bus or its
  // Finished body cannot be read, so it does not mean success.
  bool done = false;
  // Set only after a readable Finished signal; exit holds a real value only then.
  bool finished = false;
  uint32_t exit = 0;
  std::string error_text;
  std::string undecodable;
};

// Runs inside g_main_context_iteration on the thread that owns the transaction, so the fields need
// no lock.
void on_signal(GDBusProxy*, const gchar*, const gchar* signal, GVariant* body, gpointer data) {
  auto* transaction = static_cast<Transaction*>(data);
  // The first ending stands: a signal that arrives after it changes neither the exit nor the error
  // text.
  if (transaction->done) return;
  std::string_view name(signal);
  if (name == "ErrorCode") {
    if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(us)"))) return;
    uint32_t code = 0;
    const char* details = nullptr;
    // "&s" borrows the string from body, which belongs to the caller, so the text is copied into
    // error_text before returning. An ErrorCode does not end the transaction; its text waits for
    // Finished.
    g_variant_get(body, "(u&s)", &code, &details);
    transaction->error_text = "error " + std::to_string(code) + ": " + details;
  } else if (name == "Finished") {
    // Set before the body is checked, so that even a malformed Finished ends the loop instead of
    // leaving it waiting for another.
    transaction->done = true;
    if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(uu)"))) {
      transaction->undecodable = std::string("unexpected Finished body of type ") + g_variant_get_type_string(body);
      return;
    }
    uint32_t runtime = 0;
    g_variant_get(body, "(uu)", &transaction->exit, &runtime);
    transaction->finished = true;
  }
}

// A service that drops off the bus sends no Finished, and the loop would then block for good.
// Setting done while finished stays false makes run_transaction report an end without finishing.
void on_owner_changed(GObject* proxy, GParamSpec*, gpointer data) {
  auto* transaction = static_cast<Transaction*>(data);
  glib::CharPtr owner(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(proxy)));
  if (!owner) transaction->done = true;
}

// The arguments come straight from g_variant_new with a floating reference, which the call
// consumes, so they are not released here. Only success or failure is kept from the reply.
IoResult<void> call(GDBusProxy* proxy, const char* method, GVariant* arguments) {
  GError* error = nullptr;
  glib::VariantPtr reply(
      g_dbus_proxy_call_sync(proxy, method, arguments, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
  if (!reply) return io_fail(packagekit_error(take_message(error)));
  return {};
}

// The context must already be the calling thread's default: GDBus delivers a proxy's signals to
// the context that was the default when the proxy was created, and the loop below iterates only
// this one.
IoResult<void> run_transaction(const std::string& path, const std::string& bus_address, GMainContext* context) {
  auto connection = TRY(connect_bus(bus_address));
  GError* error = nullptr;
  glib::VariantPtr created(g_dbus_connection_call_sync(connection.get(), kPackageKitName, kPackageKitPath,
                                                       kPackageKitName, "CreateTransaction", nullptr,
                                                       G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                       &error));
  if (!created) return io_fail(packagekit_error(take_message(error)));
  const char* transaction_path = nullptr;
  // "&o" borrows the path from created, which therefore has to outlive the proxy's construction.
  g_variant_get(created.get(), "(&o)", &transaction_path);

  // Signals are taken only from the current owner of PackageKit's name, and
  // subscribed to before the transaction is asked anything.
  glib::ObjectPtr<GDBusProxy> proxy(g_dbus_proxy_new_sync(
      connection.get(),
      static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES | G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START),
      nullptr, kPackageKitName, transaction_path, kTransactionInterface, nullptr, &error));
  if (!proxy) return io_fail(packagekit_error(take_message(error)));
  Transaction transaction{context};
  g_signal_connect(proxy.get(), "g-signal", G_CALLBACK(on_signal), &transaction);
  g_signal_connect(proxy.get(), "notify::g-name-owner", G_CALLBACK(on_owner_changed), &transaction);
  // The owner may have gone before the notify handler was connected, and no notification would
  // follow, so the name is looked up once by hand.
  glib::CharPtr owner(g_dbus_proxy_get_name_owner(proxy.get()));
  if (!owner) transaction.done = true;

  const char* hints[] = {"interactive=true", nullptr};
  // The hints have to reach the transaction before InstallFiles starts it. If they are refused,
  // the installation is not asked for.
  auto result = call(proxy.get(), "SetHints", g_variant_new("(^as)", hints));
  if (result) {
    const char* files[] = {path.c_str(), nullptr};
    result = call(proxy.get(), "InstallFiles", g_variant_new("(t^as)", static_cast<guint64>(0), files));
  }
  // Signals that arrive during the blocking calls above wait in the context and are handled here,
  // so a Finished that overtakes the InstallFiles reply is not lost. The TRUE makes each round
  // sleep until there is something to dispatch.
  if (result)
    while (!transaction.done) g_main_context_iteration(context, TRUE);
  g_signal_handlers_disconnect_by_data(proxy.get(), &transaction);
  // Signals already queued for the proxy must not reach the handler's dead data.
  proxy.reset();
  while (g_main_context_iteration(context, FALSE)) {
  }
  // The most specific failure comes first: a refused call, then an unreadable Finished, then an
  // end without Finished. Only after these does the exit value mean anything.
  if (!result) return result;
  if (!transaction.undecodable.empty()) return io_fail(packagekit_error(transaction.undecodable));
  if (!transaction.finished) return io_fail(IoError::other("PackageKit transaction ended without finishing"));
  if (transaction.exit == 1) return {};
  // Exit 2 after an ErrorCode of 5 with details "busy" reads "PackageKit exit 2, error 5: busy".
  std::string text = "PackageKit exit " + std::to_string(transaction.exit);
  if (!transaction.error_text.empty()) text += ", " + transaction.error_text;
  return io_fail(IoError::other(std::move(text)));
}

IoResult<int> wait_for_child(platform::OwnedChild& child) {
  siginfo_t info{};
  // WNOWAIT blocks until the child has ended but leaves it unreaped, so that reap_child can still
  // collect the status. Without it the status would be consumed here and the OwnedChild would have
  // nothing left to reap.
  while (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return io_last();
  }
  auto reaped = TRY(child.reap_child());
  if (auto* ended = std::get_if<platform::Ended>(&reaped)) return ended->wait_status;
  return io_fail(IoError::other("pacman handoff did not end"));
}

}  // namespace

NativeInstall::~NativeInstall() = default;

// Expects the status of a process that has ended, since whatever is not a normal exit is read as a
// signal. A raw status of 0x0300 is exit 3, and a raw 9 is signal 9.
std::string wait_status_text(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  int number = WTERMSIG(wait_status);
  // Gives null for a number that has no abbreviation; the text then stops at the number.
  const char* abbreviation = ::sigabbrev_np(number);
  std::string text = "signal: " + std::to_string(number);
  if (abbreviation) text += std::string(" (SIG") + abbreviation + ")";
  return text;
}

// A service that is not running still counts when the bus can start it on demand, hence the second
// list. A bus failure is returned as itself and not as a missing PackageKit.
IoResult<void> packagekit_present(const InstallerSetup& setup) {
  auto connection = TRY(connect_bus(setup.bus_address));
  if (TRY(bus_lists_name(connection.get(), "ListNames"))) return {};
  if (TRY(bus_lists_name(connection.get(), "ListActivatableNames"))) return {};
  return io_fail(IoError::other("PackageKit is not installed"));
}

std::optional<std::pair<std::string, std::string>> installer_unavailable_reason(PackageFormat format,
                                                                                const InstallerSetup& setup) {
  std::vector<std::string> tools;
  switch (format) {
    case PackageFormat::deb: tools = {"/usr/bin/dpkg-deb"}; break;
    case PackageFormat::rpm: tools = {"/usr/bin/rpm"}; break;
    case PackageFormat::arch: tools = {"/usr/bin/bsdtar", setup.pkexec, setup.pacman}; break;
  }
  // The first tool that fails decides the answer, so the order of the list is the order in which
  // problems are reported.
  for (const std::string& tool : tools)
    if (auto checked = check_root_owned_tool(tool); !checked) return std::pair{checked.error().text(), tool};
  // Arch packages do not go through PackageKit, so a missing bus or service must not block them.
  if (format == PackageFormat::arch) return std::nullopt;
  if (auto present = packagekit_present(setup); !present) return std::pair{present.error().text(), "PackageKit"};
  return std::nullopt;
}

IoResult<void> packagekit_install(const std::string& path, const std::string& bus_address) {
  // The context is made the default before the transaction creates its connection and proxy, and
  // is released only after run_transaction has destroyed both.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  IoResult<void> result = run_transaction(path, bus_address, context);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return result;
}

IoResult<NativeInstall> start_native_install(InstallRequest request, PackageFormat format,
                                             const InstallerSetup& setup) {
  NativeInstall install;
  if (auto* descriptor = std::get_if<DescriptorRequest>(&request); descriptor && format == PackageFormat::arch) {
    // Both tools are checked here too, so that starting does not depend on an earlier call to
    // installer_unavailable_reason.
    TRY(check_root_owned_tool(setup.pkexec));
    TRY(check_root_owned_tool(setup.pacman));
    platform::Command command;
    command.program = setup.pkexec;
    // pacman opens the package through this process's descriptor, so the descriptor has to stay
    // open until the child has ended.
    command.args = {setup.pacman, "--upgrade", "--needed", "--noconfirm", proc_fd_path(descriptor->package.get())};
    command.stdin_mode = command.stdout_mode = command.stderr_mode = platform::Stdio::Inherit;
    install.child_ = TRY(platform::spawn(command));
    // Moved only now because descriptor points into request and was needed for the arguments
    // above.
    install.request_ = std::move(request);
    return install;
  }
  // What remains must be a store path for deb or rpm. A descriptor for those formats, or a store
  // path for Arch, is refused.
  auto* store_path = std::get_if<StorePathRequest>(&request);
  if (!store_path || format == PackageFormat::arch)
    return io_fail(IoError::other("package artifact form does not suit the native manager"));
  // D-Bus strings must be UTF-8, while a Linux path may hold other bytes, so this is settled
  // before a thread is started.
  if (!utf8::is_valid(store_path->path)) return io_fail(IoError::other("package path is not UTF-8"));
  // Worker and NativeInstall share this slot on the heap, so moving the NativeInstall does not
  // disturb the address the worker writes to.
  auto result = std::make_shared<std::optional<IoResult<void>>>();
  // The path and bus address are captured by value, because request is moved below and setup
  // belongs to the caller.
  auto worker = start_named_thread("corvanta-packages", [result, path = store_path->path, bus = setup.bus_address] {
    try {
      *result = packagekit_install(path, bus);
    } catch (...) {
      // Left empty: the waiter reports the worker's failure.
    }
  });
  if (!worker) return io_fail(IoError::other("failed to spawn thread"));
  install.worker_ = std::move(*worker);
  install.worker_result_ = std::move(result);
  install.request_ = std::move(request);
  return install;
}

IoResult<void> wait_native_install(NativeInstall install) {
  IoResult<void> outcome;
  if (install.worker_.joinable()) {
    // The worker writes its result without a lock; the join is what makes reading it correct, so
    // it has to come first.
    install.worker_.join();
    if (!install.worker_result_ || !*install.worker_result_)
      outcome = io_fail(IoError::other("PackageKit worker panicked"));
    else
      outcome = **install.worker_result_;
  } else if (install.child_) {
    auto status = wait_for_child(*install.child_);
    if (!status)
      outcome = io_fail(status.error());
    else if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
      outcome = io_fail(IoError::other("pacman handoff exited with " + wait_status_text(*status)));
  }
  // Replacing the request drops the old descriptors. Done any earlier, this could take the package
  // away while the installer still reads it.
  install.request_ = DescriptorRequest{};
  return outcome;
}

}  // namespace corvanta::update
