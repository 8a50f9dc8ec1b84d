#pragma once
// Read-only access to the peer names in the mesh daemon's state database.
// Results are cached per mesh and reused until the database file or its
// write-ahead log changes on disk.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/peer_name_source.hpp"
#include "core/base/io_error.hpp"
#include "core/base/sync.hpp"
#include "src/platform/file_identity.hpp"

struct sqlite3_value;

namespace corvanta::platform {

// One peer as the database names it. Callers turn it into a control-protocol
// peer row with every other field at its default.
struct StateDbPeer {
  std::string peer_id;
  std::string display_name;
  friend bool operator==(const StateDbPeer&, const StateDbPeer&) = default;
};

// The identities of the database file and of its write-ahead log.
struct DbStamp {
  IoResult<std::optional<FileIdentity>> database;
  IoResult<std::optional<FileIdentity>> wal;

  bool is_error() const { return !database.has_value() || !wal.has_value(); }
  bool database_present() const { return database.has_value() && database->has_value(); }
  friend bool operator==(const DbStamp&, const DbStamp&) = default;
};

DbStamp db_stamp(const std::filesystem::path& path);

struct StateDbError {
  int code = 0;  // SQLite result code
  std::string message;
  friend bool operator==(const StateDbError&, const StateDbError&) = default;
};

// One read-only query of the peers table.
Expected<std::vector<StateDbPeer>, StateDbError> query_peer_names(const std::filesystem::path& path);

// A column value as text: integers and reals in decimal, text and blobs as
// UTF-8 with invalid sequences replaced; nullopt for NULL.
std::optional<std::string> sqlite_value_text(sqlite3_value* value);

struct StateDbCache {
  std::filesystem::path path;
  std::vector<StateDbPeer> rows;
  std::optional<DbStamp> stamp;
  // `rows` as names, made when first asked for while the stamp holds.
  std::shared_ptr<const app::PeerNames> names;
};

// The peers of the database, queried again only when it changed. Never
// fails: any failure gives an empty list and clears the cache.
std::vector<StateDbPeer> peer_names_from_state_db(StateDbCache& cache);

// The per-mesh source the model keeps: serialises reads of one cache; a
// reader that failed while holding it leaves it poisoned, and the next call aborts.
class StateDbPeerNameSource final : public app::PeerNameSource {
 public:
  explicit StateDbPeerNameSource(std::filesystem::path path) : cache_(StateDbCache{std::move(path), {}, std::nullopt}) {}
  app::PeerNames peer_names() override;
  // The names of the last read while the database and its log are unchanged.
  std::shared_ptr<const app::PeerNames> shared_peer_names() override;

 private:
  Mutex<StateDbCache> cache_;
};

// The factory the model context holds: one source per mesh's state.db.
app::PeerNameSourceFactory state_db_peer_name_sources();

}  // namespace corvanta::platform
