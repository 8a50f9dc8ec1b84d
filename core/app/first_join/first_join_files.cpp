/*
 * Stores the pending first-join setup as JSON and keeps empty marker files beside it in a
 * directory given by the caller. Writing goes from the struct through levels_json to one atomic
 * private write. Reading goes the other way, from a bounded file read through the parser to
 * read_draft, read_levels and read_level. A failure at any of these steps gives nullopt for the
 * whole setup, so a caller does not see a half-filled one.
 */
#include "core/app/first_join/first_join_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/json.hpp"
#include "core/config/private_files.hpp"
#include "core/config/private_tree.hpp"

namespace corvanta::app {
namespace {

// The keys here must stay the same as those in read_levels, or setups written by this code can no
// longer be read back.
json::Value levels_json(const FirstJoinLevels& levels) {
  auto word = [](AccessLevel level) { return json::Value(std::string(access_level_word(level))); };
  return json::Value::object({{"shell", word(levels.shell)},
                              {"desktop", word(levels.desktop)},
                              {"files", word(levels.files)},
                              {"writes", word(levels.writes)},
                              {"ports", word(levels.ports)}});
}

// A level is its word, or an object with the word as its only key and null as its value.
std::optional<AccessLevel> read_level(const json::Value& value) {
  if (const json::Object* object = value.as_object()) {
    // The size is tested first, so front() is not reached on an empty object.
    if (object->size() != 1 || !object->front().second.is_null()) return std::nullopt;
    return access_level_from_word(object->front().first);
  }
  const std::string* word = value.as_string();
  return word ? access_level_from_word(*word) : std::nullopt;
}

// Looks members up by key, so their order in the text does not matter. All five are required: one
// that is missing or unknown refuses the lot and does not fall back to Off.
std::optional<FirstJoinLevels> read_levels(const json::Value& value) {
  auto reader = json::ObjectReader::of(value);
  if (!reader) return std::nullopt;
  FirstJoinLevels levels;
  // Pairs each key with the address of its field in the local levels, which is returned only after
  // the loop has filled all five.
  for (auto [key, slot] : {std::pair{"shell", &levels.shell}, std::pair{"desktop", &levels.desktop},
                           std::pair{"files", &levels.files}, std::pair{"writes", &levels.writes},
                           std::pair{"ports", &levels.ports}}) {
    auto member = reader->required(key);
    if (!member) return std::nullopt;
    auto level = read_level(**member);
    if (!level) return std::nullopt;
    *slot = *level;
  }
  return levels;
}

std::optional<FirstJoinDraft> read_draft(const json::Value& value) {
  auto reader = json::ObjectReader::of(value);
  if (!reader) return std::nullopt;
  auto levels_value = reader->required("levels");
  auto export_path = reader->required_string("export_path");
  if (!levels_value || !export_path) return std::nullopt;
  auto levels = read_levels(**levels_value);
  if (!levels) return std::nullopt;
  return FirstJoinDraft{*levels, std::move(*export_path)};
}

}  // namespace

std::string write_pending_first_join_setup_json(const PendingFirstJoinSetup& setup) {
  // Without a draft this value stays as constructed and the key is still written, so the parser
  // has to read that form as no draft.
  json::Value draft;
  if (setup.draft) {
    draft = json::Value::object({{"levels", levels_json(setup.draft->levels)}, {"export_path", setup.draft->export_path}});
  }
  return json::write(json::Value::object({{"peer_id", setup.peer_id},
                                          {"device_name", setup.device_name},
                                          {"mesh_id", setup.mesh_id},
                                          {"draft", std::move(draft)}}));
}

std::optional<PendingFirstJoinSetup> parse_pending_first_join_setup(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  auto reader = json::ObjectReader::of(*value);
  if (!reader) return std::nullopt;
  auto peer_id = reader->required_string("peer_id");
  auto device_name = reader->required_string("device_name");
  auto mesh_id = reader->required_string("mesh_id");
  // Two layers: the outer result is false when the member is refused, the inner one when there is
  // simply no draft. The first fails the parse, the second does not.
  auto draft_value = reader->optional_non_null("draft");
  if (!peer_id || !device_name || !mesh_id || !draft_value) return std::nullopt;
  // The strings are moved out only here, after all four results have been checked.
  PendingFirstJoinSetup setup{std::move(*peer_id), std::move(*device_name), std::move(*mesh_id), std::nullopt};
  if (*draft_value) {
    setup.draft = read_draft(**draft_value);
    // A damaged draft refuses the setup. Keeping the rest would make it look like a setup that
    // never had a draft.
    if (!setup.draft) return std::nullopt;
  }
  return setup;
}

std::optional<PendingFirstJoinSetup> read_pending_first_join_setup(const std::filesystem::path& dir) {
  // Through the private-file reader: a FIFO or a link put in its place is
  // refused instead of blocking or being followed, and the size is bounded.
  auto tree = config::open_private_tree(dir, {}, false);
  if (!tree) return std::nullopt;
  auto text = config::read_anchored_file(*tree, kPendingFirstJoinSetupFile, kMaxPendingFirstJoinSetupBytes);
  if (!text) return std::nullopt;
  return parse_pending_first_join_setup(*text);
}

IoResult<void> write_pending_first_join_setup(const std::filesystem::path& dir, const PendingFirstJoinSetup& setup) {
  return config::write_private_atomic(dir, dir / kPendingFirstJoinSetupFile, write_pending_first_join_setup_json(setup));
}

void remove_pending_first_join_setup(const std::filesystem::path& dir) {
  ::unlink((dir / kPendingFirstJoinSetupFile).c_str());
}

bool first_join_marker_exists(const std::filesystem::path& dir) {
  // stat follows links, so a link to nothing counts as no marker, and so does any other error,
  // such as a directory that may not be searched.
  struct stat info{};
  return ::stat((dir / kFirstJoinShownFile).c_str(), &info) == 0;
}

IoResult<void> set_marker_file(const std::filesystem::path& dir, std::string_view name, bool present) {
  if (present) return config::write_private_atomic(dir, dir / name, "");
  // ENOENT means the marker is already gone, so clearing it twice succeeds. Other errors reach the
  // caller, because the marker may still be there.
  if (::unlink((dir / name).c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(IoError::os(errno));
  }
  return {};
}

}  // namespace corvanta::app
