#pragma once
// The stand-in daemon's view of ~/.corvanta/config.toml: it writes one
// [[peer]] block per instance on enrollment and reads its own block at start.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/expected.hpp"

namespace corvanta::sim {

// What an enrollment writes into the instance's block.
struct PeerBlock {
  std::string instance;
  std::string mesh_id;
  std::string display_name;
  std::vector<std::string> rendezvous_endpoints;
  std::optional<std::string> password;
  std::string mesh_name;
  std::string overlay_cidr;
  bool enable_tun = false;
  std::string shell_access = "off";
  std::string desktop_access = "off";
  std::string files_access = "off";
  std::string files_write_access = "off";
  std::string ports_access = "off";
  unsigned mtu = 1400;
};

// The values of one block as written: decoded strings, string arrays and bare values.
struct BlockValues {
  std::map<std::string, std::string> values;
  std::map<std::string, std::vector<std::string>> arrays;

  std::string text(const std::string& key, std::string fallback = {}) const;
};

std::string quote_toml(std::string_view text);

// The block text, keys in the order the configuration reader renders them.
std::string render_peer_block(const PeerBlock& block);

// The values of the first [[peer]] block named `instance` (a block without a name is "default").
std::optional<BlockValues> find_peer_block(std::string_view file, std::string_view instance);

// The file with the instance's block (and its [[peer.*]] sub-tables) replaced by
// `lf_block` (written with line feeds), or that block appended; every other line is
// kept byte for byte, and the block takes the file's line ending (CRLF stays CRLF).
std::string replace_peer_block(std::string_view file, std::string_view instance, std::string_view lf_block);

// Under the exclusive lock of config.toml.lock: reads, replaces the block, writes atomically.
// A symlinked config.toml is read and written at its target; the link stays.
Expected<void, std::string> store_peer_block(const std::string& config_path, const std::string& lock_path,
                                             const PeerBlock& block);

// Reads config.toml (missing file: no block).
Expected<std::optional<BlockValues>, std::string> load_peer_block(const std::string& config_path,
                                                                  std::string_view instance);

}  // namespace corvanta::sim
