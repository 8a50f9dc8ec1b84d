/*
 * Reads, stores and deletes an account's password through blocking D-Bus calls to the desktop's
 * secret service. Both public operations talk through a Conversation, which uses the held
 * connection or opens one and closes it at the end, and pass it to helpers that search, write or
 * delete. Items are found by their attributes, so writing and searching must build the same
 * dictionary. A secret travels inside a session, which is opened before the secret is sent or
 * fetched and closed right after. Errors collapse into a few outcomes, with a locked keyring kept
 * apart from other failures.
 */
#include "src/platform/dbus/secret_service_cache.hpp"

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/expected.hpp"
#include "core/base/secret.hpp"
#include "common/dbus/session_bus.hpp"
#include "common/glib/glib_ptr.hpp"

namespace corvanta::platform {
namespace {

constexpr const char* kService = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kSessionInterface = "org.freedesktop.Secret.Session";
constexpr const char* kLockedError = "org.freedesktop.Secret.Error.IsLocked";
constexpr const char* kLabel = "Corvanta password";
constexpr const char* kApplication = "corvanta";
constexpr const char* kContentType = "text/plain; charset=utf8";

using CallResult = Expected<glib::VariantPtr, glib::ErrorPtr>;

// A failed call is "locked" only when the service answered with its lock error.
SecretUpdateOutcome is_secret_locked_error(const GError* error) {
  // A failure on this side, such as a lost connection, carries no remote error name and ends as
  // Failed, as does a null error.
  if (error && g_dbus_error_is_remote_error(error)) {
    glib::CharPtr name(g_dbus_error_get_remote_error(error));
    if (name && std::strcmp(name.get(), kLockedError) == 0) return SecretUpdateOutcome::Locked;
  }
  return SecretUpdateOutcome::Failed;
}

// One conversation with the service over the held connection or a fresh one.
class Conversation {
 public:
  // Without a held connection, a fresh one that this conversation closes.
  static std::optional<Conversation> open(GDBusConnection* held) {
    // The extra reference balances the one ObjectPtr drops, and the false flag keeps the
    // destructor from closing a connection its holder may still use.
    if (held) return Conversation(glib::ObjectPtr<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(held))), false);
    auto connection = glib::open_private_session_bus();
    if (!connection) return std::nullopt;
    return Conversation(std::move(*connection), true);
  }

