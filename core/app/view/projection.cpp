#include "core/app/view/projection.hpp"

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

bool mesh_connected(const control::StatusReply& status) { return status.mesh_id.has_value() && status.connected; }

locale_t utf8_locale() {
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::string lower_case_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  mbstate_t state{};
  locale_t locale = utf8_locale();
  locale_t previous = locale ? uselocale(locale) : static_cast<locale_t>(nullptr);
  size_t i = 0;
  while (i < text.size()) {
    wchar_t wide = 0;
    size_t used = std::mbrtowc(&wide, text.data() + i, text.size() - i, &state);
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

std::string mesh_status_text(const MeshSnapshot& entry) {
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

std::optional<std::string> own_peer_id(const MeshSnapshot& mesh) {
  if (const control::StatusReply* status = mesh.run_state.status(); status && status->mesh_id && !status->peer_id.empty()) {
    return status->peer_id;
  }
  return mesh.self_peer_id;
}

std::vector<PeerRow> mesh_peer_rows(const MeshSnapshot& entry) {
  const std::optional<std::string> self = own_peer_id(entry);
  const auto* running = std::get_if<MeshRunState::Running>(&entry.run_state.state);
  static const std::vector<control::PeerEntryWire> kNone;
  const std::vector<control::PeerEntryWire>& records = running ? running->peers : kNone;

  std::vector<PeerRow> rows;
  if (entry.members) {
    for (const control::MemberRowWire& member : entry.members->members) {
      if (self && member.peer_id == *self) continue;
      auto record = std::find_if(records.begin(), records.end(),
                                 [&](const control::PeerEntryWire& p) { return p.peer_id == member.peer_id; });
      PeerRow row;
      if (record != records.end()) {
        row.peer = *record;
      } else {
        row.peer.peer_id = member.peer_id;
        row.status_known = false;
      }
      if (row.peer.display_name.empty()) row.peer.display_name = member.name;
      row.peer.role = member.role;
      row.member = member;
      rows.push_back(std::move(row));
    }
  } else {
    for (const control::PeerEntryWire& record : records) rows.push_back(PeerRow{record, true, std::nullopt});
  }

  std::vector<std::pair<std::string, PeerRow>> keyed;
  keyed.reserve(rows.size());
  for (PeerRow& row : rows) keyed.emplace_back(lower_case_name(row.peer.display_name), std::move(row));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.peer.online != b.second.peer.online) return a.second.peer.online;
    return a.first < b.first;
  });
  rows.clear();
  for (auto& [key, row] : keyed) rows.push_back(std::move(row));
  return rows;
}

std::string settings_fingerprint(const config::PeerSettings& settings, std::string_view password) {
  std::string block = config::render_peer_block(settings, password);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(block.data(), block.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    std::fputs("corvanta: SHA-256 is unavailable\n", stderr);
    std::abort();
  }
  secure_wipe(block);
  return hex::encode(std::span<const uint8_t>(digest, length));
}

namespace {

bool restart_pending(const MeshSnapshot& mesh) {
  if (mesh.has_unsaved_edits) return true;
  if (!mesh.launched_fingerprint) return true;
  const SecretString& password = mesh.pending_password ? *mesh.pending_password : mesh.stored_password;
  return *mesh.launched_fingerprint != settings_fingerprint(mesh.draft, password.view());
}

}  // namespace

MeshProjection project_mesh(const MeshSnapshot& entry) {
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
  projection.stopped_by_user = entry.stopped_by_user;
  return projection;
}

ModelProjection project_model(const ModelSnapshot& state) {
  ModelProjection projection;
  for (const MeshSnapshot& entry : state.meshes) projection.meshes.push_back(project_mesh(entry));
  projection.selected_mesh_id = state.selected_mesh_id;
  projection.selected_page = state.selected_page;
  projection.first_join_prompt = state.first_join_prompt;
  projection.load_error = state.load_error;
  projection.notice = state.notice;
  return projection;
}

ModelProjection model_projection(const AppModel& model) { return project_model(model.published_snapshot()); }

CollectedProjections collect_mesh_projections(const AppModel& model) {
  // One published snapshot: the projection and the tables agree with each other.
  ModelSnapshot snapshot = model.published_snapshot();
  CollectedProjections collected;
  collected.projection = project_model(snapshot);
  std::map<std::string, OperationToken> pending(snapshot.pending_operations.begin(), snapshot.pending_operations.end());
  for (const MeshSnapshot& mesh : snapshot.meshes) {
    auto found = pending.find(mesh.id);
    OperationToken id = found != pending.end() ? found->second : OperationToken{mesh.serial, mesh.operation_generation};
    collected.operations[mesh.id] = MeshOperationView{mesh.id, id, mesh.settings_status, mesh.password_cache_state};
  }
  collected.pending = std::move(pending);
  collected.memberships = membership_table(snapshot);
  return collected;
}

std::string display_name_or_default(const std::optional<std::string>& a, const std::optional<std::string>& b,
                                    const std::optional<std::string>& c) {
  for (const auto* text : {&a, &b, &c}) {
    if (*text && !(*text)->empty()) return **text;
  }
  return "Your device";
}

std::string mesh_name_or_default(const std::optional<std::string>& name) {
  if (!name || name->empty() || *name == "My mesh") return "My Mesh";
  return *name;
}

}  // namespace corvanta::app
