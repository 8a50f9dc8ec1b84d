/*
 * Runs settings changes against a real config.toml in a temporary directory. Most tests follow one
 * pattern: load a change from the file, alter the file behind its back, apply the change, then
 * check both the returned record and the bytes on disk. Between them they cover merging,
 * conflicts, guards, the order of refusals, locking and the outcomes reported to the caller.
 */
#include "core/config/config_transaction.hpp"

#include <gtest/gtest.h>

#include "core/config/config_lock.hpp"
#include "core/config/config_test_support.hpp"
#include "core/rules/mesh_address.hpp"

namespace corvanta::config {
namespace {

using testing::ConfigDir;
using enum ConfigKeyGroup;

// The tests depend on these values: display name "A", password "pw" and revision 4. There is no
// mtu or relay line, so a test that needs one inserts it, and the text ends at the revision line.
constexpr std::string_view kHome =
    "[[peer]]\nname = \"home\"\nmesh_id = \"m1\"\npassword = \"pw\"\ndisplay_name = \"A\"\n"
    "rendezvous_endpoints = [\"corvanta://mesh-a\"]\nmesh_name = \"Old\"\nmesh_name_rev = 4\n";

class ConfigTransaction : public ::testing::Test {
 protected:
  ConfigTransaction() { dir.write_config(kHome); }

  // A change loaded from the file as it is now.
  SettingsChange loaded() {
    // The base is put in canonical spelling while the file keeps its own, which is the difference
    // the endpoint tests rely on. The edit starts as a copy of the base with no group marked, so a
    // test must both alter a field and name its group.
    auto record = load_instance_config(dir.context(), default_peer_settings("home"));
    SettingsChange change;
    change.base = (*record)->second;
    rules::normalize_config_endpoints(change.base);
    change.edited = change.base;
    change.base_password = (*record)->first.password;
    return change;
  }
  void replace_in_file(std::string_view from, std::string_view to) {
    std::string text = dir.read_config();
    // Replaces the first match only. The text must be present: a failed find gives npos, and
    // replace then throws.
    text.replace(text.find(from), from.size(), to);
    dir.write_config(text);
  }
  auto apply(const SettingsChange& change, const ConfigGuards& guards = {}) {
    return apply_config_transaction(dir.context(), guards, change);
  }

  ConfigDir dir;
};

TEST_F(ConfigTransaction, MergesEditsWithOutsideChangesOfOtherGroups) {
  SettingsChange change = loaded();
  change.edited.display_name = "B";
  change.changed = {DisplayName};
  // The outside change adds an mtu after the load, so the base does not have it. Mtu is not a
  // changed group, so the file's 1300 must survive in the record and on disk.
  replace_in_file("mesh_name_rev = 4\n", "mesh_name_rev = 4\nmtu = 1300\n");
  auto written = apply(change);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(written->settings.mtu, 1300);
  EXPECT_EQ(written->settings.display_name, "B");
  EXPECT_EQ(written->password.view(), "pw");
  std::string text = dir.read_config();
  EXPECT_NE(text.find("display_name = \"B\"\n"), std::string::npos);
  EXPECT_NE(text.find("mtu = 1300\n"), std::string::npos);
}

// Groups the save does not write keep the file's own spelling in the applied
// record, even where the merge compared them in their canonical form.
TEST_F(ConfigTransaction, AppliedRecordHoldsTheFileValuesOfGroupsNotWritten) {
  replace_in_file("mesh_name_rev = 4\n", "mesh_name_rev = 4\nrelay_endpoints = [\"mesh-r:6800\"]\n");
  replace_in_file("[\"corvanta://mesh-a\"]", "[\"mesh-a:6800\"]");
  SettingsChange change = loaded();
  change.edited.display_name = "B";
  change.changed = {DisplayName};
  auto written = apply(change);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(written->settings.display_name, "B");
  EXPECT_EQ(written->settings.relay_endpoints, std::vector<std::string>{"mesh-r:6800"});
  EXPECT_EQ(written->settings.rendezvous_endpoints, std::vector<std::string>{"mesh-a:6800"});
  EXPECT_NE(dir.read_config().find("relay_endpoints = [\"mesh-r:6800\"]\n"), std::string::npos);
}

TEST_F(ConfigTransaction, ConflictNamesTheGroupsAndWritesNothing) {
  SettingsChange change = loaded();
  change.edited.display_name = "B";
  change.edited.mtu = 1200;
  change.changed = {DisplayName, Mtu};
  change.new_password = SecretString("new");
  // Display name and password now each have three values: "A", "B", "C" and "pw", "new", "other".
  // The mtu is edited too but untouched in the file, so it must not be named in the conflict.
  replace_in_file("display_name = \"A\"", "display_name = \"C\"");
  replace_in_file("password = \"pw\"", "password = \"other\"");
  const std::string before = dir.read_config();
  auto written = apply(change);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "Settings conflict with changes made outside this editor: {DisplayName, Password}");
  EXPECT_EQ(dir.read_config(), before);

