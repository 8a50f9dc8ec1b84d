/*
 * Turns the model's mesh entries into the values shown to the user: status texts, sorted peer rows
 * and flags such as a pending restart. `project_model` runs `project_mesh` on each entry while the
 * model's state is held. Projecting also writes: it records this device's peer id in the entry
 * before the peer rows are built, because the member rows leave that peer out. A pending restart
 * is found by comparing a fingerprint of the current settings with the one stored at launch.
 */
#include "core/app/projection.hpp"

#include <locale.h>
#include <openssl/evp.h>
#include <wctype.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/base/hex.hpp"
#include "core/base/secure_wipe.hpp"
#include "core/base/utf8.hpp"
#include "core/config/mesh_cache.hpp"
#include "core/config/peer_block_render.hpp"
#include "core/control/status_texts.hpp"

namespace corvanta::app {
namespace {

// A connection without a mesh id does not count, so such a running mesh reads "Reconnecting…".
bool mesh_connected(const control::StatusReply& status) { return status.mesh_id.has_value() && status.connected; }

locale_t utf8_locale() {
  // Created on first use and kept for the life of the process. It is null if the system has no
  // such locale, which the caller has to allow for.
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::string lower_case_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  mbstate_t state{};
  locale_t locale = utf8_locale();
  // `mbrtowc` decodes by the locale in force, so the calling thread is switched to UTF-8 and must
  // be switched back before returning. Other threads are not affected.
  locale_t previous = locale ? uselocale(locale) : static_cast<locale_t>(nullptr);
  size_t i = 0;
  while (i < text.size()) {
    wchar_t wide = 0;
    size_t used = std::mbrtowc(&wide, text.data() + i, text.size() - i, &state);
    // Invalid bytes, a character cut off at the end and a NUL all copy one byte unchanged and
    // reset the decoder, so the loop always moves on. For example, "É" is the bytes C3 89 and
    // advances `i` by 2, while a lone C3 at the end is copied as it is.
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || used == 0) {
      out += text[i++];
      state = mbstate_t{};
      continue;
    }
    wint_t lower = locale ? towlower_l(static_cast<wint_t>(wide), locale) : towlower(static_cast<wint_t>(wide));
    utf8::append(out, static_cast<char32_t>(lower));
    i += used;
  }
  if (locale) uselocale(previous);
  return out;
}

std::string mesh_status_text(const MeshEntry& entry) {
  // An operation in progress hides the run state beneath it.
  if (entry.progress) return *entry.progress;
  return std::visit(
      [](const auto& state) -> std::string {
        using S = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<S, MeshRunState::Stopped>) return "Stopped";
        if constexpr (std::is_same_v<S, MeshRunState::Connecting>) return "Connecting…";
        if constexpr (std::is_same_v<S, MeshRunState::Preparing>) return "Preparing mesh…";
        if constexpr (std::is_same_v<S, MeshRunState::Running>) {
          return mesh_connected(state.status) ? "Connected" : "Reconnecting…";
        }
        if constexpr (std::is_same_v<S, MeshRunState::Failed>) return "Connection error";
      },
      entry.run_state.state);
}

std::string mesh_detail_text(const MeshRunState& run_state) {
  using Kind = control::DaemonRunState::Kind;
  return std::visit(
      [](const auto& state) -> std::string {
        using S = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<S, MeshRunState::Stopped>) {
          return control::daemon_run_state_text({Kind::Stopped, {}});
        }
        if constexpr (std::is_same_v<S, MeshRunState::Connecting>) {
          return control::daemon_run_state_text({Kind::Starting, {}});
        }
        if constexpr (std::is_same_v<S, MeshRunState::Preparing>) return state.detail;
        if constexpr (std::is_same_v<S, MeshRunState::Running>) {
          return control::daemon_run_state_text({Kind::WaitingForStatus, {}});
        }
        if constexpr (std::is_same_v<S, MeshRunState::Failed>) {
          return control::daemon_run_state_text({Kind::Failed, state.message});
        }
      },
      run_state.state);
}

std::vector<PeerRow> mesh_peer_rows(const MeshEntry& entry) {
  const auto* running = std::get_if<MeshRunState::Running>(&entry.run_state.state);
  static const std::vector<control::PeerEntryWire> kNone;
  // Unless the mesh is running there are no daemon records, and members then appear with their
  // status unknown.
  const std::vector<control::PeerEntryWire>& records = running ? running->peers : kNone;

  std::vector<PeerRow> rows;
  if (entry.members) {
    for (const control::MemberRowWire& member : entry.members->members) {
      // Until the own id has been recorded, this device is listed like the other members.
      if (entry.self_peer_id && member.peer_id == *entry.self_peer_id) continue;
      auto record = std::find_if(records.begin(), records.end(),
                                 [&](const control::PeerEntryWire& p) { return p.peer_id == member.peer_id; });
      PeerRow row;
      if (record != records.end()) {
        row.peer = *record;
      } else {
        row.peer.peer_id = member.peer_id;
        row.status_known = false;
      }
      // The daemon's name for the peer wins and the member list fills in an empty one. The role is
      // taken from the member list in either case.
      if (row.peer.display_name.empty()) row.peer.display_name = member.name;
      row.peer.role = member.role;
      row.member = member;
      rows.push_back(std::move(row));
    }
  } else {
    // Without a member list the daemon's records are shown as they stand, with no filtering by the
    // own id.
    for (const control::PeerEntryWire& record : records) rows.push_back(PeerRow{record, true, std::nullopt});
  }

  std::vector<std::pair<std::string, PeerRow>> keyed;
  keyed.reserve(rows.size());
  // Each key is computed once here instead of in every comparison. `std::move` is just a cast, so
  // the name is still intact when the key is made.
  for (PeerRow& row : rows) keyed.emplace_back(lower_case_name(row.peer.display_name), std::move(row));
  // Online peers come first, then names without regard to case; equal rows keep their order.
  // Online "bob", offline "Ann" and online "Cy" become bob, Cy, Ann.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.peer.online != b.second.peer.online) return a.second.peer.online;
    return a.first < b.first;
  });
  rows.clear();
  for (auto& [key, row] : keyed) rows.push_back(std::move(row));
  return rows;
}

