// The Secret Service password cache against a real gnome-keyring-daemon and,
// for answers a real keyring does not give on demand, a scripted stand-in.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "src/platform/dbus/secret_service_cache.hpp"
#include "tests/support/bus_connection.hpp"
#include "tests/support/child_process.hpp"

namespace corvanta {
namespace {

using platform::SecretServiceCache;
using testing::ChildProcess;
using testing::PrivateSessionBus;

// A direct connection to the test bus for setting up and inspecting state.
class BusClient {
 public:
  explicit BusClient(const std::string& address) : bus_(address) {}

  // A null `reply_type` leaves the reply's type unchecked. The other callers name theirs, because
  // they unpack the reply with a fixed format afterwards.
  glib::VariantPtr call(const char* path, const char* interface, const char* method, GVariant* parameters,
                        const char* reply_type = nullptr) {
    return bus_.call("org.freedesktop.secrets", path, interface, method, parameters, reply_type);
  }

  // The reply is dropped, so a control call that got no answer shows only in what the test checks
  // next.
  void control(const char* method, GVariant* parameters) {
    call("/org/freedesktop/secrets", "com.corvanta.Test.SecretControl", method, parameters);
  }

  void set_option(const char* name, const char* value) { control("SetOption", g_variant_new("(ss)", name, value)); }

  // Plants an item behind the cache's back. `account` is the full attribute value, such as
  // "home.password", while the cache methods take just "home".
  void add_item(const std::string& account, const std::string& secret, bool locked) {
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "application", "corvanta");
    g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
    // A byte array rather than a string, so that a test can store bytes that are not valid UTF-8.
    // The data is copied, and the floating result is taken over by the "@ay" below.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret.data(), secret.size(), 1);
    control("AddItem", g_variant_new("(a{ss}@ayb)", &attributes, bytes, locked));
  }

  // The reply is a tuple whose only child is the array of items, so child 0 is counted, not the
  // tuple itself. No reply counts as 0.
  size_t item_count() {
    glib::VariantPtr reply = call("/org/freedesktop/secrets", "com.corvanta.Test.SecretControl", "ListItems", nullptr,
                                  "(a(oa{ss}ays))");
    if (!reply) return 0;
    glib::VariantPtr items(g_variant_get_child_value(reply.get(), 0));
    return g_variant_n_children(items.get());
  }

  // Opened comes first, then closed. Both are running totals, so equal numbers mean that no
  // session was left open.
  std::pair<uint32_t, uint32_t> session_counts() {
    glib::VariantPtr reply =
        call("/org/freedesktop/secrets", "com.corvanta.Test.SecretControl", "SessionCounts", nullptr, "(uu)");
    uint32_t opened = 0, closed = 0;
    if (reply) g_variant_get(reply.get(), "(uu)", &opened, &closed);
    return {opened, closed};
  }

 private:
  testing::BusConnection bus_;
};

// Each test gets its own bus, home directory and daemon, so no stored item carries over from one
// test to the next and the user's own keyring is not touched.
class RealKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Tests within one process
    // reuse the name, which works because TearDown removes the directory.
    home_ = std::filesystem::temp_directory_path() / ("corvanta-keyring-" + std::to_string(getpid()));
    std::filesystem::create_directories(home_ / "run");
    // A runtime directory has to be accessible to its owner alone, which is mode 0700.
    std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
    // With --unlock the daemon reads the login password from standard input, so the keyring opens
    // without a prompt that nobody could answer here.
    keyring_ = ChildProcess({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                            {{"HOME", home_.string()}, {"XDG_RUNTIME_DIR", (home_ / "run").string()}}, -1,
                            "test-keyring-password");
    ASSERT_TRUE(bus_.wait_for_name("org.freedesktop.secrets")) << "gnome-keyring-daemon did not start";
    // The daemon owns its name before it has created and unlocked the login keyring.
    BusClient client(bus_.address());
    // Up to 200 tries 50 ms apart, about 10 s plus the time of the calls. The loop also ends when
    // the tries run out, so the next line asks once more.
    for (int attempt = 0; attempt < 200 && !has_default_collection(client); ++attempt) usleep(50'000);
    ASSERT_TRUE(has_default_collection(client)) << "the keyring has no default collection";
  }

  // ReadAlias answers with the path "/" when no collection has the alias, so a reply alone does
  // not prove that there is one.
  static bool has_default_collection(BusClient& client) {
    glib::VariantPtr reply = client.call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                                         g_variant_new("(s)", "default"), "(o)");
    if (!reply) return false;
    const char* path = nullptr;
    // "&o" borrows the string from `reply`, so `path` must not be used after the reply is
    // released.
    g_variant_get(reply.get(), "(&o)", &path);
    return std::string(path) != "/";
  }
  void TearDown() override {
    // The daemon stops first, so that it cannot write into the directory while it is being
    // removed.
    keyring_.stop();
    std::filesystem::remove_all(home_);
  }

