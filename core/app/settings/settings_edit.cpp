/*
 * Takes one edit from the settings page, checks it against its bound and writes it into the draft
 * of the named mesh. The check runs before the model is touched, the write inside update_state.
 * Field edits go through edit_field, which compares the draft before and after the write and
 * stamps the groups that differ from the entry's rising edit counter. Mesh name, rendezvous
 * endpoints and password keep extra records beside that, and the password takes no stamp.
 */
#include "core/app/settings/settings_edit.hpp"

#include <algorithm>

#include "core/app/model_access.hpp"
#include "core/app/settings/settings_compare.hpp"

namespace corvanta::app {
namespace {

using namespace setting_edit;

// The length counts bytes and the limit is inclusive: 65536 bytes pass, 65537 do not.
bool password_allowed(std::string_view password) {
  if (password.size() > kMaxRendezvousPasswordBytes) return false;
  // NUL, line feed and carriage return are single bytes in UTF-8 and never
  // part of a longer sequence, so a byte scan finds exactly those code points.
  return std::ranges::none_of(password, [](char c) { return c == '\0' || c == '\n' || c == '\r'; });
}

// Name sizes are bytes, not characters, so 22 three-byte characters count as 66. Kinds of edit not
// listed here have no bound and pass.
bool within_bounds(const SettingEdit& edit) {
  if (const auto* name = std::get_if<DisplayName>(&edit)) return name->name.size() <= kMaxDisplayNameBytes;
  if (const auto* name = std::get_if<MeshName>(&edit)) return name->name.size() <= kMaxMeshNameBytes;
  if (const auto* mtu = std::get_if<Mtu>(&edit)) return mtu->mtu >= kMinMtu && mtu->mtu <= kMaxMtu;
  if (const auto* password = std::get_if<RendezvousPassword>(&edit)) return password_allowed(password->password.view());
  return true;
}

// Files and FilesWrite share one group, so an edit of either stamps the same key.
SettingsGroup access_group(AccessService service) {
  switch (service) {
    case AccessService::Shell:
      return SettingsGroup::Shell;
    case AccessService::Files:
    case AccessService::FilesWrite:
      return SettingsGroup::Files;
    case AccessService::Ports:
      return SettingsGroup::Exposure;
    case AccessService::Desktop:
      break;
  }
  return SettingsGroup::DesktopAccess;
}

void write_access(config::PeerSettings& draft, const Access& access) {
  switch (access.service) {
    case AccessService::Shell:
      draft.shell_access = access.level;
      break;
    case AccessService::Files:
      draft.files_access = access.level;
      // Write access may not exceed file access, so lowering files pulls it down: with both at
      // Member, setting files to Owner leaves both at Owner. Raising files again does not restore
      // it.
      draft.files_write_access = std::min(draft.files_write_access, access.level);
      break;
    case AccessService::FilesWrite:
      draft.files_write_access = std::min(access.level, draft.files_access);
      break;
    case AccessService::Ports:
      draft.ports_access = access.level;
      break;
    case AccessService::Desktop:
      draft.desktop_access = access.level;
      break;
  }
}

// The counter rises before it is stored, so with a counter at 0 the first stamp is 1, and a
// repeated edit of one group still gets a higher number.
void stamp(MeshEntry& entry, SettingsGroup group) {
  entry.settings.edited_groups[static_cast<uint8_t>(group)] = ++entry.settings.edit_counter;
}

// Writes a field edit and stamps every group it changed plus its own.
template <typename Write>
void edit_field(MeshEntry& entry, SettingsGroup own, Write write) {
  config::PeerSettings before = entry.settings.draft;
  write(entry.settings.draft);
  SettingsGroups touched = settings_change_set(entry.settings.draft, before);
  // Inserted even when the comparison finds no difference, so setting the same value again still
  // counts as an edit.
  touched.insert(own);
  touched.for_each([&](SettingsGroup group) { stamp(entry, group); });
}

void apply_edit(MeshEntry& entry, SettingEdit& edit) {
  std::visit(
      [&](auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, DisplayName>) {
          edit_field(entry, SettingsGroup::DisplayName, [&](auto& d) { d.display_name = std::move(value.name); });
        } else if constexpr (std::is_same_v<T, RelayEndpoints>) {
          edit_field(entry, SettingsGroup::Relays, [&](auto& d) { d.relay_endpoints = std::move(value.endpoints); });
        } else if constexpr (std::is_same_v<T, Mtu>) {
          edit_field(entry, SettingsGroup::Mtu, [&](auto& d) { d.mtu = value.mtu; });
        } else if constexpr (std::is_same_v<T, EnableTun>) {
          edit_field(entry, SettingsGroup::Tun, [&](auto& d) { d.enable_tun = value.enabled; });
        } else if constexpr (std::is_same_v<T, Access>) {
          edit_field(entry, access_group(value.service), [&](auto& d) { write_access(d, value); });
        } else if constexpr (std::is_same_v<T, MeshName>) {
          entry.settings.draft.mesh_name = std::move(value.name);
          entry.settings.mesh_name_edited = true;
          stamp(entry, SettingsGroup::MeshName);
        } else if constexpr (std::is_same_v<T, RendezvousEndpoints>) {
          // Copied first, because the next line moves the list out of the edit.
          entry.settings.draft.rendezvous_endpoints = value.endpoints;
          entry.settings.edited_rendezvous_endpoints = std::move(value.endpoints);
          stamp(entry, SettingsGroup::Rendezvous);
        } else {
          // A pending password takes the place of the stored one in the comparison. With "typed"
          // pending over a stored "secret", entering "secret" makes that the pending one.
          const SecretString& current =
              entry.settings.pending_password ? *entry.settings.pending_password : entry.settings.stored_password;
          if (value.password == current) return;
          entry.settings.pending_password = std::move(value.password);
        }
      },
      edit);
}

}  // namespace

std::optional<std::string> apply_setting_change(AppModel& model, SettingEdit edit, std::string_view mesh_id) {
  // A rejected password is wiped when `edit` goes out of scope.
  if (!within_bounds(edit)) return std::string(kSettingOutOfRange);
  update_state(model, [&](ModelState& state) {
    // An unknown mesh changes nothing and ends in the same empty result as an edit that was taken.
    if (MeshEntry* entry = state.find(mesh_id)) apply_edit(*entry, edit);
  });
  return std::nullopt;
}

}  // namespace corvanta::app
