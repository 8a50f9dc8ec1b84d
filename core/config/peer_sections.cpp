#include "core/config/peer_sections.hpp"

#include "core/config/toml_value.hpp"

namespace corvanta::config {

std::string peer_block_name(const TomlSection& block) {
  return read_block_name(block.text).value_or(std::string(kDefaultInstanceName));
}

std::vector<std::string> list_config_instances(std::string_view text) {
  std::vector<std::string> names;
  for (const TomlSection& section : split_toml_sections(text)) {
    if (is_peer_block(section)) names.push_back(peer_block_name(section));
  }
  return names;
}

std::optional<SelectedPeerBlock> select_peer_block(std::string_view text, std::string_view instance) {
  std::optional<SelectedPeerBlock> selected;
  bool matched = false;
  for (TomlSection& section : split_toml_sections(text)) {
    if (is_peer_block(section)) {
      matched = peer_block_name(section) == instance;
      if (matched && !selected) selected = SelectedPeerBlock{std::move(section.text), {}};
    } else if (matched && is_web_service_table(section) && selected) {
      selected->web_services.push_back(std::move(section.text));
    }
  }
  return selected;
}

std::vector<std::pair<TomlSection, SectionRole>> mark_peer_sections(std::vector<TomlSection> sections,
                                                                    std::string_view instance) {
  std::vector<std::pair<TomlSection, SectionRole>> marked;
  marked.reserve(sections.size());
  bool matched = false;
  for (TomlSection& section : sections) {
    SectionRole role = SectionRole::OtherSection;
    if (is_peer_block(section)) {
      matched = peer_block_name(section) == instance;
      if (matched) role = SectionRole::OwnBlock;
    } else if (is_web_service_table(section) && matched) {
      role = SectionRole::OwnWebService;
    }
    marked.emplace_back(std::move(section), role);
  }
  return marked;
}

}  // namespace corvanta::config
