/*
 * Rewrites the table of peer names in an SQLite file as one transaction, so another reader sees
 * the old rows until the commit. Each exit passes through one closing step, which also sets the
 * file's mode.
 */
#include "sim/mesh/state_db.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include "core/base/error.hpp"

namespace corvanta::sim {

Expected<void, std::string> write_peer_names(const std::string& path,
                                             const std::vector<std::pair<std::string, std::string>>& peers) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  // Taking the error by value copies SQLite's message before the close invalidates it. Closing
  // with the transaction still open rolls it back, so a failure keeps the old rows.
  auto finish = [&](std::string error) -> Expected<void, std::string> {
    sqlite3_close(db);
    ::chmod(path.c_str(), 0600);
    if (!error.empty()) return fail("state.db: " + error);
    return {};
  };
  // Uses the code's own text, since a failed open may leave no handle to ask.
  if (rc != SQLITE_OK) return finish(sqlite3_errstr(rc));
  sqlite3_busy_timeout(db, 1000);
  // IMMEDIATE takes the write lock at the start, so a competing writer shows up here, after the
  // one-second wait, and not halfway through.
  const char* setup =
      "BEGIN IMMEDIATE;"
      "CREATE TABLE IF NOT EXISTS peers (peer_id TEXT PRIMARY KEY, display_name TEXT);"
      "DELETE FROM peers;";
  if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK) return finish(sqlite3_errmsg(db));
  sqlite3_stmt* insert = nullptr;
  // With OR REPLACE, an id listed twice keeps its last name instead of failing on the primary key.
  if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO peers (peer_id, display_name) VALUES (?1, ?2)", -1, &insert,
                         nullptr) != SQLITE_OK) {
    return finish(sqlite3_errmsg(db));
  }
  for (const auto& [id, name] : peers) {
    sqlite3_bind_text(insert, 1, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) {
      std::string error = sqlite3_errmsg(db);
      // Must precede the close: sqlite3_close refuses a connection that still has a live
      // statement.
      sqlite3_finalize(insert);
      return finish(error);
    }
    // A stepped statement takes new bindings only after a reset.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) return finish(sqlite3_errmsg(db));
  return finish("");
}

}  // namespace corvanta::sim
