#pragma once
// Finds and names the [[peer]] blocks of a configuration text.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config/toml_scan.hpp"

namespace corvanta::config {

enum class SectionRole { OwnBlock, OwnWebService, OtherSection };

inline constexpr std::string_view kDefaultInstanceName = "default";

// One name per peer block, in file order, duplicates included.
std::vector<std::string> list_config_instances(std::string_view text);

struct SelectedPeerBlock {
  std::string block;
  std::vector<std::string> web_services;
  friend bool operator==(const SelectedPeerBlock&, const SelectedPeerBlock&) = default;
};

// The first block of the instance and the web-service tables of every block of that name.
std::optional<SelectedPeerBlock> select_peer_block(std::string_view text, std::string_view instance);

std::vector<std::pair<TomlSection, SectionRole>> mark_peer_sections(std::vector<TomlSection> sections,
                                                                    std::string_view instance);

// The name of a peer block's text, or "default" when it has none.
std::string peer_block_name(std::string_view block_text);

// The role of every section, as mark_peer_sections gives it.
std::vector<SectionRole> section_roles(const std::vector<SectionView>& sections, std::string_view instance);

}  // namespace corvanta::config