  // The same edit that the file already holds is no conflict.
  replace_in_file("display_name = \"C\"", "display_name = \"B\"");
  // The file now differs from the base but equals the edit in both places, so the very same change
  // goes through.
  replace_in_file("password = \"other\"", "password = \"new\"");
  written = apply(change);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(written->password.view(), "new");
}

TEST_F(ConfigTransaction, EndpointsInAnOlderSpellingAreNoConflict) {
  // The new text has the scheme in capitals, an explicit port and an empty relay entry. Compared
  // as written, the file would differ from the canonical base and both groups would be conflicts.
  replace_in_file("rendezvous_endpoints = [\"corvanta://mesh-a\"]",
                  "rendezvous_endpoints = [\"QUIC://mesh-a:6800\"]\nrelay_endpoints = ['mesh-r:6900', '']");
  SettingsChange change = loaded();
  EXPECT_EQ(change.base.rendezvous_endpoints, std::vector<std::string>{"corvanta://mesh-a"});
  change.edited.rendezvous_endpoints = {"corvanta://mesh-b"};
  change.edited.relay_endpoints = {"corvanta://mesh-s"};
  change.changed = {Rendezvous, Relays};
  auto written = apply(change);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_NE(dir.read_config().find("rendezvous_endpoints = [\"corvanta://mesh-b\"]\n"), std::string::npos);
  EXPECT_NE(dir.read_config().find("relay_endpoints = [\"corvanta://mesh-s\"]\n"), std::string::npos);
}

TEST_F(ConfigTransaction, MeshNameRevision) {
  SettingsChange change = loaded();
  change.edited.mesh_name = "New";
  change.changed = {MeshName};
  auto written = apply(change);
  ASSERT_TRUE(written);
  // The file held revision 4 and the name differs, so the save writes 5.
  EXPECT_EQ(written->settings.mesh_name_rev, 5u);
  EXPECT_NE(dir.read_config().find("mesh_name = \"New\"\nmesh_name_rev = 5\n"), std::string::npos);

  change = loaded();
  // The group is marked as changed but the name equals the file's, so the revision stays at 5.
  change.changed = {MeshName};
  EXPECT_EQ(apply(change)->settings.mesh_name_rev, 5u);

  // This is the largest uint64_t. A new name would need a higher revision, so the save reports a
  // conflict on the group.
  replace_in_file("mesh_name_rev = 5", "mesh_name_rev = 18446744073709551615");
  change = loaded();
  change.edited.mesh_name = "Newer";
  change.changed = {MeshName};
  EXPECT_EQ(apply(change).error(), ConfigError::conflicting({{MeshName}}));
}

TEST_F(ConfigTransaction, NothingChangedWritesNothingAndMakesTheFilePrivate) {
  ::chmod(dir.config_path().c_str(), 0644);
  // A save that replaced the file by rename would leave a different inode, so an equal number
  // shows that the file was kept and only its mode changed.
  ino_t inode = ConfigDir::status(dir.config_path()).st_ino;
  SettingsChange change = loaded();
  auto written = apply(change);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->settings, change.base);
  EXPECT_EQ(dir.read_config(), kHome);
  EXPECT_EQ(ConfigDir::status(dir.config_path()).st_ino, inode);
  EXPECT_EQ(ConfigDir::status(dir.config_path()).st_mode & 0777, 0600u);
}