  // Declared first and so destroyed last: the daemon and the cache go before the bus they use.
  PrivateSessionBus bus_;
  std::filesystem::path home_;
  ChildProcess keyring_;
  SecretServiceCache cache_;
};

TEST_F(RealKeyring, StoreReplaceReadAndDeleteByEmptyPassword) {
  ASSERT_TRUE(cache_.store_cached_password("first", "home"));
  ASSERT_TRUE(cache_.store_cached_password("second", "home"));
  auto loaded = cache_.load_cached_password("home");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->view(), "second");
  EXPECT_EQ(cache_.read_secret_item("other").kind, SecretLookup::Kind::Absent);

  // An empty password is a request to delete. It reports Stored like any other successful write,
  // and the read below shows that the item is gone.
  EXPECT_EQ(cache_.try_store_cached_password("", "home"), PasswordCacheStatus::Stored);
  EXPECT_EQ(cache_.read_secret_item("home").kind, SecretLookup::Kind::Absent);
  // Deleting when nothing matches is still success.
  EXPECT_TRUE(cache_.store_cached_password("", "home"));
}

// The limit is inclusive: exactly kMaxSecretBytes is stored and one byte more is refused. The
// refused write must leave the earlier password as it was, which the last read checks.
TEST_F(RealKeyring, SizeLimitOnWrite) {
  std::string exact(kMaxSecretBytes, 'p');
  ASSERT_EQ(cache_.try_store_cached_password(exact, "home"), PasswordCacheStatus::Stored);
  EXPECT_EQ(cache_.load_cached_password("home")->view(), exact);
  std::string over(kMaxSecretBytes + 1, 'p');
  EXPECT_EQ(cache_.try_store_cached_password(over, "home"), PasswordCacheStatus::Unavailable);
  EXPECT_EQ(cache_.store_cached_password(over, "home").error(), kSecretCacheUpdateFailed);
  EXPECT_EQ(cache_.load_cached_password("home")->view(), exact);
}

TEST_F(RealKeyring, LockedCollectionIsReportedNotUnlocked) {
  // Stored before the lock, so that the reads below have an item to find and must answer Locked
  // rather than Absent.
  ASSERT_TRUE(cache_.store_cached_password("pw", "home"));
  BusClient client(bus_.address());
  // "^ao" takes an array of C strings that ends with a null pointer, hence the last element.
  const char* collections[] = {"/org/freedesktop/secrets/collection/login", nullptr};
  ASSERT_TRUE(client.call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                          g_variant_new("(^ao)", collections), "(aoo)"));

  EXPECT_EQ(cache_.try_store_cached_password("new", "home"), PasswordCacheStatus::Locked);
  EXPECT_EQ(cache_.store_cached_password("new", "home").error(), kSecretCacheUpdateFailed);
  EXPECT_EQ(cache_.read_secret_item("home").kind, SecretLookup::Kind::Locked);
  EXPECT_FALSE(cache_.load_cached_password("home"));
  EXPECT_EQ(cache_.clear_cached_passwords("home").error(), kSecretCacheUpdateFailed);
}