  Conversation(Conversation&& other) noexcept = default;
  Conversation(const Conversation&) = delete;
  ~Conversation() {
    // The defaulted move copies owned_ unchanged, so connection_ is tested too: a moved-from
    // conversation must not close anything.
    if (connection_ && owned_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  }

  // Blocks until a reply or the default timeout (-1). A floating parameters variant is consumed by
  // the call, so callers build it inline and do not release it. A reply of another type than
  // reply_type comes back as an error, which lets callers unpack with a fixed format; a null
  // reply_type accepts any reply.
  CallResult call(const char* path, const char* interface, const char* method, GVariant* parameters,
                  const char* reply_type) {
    GError* error = nullptr;
    // Without auto start, a service that is not running makes the call fail instead of being
    // launched by it.
    GVariant* reply = g_dbus_connection_call_sync(connection_.get(), kService, path, interface, method, parameters,
                                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
    if (!reply) return std::unexpected(glib::ErrorPtr(error));
    return glib::VariantPtr(reply);
  }

  // "OpenSession" with the plain algorithm; the session path.
  Expected<std::string, glib::ErrorPtr> open_session() {
    auto reply = call(kServicePath, kServiceInterface, "OpenSession",
                      g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    if (!reply) return std::unexpected(std::move(reply.error()));
    const gchar* path = nullptr;
    GVariant* output = nullptr;
    // The "v" hands over a new reference, which the holder below drops, while "&o" borrows from
    // the reply, so the path is copied before the reply goes away.
    g_variant_get(reply->get(), "(v&o)", &output, &path);
    glib::VariantPtr released(output);
    return std::string(path);
  }

  // Closing is best effort: its result changes nothing for the caller.
  void close_session(const std::string& session) {
    (void)call(session.c_str(), kSessionInterface, "Close", nullptr, nullptr);
  }

 private:
  Conversation(glib::ObjectPtr<GDBusConnection> connection, bool owned)
      : connection_(std::move(connection)), owned_(owned) {}
  glib::ObjectPtr<GDBusConnection> connection_;
  bool owned_;
};

// Returns a floating variant that the enclosing message takes over. The account is copied into a
// string first because a string_view need not end in a zero byte, which the "s" format relies on.
GVariant* attribute_dictionary(std::string_view account) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  std::string account_text(account);
  g_variant_builder_add(&builder, "{ss}", "application", kApplication);
  g_variant_builder_add(&builder, "{ss}", "account", account_text.c_str());
  return g_variant_builder_end(&builder);
}

// The secret bytes in a variant that wipes its buffer when released.
GVariant* secret_bytes(std::string_view value) {
  // g_malloc(0) returns null, so an empty value still gets one byte; the recorded size stays 0.
  auto* copy = static_cast<char*>(g_malloc(value.size() ? value.size() : 1));
  std::memcpy(copy, value.data(), value.size());
  struct Buffer {
    char* data;
    size_t size;
  };
  // The variant adopts the copy and runs the callback once the data is no longer needed. The
  // callback receives a single pointer, so the box carries both the address and the length to
  // wipe.
  return g_variant_new_from_data(
      G_VARIANT_TYPE_BYTESTRING, copy, value.size(), TRUE,
      [](gpointer data) {
        std::unique_ptr<Buffer> b = glib::take_box<Buffer>(data);
        secure_wipe(b->data, b->size);
        g_free(b->data);
      },
      glib::box(Buffer{copy, value.size()}));
}

struct SearchResult {
  std::vector<std::string> unlocked;
  std::vector<std::string> locked;
};

// Finding nothing is a success with two empty lists; an error means the call itself failed.
Expected<SearchResult, glib::ErrorPtr> search_items(Conversation& conversation, std::string_view account) {
  auto reply = conversation.call(kServicePath, kServiceInterface, "SearchItems",
                                 g_variant_new("(@a{ss})", attribute_dictionary(account)), "(aoao)");
  if (!reply) return std::unexpected(std::move(reply.error()));
  SearchResult result;
  GVariantIter* unlocked = nullptr;
  GVariantIter* locked = nullptr;
  // Both iterators are newly allocated and must be freed, while the paths they yield point into
  // the reply and are copied into the result.
  g_variant_get(reply->get(), "(aoao)", &unlocked, &locked);
  const gchar* path = nullptr;
  while (g_variant_iter_next(unlocked, "&o", &path)) result.unlocked.emplace_back(path);
  while (g_variant_iter_next(locked, "&o", &path)) result.locked.emplace_back(path);
  g_variant_iter_free(unlocked);
  g_variant_iter_free(locked);
  return result;
}

// Goes from alias to lock state to session to item, returning at the first obstacle, so nothing is
// created unless a default collection exists and reports itself unlocked.
SecretUpdateOutcome write_item(Conversation& conversation, std::string_view value, std::string_view account) {
  auto alias = conversation.call(kServicePath, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
  if (!alias) return is_secret_locked_error(alias.error().get());
  const gchar* collection_path = nullptr;
  g_variant_get(alias->get(), "(&o)", &collection_path);
  std::string collection(collection_path);
  // The path "/" stands for no object: no collection carries the default alias.
  if (collection == "/") return SecretUpdateOutcome::Failed;

  auto locked = conversation.call(collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", kCollectionInterface, "Locked"), "(v)");
  if (!locked) return is_secret_locked_error(locked.error().get());
  GVariant* locked_value = nullptr;
  g_variant_get(locked->get(), "(v)", &locked_value);
  glib::VariantPtr locked_holder(locked_value);
  // A "v" can hold any type, and g_variant_get_boolean requires a boolean.
  if (!g_variant_is_of_type(locked_value, G_VARIANT_TYPE_BOOLEAN)) return SecretUpdateOutcome::Failed;
  // The collection can still become locked after this answer, so errors of the later calls go
  // through the lock test as well.
  if (g_variant_get_boolean(locked_value)) return SecretUpdateOutcome::Locked;

  auto session = conversation.open_session();
  if (!session) return is_secret_locked_error(session.error().get());

  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label", g_variant_new_string(kLabel));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes", attribute_dictionary(account));
  // The plain algorithm has no parameters, so this field is an empty byte array.
  GVariant* no_parameters = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
  GVariant* secret = g_variant_new("(o@ay@ays)", session->c_str(), no_parameters, secret_bytes(value),
                                   kContentType);
  // The final TRUE asks for an item with the same attributes to be replaced, so a new password for
  // an account does not pile up beside the old one.
  auto created = conversation.call(collection.c_str(), kCollectionInterface, "CreateItem",
                                   g_variant_new("(a{sv}@(oayays)b)", &properties, secret, TRUE), "(oo)");
  // Closed before the result is examined, so that a failed CreateItem does not leave the session
  // open.
  conversation.close_session(*session);
  if (!created) return is_secret_locked_error(created.error().get());
  const gchar* item = nullptr;
  const gchar* prompt = nullptr;
  g_variant_get(created->get(), "(&o&o)", &item, &prompt);
  // Any prompt path other than "/" means the service waits for a dialog that is not started here,
  // so the item does not count as stored.
  return std::strcmp(prompt, "/") == 0 ? SecretUpdateOutcome::Done : SecretUpdateOutcome::Failed;
}

// Stops at the first failure, and items deleted before it stay deleted. With no match at all the
// result is Done, so repeating a deletion succeeds.
SecretUpdateOutcome delete_items(Conversation& conversation, std::string_view account) {
  auto found = search_items(conversation, account);
  if (!found) return is_secret_locked_error(found.error().get());
  // A locked match stops the whole deletion: removing only the visible copies
  // would leave a stale password behind unnoticed.
  if (!found->locked.empty()) return SecretUpdateOutcome::Locked;
  for (const std::string& path : found->unlocked) {
    auto deleted = conversation.call(path.c_str(), kItemInterface, "Delete", nullptr, "(o)");
    if (!deleted) return is_secret_locked_error(deleted.error().get());
    const gchar* prompt = nullptr;
    g_variant_get(deleted->get(), "(&o)", &prompt);
    if (std::strcmp(prompt, "/") != 0) return SecretUpdateOutcome::Failed;
  }
  return SecretUpdateOutcome::Done;
}

}  // namespace

// Takes its own reference, dropped in the destructor. A null pointer gives the same state as the
// default constructor.
SecretServiceCache::SecretServiceCache(GDBusConnection* held_connection)
    : held_(held_connection ? G_DBUS_CONNECTION(g_object_ref(held_connection)) : nullptr) {}

SecretServiceCache::~SecretServiceCache() {
  // Held bare so that the header keeps GLib out of its includers.
  if (held_) g_object_unref(held_);
}

// An empty value means deletion. Exactly kMaxSecretBytes is accepted; one byte more is refused
// before any connection is opened.
SecretUpdateOutcome SecretServiceCache::update_secret_item(std::string_view value, std::string_view account) {
  if (value.size() > kMaxSecretBytes) return SecretUpdateOutcome::Failed;
  auto conversation = Conversation::open(held_);
  if (!conversation) return SecretUpdateOutcome::Failed;
  return value.empty() ? delete_items(*conversation, account) : write_item(*conversation, value, account);
}

SecretLookup SecretServiceCache::read_secret_item(std::string_view key) {
  using Kind = SecretLookup::Kind;
  auto conversation = Conversation::open(held_);
  if (!conversation) return {Kind::Failed, {}};
  auto found = search_items(*conversation, secret_account(key));
  if (!found) return {Kind::Failed, {}};
  // One unlocked match is enough to go on: with one unlocked and one locked item this reads the
  // unlocked one, whereas delete_items reports Locked.
  if (found->unlocked.empty()) return {found->locked.empty() ? Kind::Absent : Kind::Locked, {}};

  auto session = conversation->open_session();
  if (!session) return {Kind::Failed, {}};
  auto secret = conversation->call(found->unlocked.front().c_str(), kItemInterface, "GetSecret",
                                   g_variant_new("(o)", session->c_str()), "((oayays))");
  conversation->close_session(*session);
  if (!secret) {
    return {is_secret_locked_error(secret.error().get()) == SecretUpdateOutcome::Locked ? Kind::Locked : Kind::Failed,
            {}};
  }

  GVariant* value = nullptr;
  // The null pointers skip the fields not needed. The value gets its own reference, which must be
  // held as long as bytes points into it.
  g_variant_get(secret->get(), "((o@ay@ay&s))", nullptr, nullptr, &value, nullptr);
  glib::VariantPtr value_holder(value);
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(value, &size, 1));
  // An empty secret counts as found. It returns here because bytes may be null when the size is 0.
  if (size == 0) return {Kind::Found, {}};
  // Starting as Failed lets a secret that is too long or not UTF-8 keep that kind and still reach
  // the wipe below.
  SecretLookup lookup{Kind::Failed, {}};
  if (size <= kMaxSecretBytes && g_utf8_validate(bytes, static_cast<gssize>(size), nullptr))
    lookup = {Kind::Found, SecretString(std::string_view(bytes, size))};
  // The reply is ours alone: do not leave the password in its buffer.
  secure_wipe(const_cast<char*>(bytes), size);
  return lookup;
}

}  // namespace corvanta::platform
