#include "src/platform/state_db.hpp"

#include <sqlite3.h>

#include <charconv>
#include <memory>

#include "core/base/sync.hpp"
#include "core/base/utf8.hpp"

namespace corvanta::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPeerNamesQuery = "SELECT peer_id, display_name FROM peers ORDER BY peer_id";
constexpr int kBusyTimeoutMs = 50;

StateDbError database_error(sqlite3* db, int code) {
  return StateDbError{code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code)};
}

// Column values are copied into protected values before they are read.
std::optional<std::string> column_text(sqlite3_stmt* statement, int column) {
  std::unique_ptr<sqlite3_value, decltype(&sqlite3_value_free)> value(
      sqlite3_value_dup(sqlite3_column_value(statement, column)), &sqlite3_value_free);
  if (!value) return std::nullopt;
  return sqlite_value_text(value.get());
}

std::string real_text(double value) {
  char buffer[512];
  // Shortest form that reads back to the same value, in plain notation.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

}  // namespace

DbStamp db_stamp(const fs::path& path) {
  auto database = file_identity(path);
  if (!database) return DbStamp{std::move(database), io_fail(IoError::other("not read"))};
  fs::path wal = path;
  wal += "-wal";
  return DbStamp{std::move(database), file_identity(wal)};
}

std::optional<std::string> sqlite_value_text(sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_value_int64(value));
    case SQLITE_FLOAT:
      return real_text(sqlite3_value_double(value));
    case SQLITE_BLOB: {
      const void* data = sqlite3_value_blob(value);
      size_t size = static_cast<size_t>(sqlite3_value_bytes(value));
      return utf8::lossy(std::string_view(static_cast<const char*>(data), data ? size : 0));
    }
    default: {
      const unsigned char* data = sqlite3_value_text(value);
      size_t size = static_cast<size_t>(sqlite3_value_bytes(value));
      return utf8::lossy(std::string_view(reinterpret_cast<const char*>(data), data ? size : 0));
    }
  }
}

Expected<std::vector<StateDbPeer>, StateDbError> query_peer_names(const fs::path& path) {
  const std::string& native = path.native();
  if (native.find('\0') != std::string::npos) return std::unexpected(StateDbError{SQLITE_MISUSE, "NUL path"});
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(native.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  if (rc != SQLITE_OK) return std::unexpected(database_error(raw, rc));
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);

  sqlite3_stmt* raw_statement = nullptr;
  rc = sqlite3_prepare_v2(db.get(), kPeerNamesQuery, -1, &raw_statement, nullptr);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw_statement, &sqlite3_finalize);
  if (rc != SQLITE_OK) return std::unexpected(database_error(db.get(), rc));

  std::vector<StateDbPeer> rows;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    auto peer_id = column_text(statement.get(), 0);
    auto display_name = column_text(statement.get(), 1);
    if (!peer_id || !display_name) continue;
    rows.push_back(StateDbPeer{std::move(*peer_id), std::move(*display_name)});
  }
  if (rc != SQLITE_DONE) return std::unexpected(database_error(db.get(), rc));
  return rows;
}

std::vector<StateDbPeer> peer_names_from_state_db(StateDbCache& cache) {
  DbStamp before = db_stamp(cache.path);
  if (!before.is_error() && !before.database_present()) {
    cache.stamp.reset();
    cache.rows.clear();
    return {};
  }
  if (!before.is_error() && cache.stamp && *cache.stamp == before) return cache.rows;

  auto rows = query_peer_names(cache.path);
  DbStamp after = db_stamp(cache.path);
  cache.stamp.reset();
  if (!rows) {
    cache.rows.clear();
    return {};
  }
  if (!before.is_error() && !after.is_error() && after.database_present() && before == after) {
    cache.stamp = std::move(after);
    cache.rows = *rows;
  }
  return std::move(*rows);
}

app::PeerNames StateDbPeerNameSource::peer_names() { return *shared_peer_names(); }

std::shared_ptr<const app::PeerNames> StateDbPeerNameSource::shared_peer_names() {
  auto guard = cache_.lock("state database cache");
  StateDbCache& cache = *guard;
  if (cache.names && cache.stamp) {
    DbStamp now = db_stamp(cache.path);
    if (!now.is_error() && *cache.stamp == now) return cache.names;
  }
  auto names = std::make_shared<app::PeerNames>();
  for (StateDbPeer& peer : peer_names_from_state_db(cache)) {
    names->emplace(std::move(peer.peer_id), std::move(peer.display_name));
  }
  // Kept only beside rows the cache holds for their stamp.
  cache.names = cache.stamp ? names : nullptr;
  return names;
}

app::PeerNameSourceFactory state_db_peer_name_sources() {
  return [](const fs::path& path) -> std::shared_ptr<app::PeerNameSource> {
    return std::make_shared<StateDbPeerNameSource>(path);
  };
}

}  // namespace corvanta::platform