TEST_F(RealKeyring, ClearRemovesCurrentAndLegacyItems) {
  // Written through the lower-level call, which takes the account itself. The ordinary store below
  // writes the current item, so the clear has two different items to remove.
  ASSERT_EQ(cache_.update_secret_item("old-key", legacy_secret_account("home")), SecretUpdateOutcome::Done);
  ASSERT_TRUE(cache_.store_cached_password("pw", "home"));
  ASSERT_TRUE(cache_.clear_cached_passwords("home"));
  EXPECT_EQ(cache_.read_secret_item("home").kind, SecretLookup::Kind::Absent);
  // The legacy item is gone: deleting it again matches nothing.
  EXPECT_TRUE(cache_.delete_legacy_password("home"));
}

// The bus runs but nothing owns the secrets name. A read must then say Failed, not Absent, since
// nobody could be asked whether the item exists.
TEST(SecretServiceUnavailable, NoServiceOrNoBusFails) {
  PrivateSessionBus bus;
  SecretServiceCache cache;
  EXPECT_EQ(cache.try_store_cached_password("pw", "home"), PasswordCacheStatus::Unavailable);
  EXPECT_EQ(cache.read_secret_item("home").kind, SecretLookup::Kind::Failed);
  EXPECT_EQ(cache.delete_legacy_password("home").error(), kSecretLegacyDeletionFailed);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  EXPECT_EQ(cache.try_store_cached_password("pw", "home"), PasswordCacheStatus::Unavailable);
}

// The mock's control interface plants items, sets errors and counts sessions. `client_` must stay
// below `bus_`, because its initializer asks the bus for its address.
class ScriptedService : public ::testing::Test {
 protected:
  void SetUp() override {
    mock_ = testing::start_dbusmock_template("secret_service.py");
    ASSERT_TRUE(bus_.wait_for_name("org.freedesktop.secrets"));
  }

  PrivateSessionBus bus_;
  ChildProcess mock_;
  SecretServiceCache cache_;
  BusClient client_{bus_.address()};
};

TEST_F(ScriptedService, WritesTheItemWithItsLabelAttributesAndClosesTheSession) {
  ASSERT_EQ(cache_.try_store_cached_password("pw", "home"), PasswordCacheStatus::Stored);
  EXPECT_EQ(client_.item_count(), 1u);
  EXPECT_EQ(client_.session_counts(), std::make_pair(1u, 1u));
  auto found = cache_.read_secret_item("home");
  ASSERT_EQ(found.kind, SecretLookup::Kind::Found);
  EXPECT_EQ(found.password.view(), "pw");
  // The read opened and closed a session of its own, which takes both totals from 1 to 2.
  EXPECT_EQ(client_.session_counts(), std::make_pair(2u, 2u));
}

TEST_F(ScriptedService, NoDefaultCollectionFailsWithoutASession) {
  // "/" is how the service says that no collection has the alias. The cache must give up on it
  // before opening a session, so both totals stay 0.
  client_.set_option("alias", "/");
  EXPECT_EQ(cache_.try_store_cached_password("pw", "home"), PasswordCacheStatus::Unavailable);
  EXPECT_EQ(client_.session_counts(), std::make_pair(0u, 0u));
}

TEST_F(ScriptedService, LockedCollectionOpensNoSession) {
  client_.control("SetCollectionLocked", g_variant_new("(b)", TRUE));
  EXPECT_EQ(cache_.try_store_cached_password("pw", "home"), PasswordCacheStatus::Locked);
  EXPECT_EQ(client_.session_counts(), std::make_pair(0u, 0u));
}

