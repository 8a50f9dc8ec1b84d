/*
 * Assigns the sections of a configuration text to the instance they belong to. A single walk in
 * file order compares the name of each peer block with the wanted instance and remembers the
 * answer for the web-service tables that follow. The selecting, marking and role-listing functions
 * build on that walk, so they agree on ownership. Listing the instances needs just the block names
 * and skips the walk.
 */
#include "core/config/peer_sections.hpp"

#include "core/config/toml_value.hpp"

namespace corvanta::config {
namespace {

// Walks the sections with the flag "the last peer block matched the instance".
template <typename Sections, typename IsPeer, typename IsWebService, typename Text, typename F>
void walk_roles(Sections& sections, std::string_view instance, IsPeer is_peer, IsWebService is_web_service,
                Text text, F on_role) {
  // Starts false, so a web-service table ahead of the first peer block belongs to nobody. Other
  // sections leave the flag alone; the next peer block sets it anew. For home, blocks home, table,
  // work, table give OwnBlock, OwnWebService, OtherSection, OtherSection.
  bool matched = false;
  for (auto& section : sections) {
    SectionRole role = SectionRole::OtherSection;
    if (is_peer(section)) {
      matched = peer_block_name(text(section)) == instance;
      if (matched) role = SectionRole::OwnBlock;
    } else if (matched && is_web_service(section)) {
      role = SectionRole::OwnWebService;
    }
    // Called last because the callback may move the section away; its text has been read by then.
    on_role(section, role);
  }
}

}  // namespace

std::string peer_block_name(std::string_view block_text) {
  return read_block_name(block_text).value_or(std::string(kDefaultInstanceName));
}

std::vector<SectionRole> section_roles(const std::vector<SectionView>& sections, std::string_view instance) {
  std::vector<SectionRole> roles;
  roles.reserve(sections.size());
  walk_roles(
      sections, instance, [](const SectionView& s) { return s.kind == SectionKind::PeerBlock; },
      [](const SectionView& s) { return s.kind == SectionKind::WebServiceTable; },
      [](const SectionView& s) { return s.text; }, [&](const SectionView&, SectionRole role) { roles.push_back(role); });
  return roles;
}

std::vector<std::pair<TomlSection, SectionRole>> mark_peer_sections(std::vector<TomlSection> sections,
                                                                    std::string_view instance) {
  std::vector<std::pair<TomlSection, SectionRole>> marked;
  marked.reserve(sections.size());
  // The sections were taken by value, so their texts can be moved into the result without copying.
  walk_roles(
      sections, instance, [](const TomlSection& s) { return is_peer_block(s); },
      [](const TomlSection& s) { return is_web_service_table(s); },
      [](const TomlSection& s) { return std::string_view(s.text); },
      [&](TomlSection& s, SectionRole role) { marked.emplace_back(std::move(s), role); });
  return marked;
}

std::vector<std::string> list_config_instances(std::string_view text) {
  std::vector<std::string> names;
  for (const SectionView& section : scan_toml_sections(text)) {
    if (section.kind == SectionKind::PeerBlock) names.push_back(peer_block_name(section.text));
  }
  return names;
}

std::optional<SelectedPeerBlock> select_peer_block(std::string_view text, std::string_view instance) {
  std::vector<SectionView> sections = scan_toml_sections(text);
  std::vector<SectionRole> roles = section_roles(sections, instance);
  std::optional<SelectedPeerBlock> selected;
  for (size_t i = 0; i < sections.size(); ++i) {
    // Later blocks of the same name do not replace the first, but their tables are still collected
    // below.
    if (roles[i] == SectionRole::OwnBlock && !selected) selected = SelectedPeerBlock{std::string(sections[i].text), {}};
    // Dereferencing is sound here: a table gets this role after a matching block, and that block
    // has already filled selected.
    if (roles[i] == SectionRole::OwnWebService) selected->web_services.emplace_back(sections[i].text);
  }
  return selected;
}

}  // namespace corvanta::config