TEST_F(ConfigTransaction, GuardsRefuseAChangedMembership) {
  SettingsChange change = loaded();
  change.edited.display_name = "B";
  change.changed = {DisplayName};
  const std::string membership_changed =
      "The membership for peer instance 'home' changed. Reload before saving Settings.";

  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Each guard is given alone first, so the refusal can come from no other; the unset ones are
  // skipped.
  EXPECT_EQ(apply(change, {.membership_current = flag}).error().text(), membership_changed);
  EXPECT_EQ(apply(change, {.expected_mesh_id = "m0"}).error().text(), membership_changed);

  std::filesystem::path key = dir.root() / "peer" / "home" / "identity.key";
  dir.write(key, "first key");
  ConfigGuards guards{.expected_mesh_id = "m1", .expected_fingerprint = *key_files_fingerprint(dir.context())};
  // The mesh id still matches, so only the fingerprint can refuse this save.
  dir.write(key, "second key");
  EXPECT_EQ(apply(change, guards).error().text(), membership_changed);
  // Putting the first contents back makes the fingerprint match again although the file was
  // rewritten. With all three guards met the save succeeds.
  dir.write(key, "first key");
  flag->store(true);
  guards.membership_current = flag;
  EXPECT_TRUE(apply(change, guards));
  // The 3 characters of the quoted name are all that may differ; the rest of the file must be byte
  // for byte the same.
  EXPECT_EQ(dir.read_config(), std::string(kHome).replace(kHome.find("\"A\""), 3, "\"B\""));
}

TEST_F(ConfigTransaction, RefusalsInOrder) {
  SettingsChange change = loaded();
  change.edited.instance = "work";
  // With the lock file gone, its absence afterwards shows that the instance check refuses before
  // the lock is taken.
  std::filesystem::remove(config_lock_path(dir.config_path()));
  EXPECT_EQ(apply(change).error(), ConfigError::invalid_instance("home"));
  EXPECT_FALSE(std::filesystem::exists(config_lock_path(dir.config_path())));

  change = loaded();
  change.edited.files_access = AccessLevel::Admin;
  change.changed = {Files};
  EXPECT_EQ(apply(change).error().text(), "files_access = \"admin\" needs export_root (--export-root)");
  // Supplying the root clears the first refusal and lets the next rule be reached: members may not
  // write where only admins have access.
  change.edited.export_root = "/srv";
  change.edited.files_write_access = AccessLevel::Member;
  EXPECT_EQ(apply(change).error().text(),
            "files_write_access (\"member\") may not be wider than files_access (\"admin\")");
  // These refusals come from the merged record, which is built after locking, so the lock file now
  // exists, with private permissions.
  EXPECT_TRUE(std::filesystem::exists(config_lock_path(dir.config_path())));
  EXPECT_EQ(ConfigDir::status(config_lock_path(dir.config_path())).st_mode & 0777, 0600u);

  change = loaded();
  change.changed = {Mtu};
  // Both records are renamed along with the context, so the instance check passes and the refusal
  // comes from the file having no "work" block.
  auto missing = apply_config_transaction(dir.context("work"), {}, [&] {
    SettingsChange other = change;
    other.base.instance = other.edited.instance = "work";
    return other;
  }());
  EXPECT_EQ(missing.error(), ConfigError::instance_missing("work"));
  EXPECT_EQ(dir.read_config(), kHome);
}