TEST_F(ScriptedService, CreateItemRefusalsAndPrompts) {
  struct Case {
    const char* option;
    const char* value;
    PasswordCacheStatus status;
  };
  // Only the lock error maps to Locked. Another error, or a prompt path other than "/", means the
  // item was not created and gives Unavailable.
  const Case cases[] = {
      {"create_error", "org.freedesktop.Secret.Error.IsLocked", PasswordCacheStatus::Locked},
      {"create_error", "org.freedesktop.DBus.Error.AccessDenied", PasswordCacheStatus::Unavailable},
      {"create_prompt", "/org/freedesktop/secrets/prompt/p1", PasswordCacheStatus::Unavailable},
  };
  uint32_t sessions = 0;
  for (const Case& c : cases) {
    // Both options are reset before the case sets its own, so that an earlier case's error cannot
    // decide a later one.
    client_.set_option("create_error", "");
    client_.set_option("create_prompt", "/");
    client_.set_option(c.option, c.value);
    EXPECT_EQ(cache_.try_store_cached_password("pw", "home"), c.status) << c.option << "=" << c.value;
    // The totals run on across the cases, so after the third one (3, 3) is expected.
    ++sessions;
    // The session is closed whatever CreateItem answered.
    EXPECT_EQ(client_.session_counts(), std::make_pair(sessions, sessions));
  }
  EXPECT_EQ(client_.item_count(), 0u);
}

TEST_F(ScriptedService, LockedMatchStopsDeletionButReadTakesTheUnlockedOne) {
  client_.add_item("home.password", "visible", false);
  client_.add_item("home.password", "hidden", true);
  // One locked match stops the whole deletion: the unlocked item stays too, so the count below is
  // still 2.
  EXPECT_EQ(cache_.try_store_cached_password("", "home"), PasswordCacheStatus::Locked);
  EXPECT_EQ(client_.item_count(), 2u);
  auto found = cache_.read_secret_item("home");
  ASSERT_EQ(found.kind, SecretLookup::Kind::Found);
  EXPECT_EQ(found.password.view(), "visible");
}

TEST_F(ScriptedService, ReadTakesTheFirstOfSeveralUnlockedItems) {
  client_.add_item("home.password", "first", false);
  client_.add_item("home.password", "second", false);
  EXPECT_EQ(cache_.load_cached_password("home")->view(), "first");
}

TEST_F(ScriptedService, OnlyLockedMatchesReadAsLocked) {
  client_.add_item("home.password", "hidden", true);
  EXPECT_EQ(cache_.read_secret_item("home").kind, SecretLookup::Kind::Locked);
}

TEST_F(ScriptedService, StoredSecretsThatCannotBeAPasswordFailOnRead) {
  // The bytes 0xff and 0xfe never occur in UTF-8. Each item here has its own account, so the first
  // bad one cannot be what the second read finds.
  client_.add_item("bad.password", std::string("\xff\xfe", 2), false);
  EXPECT_EQ(cache_.read_secret_item("bad").kind, SecretLookup::Kind::Failed);
  EXPECT_FALSE(cache_.load_cached_password("bad"));
  client_.add_item("big.password", std::string(kMaxSecretBytes + 1, 'x'), false);
  EXPECT_EQ(cache_.read_secret_item("big").kind, SecretLookup::Kind::Failed);
}

// The item itself is unlocked, so the lock shows only when its secret is fetched. That error must
// still read as Locked, while a general error reads as Failed.
TEST_F(ScriptedService, GetSecretLockErrorReadsAsLocked) {
  client_.add_item("home.password", "pw", false);
  client_.set_option("get_secret_error", "org.freedesktop.Secret.Error.IsLocked");
  EXPECT_EQ(cache_.read_secret_item("home").kind, SecretLookup::Kind::Locked);
  client_.set_option("get_secret_error", "org.freedesktop.DBus.Error.Failed");
  EXPECT_EQ(cache_.read_secret_item("home").kind, SecretLookup::Kind::Failed);
}

TEST_F(ScriptedService, ClearTriesTheLegacyItemAfterAFailureAndKeepsTheFirstError) {
  // Locked, so deleting the current item fails. The legacy item is unlocked and must still be
  // removed, taking the count from 2 to 1, while the returned error stays that of the first step.
  client_.add_item("home.password", "pw", true);
  client_.add_item("home.mesh_key", "old", false);
  EXPECT_EQ(cache_.clear_cached_passwords("home").error(), kSecretCacheUpdateFailed);
  EXPECT_EQ(client_.item_count(), 1u);  // the legacy item went
}

}  // namespace
}  // namespace corvanta