// Hashes the rendered settings together with the password into 64 hex digits. Two fingerprints are
// comparable only if both were made from the same rendering, so a change to the rendered text
// makes stored ones differ.
std::string settings_fingerprint(const config::PeerSettings& settings, std::string_view password) {
  std::string block = config::render_peer_block(settings, password);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Without a digest there is nothing valid to compare or store, so the process ends here.
  if (EVP_Digest(block.data(), block.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    std::fputs("corvanta: SHA-256 is unavailable\n", stderr);
    std::abort();
  }
  // The block was rendered with the password and must not linger in freed memory.
  secure_wipe(block);
  return hex::encode(std::span<const uint8_t>(digest, length));
}

namespace {

bool restart_pending(const MeshEntry& entry) {
  // Unsaved edits settle the answer before the snapshot is read and the settings are hashed.
  if (entry.has_unsaved_edits()) return true;
  std::optional<std::string> launched = config::read_launched_snapshot(entry.paths.cache);
  // A password entered but not yet saved takes precedence, as it does when settings are applied.
  const SecretString& password = entry.pending_password ? *entry.pending_password : entry.stored_password;
  std::string current = settings_fingerprint(entry.draft, password.view());
  // A missing snapshot counts as pending, since nothing shows what the daemon was launched with.
  return !launched || *launched != current;
}

}  // namespace

MeshProjection project_mesh(MeshEntry& entry) {
  // The last known id is kept when no usable status is at hand, so this device stays out of the
  // member rows while the mesh is stopped.
  if (const control::StatusReply* status = entry.run_state.status(); status && status->mesh_id && !status->peer_id.empty()) {
    entry.self_peer_id = status->peer_id;
  }
  MeshProjection projection;
  projection.run_state = entry.run_state;
  projection.id = entry.id;
  projection.display_name = entry.draft.mesh_name.empty() ? entry.id : entry.draft.mesh_name;
  projection.status_text = mesh_status_text(entry);
  projection.detail_text = mesh_detail_text(entry.run_state);
  projection.peers = mesh_peer_rows(entry);
  projection.progress = entry.progress;
  projection.notice = entry.notice;
  projection.restart_pending = restart_pending(entry);
  projection.no_member_list = entry.no_member_list;
  projection.stopped_by_user = config::is_stopped_by_user(entry.paths.cache);
  return projection;
}

ModelProjection project_model(ModelState& state) {
  ModelProjection projection;
  for (MeshEntry& entry : state.meshes) projection.meshes.push_back(project_mesh(entry));
  projection.selected_mesh_id = state.selected_mesh_id;
  projection.selected_page = state.selected_page;
  projection.first_join_prompt = state.first_join_prompt;
  projection.load_error = state.load_error;
  return projection;
}

// Projecting records this device's peer id, a field outside the snapshot:
// the state lock is taken without a commit.
ModelProjection model_projection(AppModel& model) {
  return model.read_for_projection([](ModelState& state) { return project_model(state); });
}

// Takes the projection and the operation tokens in one pass over the state, so both describe the
// same moment.
CollectedProjections collect_mesh_projections(AppModel& model) {
  return model.read_for_projection([](ModelState& state) {
    CollectedProjections collected;
    collected.projection = project_model(state);
    for (const MeshEntry& entry : state.meshes) {
      // The token of a pending operation takes precedence over the one formed from the entry's own
      // serial and generation.
      auto pending = state.pending_operations.find(entry.id);
      OperationToken id = pending != state.pending_operations.end()
                              ? pending->second.token
                              : OperationToken{entry.serial, entry.operation_generation};
      collected.operations[entry.id] = MeshOperationView{entry.id, id, entry.settings_status, entry.password_cache_state};
    }
    // The loop above covers listed meshes; this also hands over pending operations under an id
    // that is not in the list.
    for (const auto& [id, pending] : state.pending_operations) collected.pending[id] = pending.token;
    return collected;
  });
}

bool settings_changed_since_launch(const AppModel& model, std::string_view mesh_id) {
  return model.read([&](const ModelState& state) {
    // An unknown mesh id gives false.
    const MeshEntry* entry = state.find(mesh_id);
    return entry && restart_pending(*entry);
  });
}

std::string display_name_or_default(const std::optional<std::string>& a, const std::optional<std::string>& b,
                                    const std::optional<std::string>& c) {
  for (const auto* text : {&a, &b, &c}) {
    // Missing and empty names are passed over alike: (none, "", "Desk") gives "Desk".
    if (*text && !(*text)->empty()) return **text;
  }
  return "Your device";
}

std::string mesh_name_or_default(const std::optional<std::string>& name) {
  // The comparison is exact, so "My mesh" is changed but "my mesh" is kept.
  if (!name || name->empty() || *name == "My mesh") return "My Mesh";
  return *name;
}

}  // namespace corvanta::app