TEST_F(ConfigTransaction, CreatesAMissingConfigDirectoryPrivate) {
  // Neither directory exists yet. The transaction creates them, then reads the missing file as
  // empty text, which has no block for "home".
  ConfigContext nested{dir.root() / "a" / "b" / "config.toml", "home"};
  SettingsChange change;
  change.base = change.edited = default_peer_settings("home");
  EXPECT_EQ(apply_config_transaction(nested, {}, change).error(), ConfigError::instance_missing("home"));
  EXPECT_EQ(ConfigDir::status(dir.root() / "a" / "b").st_mode & 0777, 0700u);
}

TEST_F(ConfigTransaction, LockFailureNamesTheSystemError) {
  // A directory in the lock file's place cannot be opened for writing, so acquire fails at open,
  // before any flock.
  std::filesystem::create_directory(config_lock_path(dir.config_path()));
  EXPECT_EQ(apply(loaded()).error().text(), "couldn't lock mesh configuration: Is a directory (os error 21)");
}

TEST_F(ConfigTransaction, LoadingAnInstance) {
  auto home = load_instance_config(dir.context(), default_peer_settings("home"));
  ASSERT_TRUE(home && *home);
  EXPECT_EQ((*home)->first.mesh_id, "m1");
  EXPECT_EQ((*home)->second.display_name, "A");
  EXPECT_EQ((*home)->second.mesh_name_rev, 4u);
  // The outer value is present and the inner one empty: an instance without a block is not an
  // error.
  EXPECT_EQ(*load_instance_config(dir.context(), default_peer_settings("work")), std::nullopt);
  EXPECT_EQ((*read_instance_block(dir.context()))->password.view(), "pw");
  EXPECT_EQ(*read_instance_block(dir.context("work")), std::nullopt);

  // The byte FF cannot occur in UTF-8, so the read itself fails, before any block is looked for.
  dir.write_config("name = \"\xff\"\n");
  EXPECT_EQ(read_instance_block(dir.context()).error().kind, ConfigError::Kind::Io);
}

// A secret store that is locked: it records each update it refuses.
class RecordingCache : public PasswordCache {
 public:
  SecretLookup read_secret_item(std::string_view) override { return {SecretLookup::Kind::Locked, {}}; }
  SecretUpdateOutcome update_secret_item(std::string_view value, std::string_view account) override {
    // Recorded before the refusal, so the tests can see what would have been stored and under
    // which account.
    calls.emplace_back(value, account);
    return SecretUpdateOutcome::Locked;
  }
  std::vector<std::pair<std::string, std::string>> calls;
};

TEST_F(ConfigTransaction, ChangeOutcomes) {
  RecordingCache cache;
  SettingsChange change = loaded();
  change.edited.display_name = "B";
  change.changed = {DisplayName};
  auto applied = apply_config_change(dir.context(), cache, {}, change);
  ASSERT_TRUE(applied);
  ASSERT_TRUE(std::holds_alternative<ConfigApplied>(*applied));
  // A locked store does not undo the save: the outcome is still ConfigApplied and carries the
  // cache's status.
  EXPECT_EQ(std::get<ConfigApplied>(*applied).password_cache, PasswordCacheStatus::Locked);
  // The password is passed to the cache although only the display name changed.
  EXPECT_EQ(cache.calls, (std::vector<std::pair<std::string, std::string>>{{"pw", "home.password"}}));

  // The base still says "A" and the file says "B" since the save above, so "C" conflicts.
  change.edited.display_name = "C";
  auto conflict = apply_config_change(dir.context(), cache, {}, change);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(std::get<ConfigConflict>(*conflict), ConfigConflict{{DisplayName}});

  dir.write_config("");
  EXPECT_TRUE(std::holds_alternative<ConfigMissing>(*apply_config_change(dir.context(), cache, {}, change)));
  // The file is still empty, yet the result is an error and not ConfigMissing, since the instance
  // check runs before the file is read.
  change.edited.instance = "work";
  auto invalid = apply_config_change(dir.context(), cache, {}, change);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), ConfigError::invalid_instance("home"));
  // Only the one successful save reached the cache; the conflict, the missing block and the error
  // added no call.
  EXPECT_EQ(cache.calls.size(), 1u);
}

}  // namespace
}  // namespace corvanta::config
