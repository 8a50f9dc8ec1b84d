#include "src/platform/state_db.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "core/base/testing/temp_dir.hpp"

namespace corvanta::platform {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::TempDir;
using corvanta::testing::write_file;

void run_sql(const fs::path& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

void make_peers_db(const fs::path& path, const char* rows) {
  run_sql(path, "CREATE TABLE peers (peer_id, display_name)");
  run_sql(path, rows);
}

// Gives the file a fixed modification time so only other changes can show.
void pin_mtime(const fs::path& path) {
  struct timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

using Rows = std::vector<StateDbPeer>;

TEST(StateDb, NoticesADatabaseCreatedAfterTheFirstCall) {
  TempDir tmp;
  StateDbCache cache{tmp / "state.db", {}, std::nullopt};
  EXPECT_EQ(peer_names_from_state_db(cache), Rows{});
  EXPECT_FALSE(cache.stamp.has_value());
  make_peers_db(cache.path, "INSERT INTO peers VALUES ('b', 'Bee'), ('a', 'Ay')");
  EXPECT_EQ(peer_names_from_state_db(cache), (Rows{{"a", "Ay"}, {"b", "Bee"}}));
  EXPECT_TRUE(cache.stamp.has_value());
  fs::remove(cache.path);
  EXPECT_EQ(peer_names_from_state_db(cache), Rows{});
  EXPECT_TRUE(cache.rows.empty());
}

TEST(StateDb, ConvertsValuesAndSkipsRowsWithoutText) {
  TempDir tmp;
  fs::path path = tmp / "state.db";
  make_peers_db(path,
                "INSERT INTO peers VALUES (42, 'answer'), ('n', NULL), (NULL, 'x'), (-7, 1.0),"
                " ('r', 2.5), ('blob', x'61ff62')");
  auto rows = query_peer_names(path);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, (Rows{{"-7", "1"}, {"42", "answer"}, {"blob", "a\xEF\xBF\xBD" "b"}, {"r", "2.5"}}));
}

TEST(StateDb, RequeriesAfterASameSizeReplacementWithAnotherInode) {
  TempDir tmp;
  StateDbCache cache{tmp / "state.db", {}, std::nullopt};
  make_peers_db(cache.path, "INSERT INTO peers VALUES ('p1', 'alpha')");
  pin_mtime(cache.path);
  EXPECT_EQ(peer_names_from_state_db(cache), (Rows{{"p1", "alpha"}}));

  make_peers_db(tmp / "next.db", "INSERT INTO peers VALUES ('p1', 'bravo')");
  pin_mtime(tmp / "next.db");
  ASSERT_EQ(fs::file_size(tmp / "next.db"), fs::file_size(cache.path));
  fs::rename(tmp / "next.db", cache.path);
  EXPECT_EQ(peer_names_from_state_db(cache), (Rows{{"p1", "bravo"}}));
}

TEST(StateDb, CachesUntilTheWriteAheadLogChanges) {
  TempDir tmp;
  StateDbCache cache{tmp / "state.db", {}, std::nullopt};
  make_peers_db(cache.path, "INSERT INTO peers VALUES ('p1', 'alpha')");
  pin_mtime(cache.path);
  EXPECT_EQ(peer_names_from_state_db(cache), (Rows{{"p1", "alpha"}}));

  // Rewritten in place with the same size, inode and time: the cache holds.
  run_sql(cache.path, "UPDATE peers SET display_name = 'bravo'");
  pin_mtime(cache.path);
  EXPECT_EQ(peer_names_from_state_db(cache), (Rows{{"p1", "alpha"}}));

  fs::path wal = tmp / "state.db-wal";
  write_file(wal, "");
  EXPECT_EQ(peer_names_from_state_db(cache), (Rows{{"p1", "bravo"}}));

  run_sql(cache.path, "UPDATE peers SET display_name = 'chaos'");
  pin_mtime(cache.path);
  fs::remove(wal);
  EXPECT_EQ(peer_names_from_state_db(cache), (Rows{{"p1", "chaos"}}));
}

TEST(StateDb, MissingTableOrBrokenFileGivesEmptyAndCachesNothing) {
  TempDir tmp;
  StateDbCache cache{tmp / "state.db", {}, std::nullopt};
  run_sql(cache.path, "CREATE TABLE other (x)");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(peer_names_from_state_db(cache), Rows{});
    EXPECT_FALSE(cache.stamp.has_value());
  }
  EXPECT_FALSE(query_peer_names(cache.path).has_value());
  write_file(cache.path, "not a database at all, just text");
  EXPECT_EQ(peer_names_from_state_db(cache), Rows{});
  EXPECT_FALSE(query_peer_names(std::string("a\0b", 3)).has_value());
}

TEST(StateDb, PeerNameSourceMapsIdsToNames) {
  TempDir tmp;
  auto source = state_db_peer_name_sources()(tmp / "state.db");
  EXPECT_EQ(source->peer_names(), app::PeerNames{});
  make_peers_db(tmp / "state.db", "INSERT INTO peers VALUES ('z', 'Zed'), ('a', 'Ann')");
  EXPECT_EQ(source->peer_names(), (app::PeerNames{{"a", "Ann"}, {"z", "Zed"}}));
  // While the database is unchanged the very same names come back; a change is read.
  auto shared = source->shared_peer_names();
  EXPECT_EQ(source->shared_peer_names(), shared);
  run_sql(tmp / "state.db", "INSERT INTO peers VALUES ('m', 'Mo')");
  auto changed = source->shared_peer_names();
  EXPECT_NE(changed, shared);
  EXPECT_EQ(*changed, (app::PeerNames{{"a", "Ann"}, {"m", "Mo"}, {"z", "Zed"}}));
  fs::remove(tmp / "state.db");
  EXPECT_EQ(*source->shared_peer_names(), app::PeerNames{});
}

}  // namespace
}  // namespace corvanta::platform
