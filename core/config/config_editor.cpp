/*
 * Saves chosen groups of settings into one instance's block while copying the rest of the text
 * through. patch_config_text reads the file, checks the instance and the settings, and hands the
 * text to edit_peer_block_text. That renders the new lines, cuts the text into sections and lets
 * edit_block patch the instance's first block. The rendered lines shrink as they find their place,
 * and those left over are appended. The file is touched only after all checks and edits have
 * succeeded.
 */
#include "core/config/config_editor.hpp"

#include <algorithm>
#include <map>

#include "core/base/error.hpp"
#include "core/base/secure_wipe.hpp"
#include "core/config/config_checks.hpp"
#include "core/config/peer_block.hpp"
#include "core/config/peer_block_render.hpp"
#include "core/config/peer_sections.hpp"
#include "core/config/toml_value.hpp"
#include "core/rules/mesh_address.hpp"

namespace corvanta::config {
namespace {

// Rendered lines and the edits made of them may hold the password: each is
// wiped when released, and every buffer is sized up front so that none is
// left behind by a reallocation.
struct TextEdit {
  size_t start;
  size_t end;
  std::string replacement;
  // Declaring a destructor also suppresses the implicit move, so a growing vector copies each edit
  // and wipes the old one.
  ~TextEdit() { secure_wipe(replacement); }
};

struct RenderedLines {
  std::map<std::string, std::string> by_key;  // key to raw text, in the file's line ending
  RenderedLines() = default;
  RenderedLines(const RenderedLines&) = delete;
  RenderedLines& operator=(const RenderedLines&) = delete;
  ~RenderedLines() {
    for (auto& [key, raw] : by_key) secure_wipe(raw);
  }
};

void wipe_entries(std::vector<TomlEntry>& entries) {
  for (TomlEntry& entry : entries) {
    secure_wipe(entry.value);
    secure_wipe(entry.raw);
  }
}

// The first line feed decides for the whole text; text without one gets a plain line feed.
std::string_view line_ending_of(std::string_view text) {
  size_t newline = text.find('\n');
  if (newline != std::string_view::npos && newline > 0 && text[newline - 1] == '\r') return "\r\n";
  return "\n";
}

std::string with_line_ending(std::string_view raw, std::string_view ending) {
  if (ending == "\n") return std::string(raw);
  std::string out;
  // Twice the size covers the worst case, where each character is a line feed that becomes two
  // bytes.
  out.reserve(2 * raw.size());
  for (char c : raw) {
    if (c == '\n') out += ending;
    else out.push_back(c);
  }
  return out;
}

// A line without its line feed and without one carriage return.
std::string_view bare_line(std::string_view block, const std::vector<size_t>& starts, size_t index) {
  // The extra last offset in starts makes index + 1 valid for the last line too.
  std::string_view line = block.substr(starts[index], starts[index + 1] - starts[index]);
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Gives at least one part: empty text yields one empty part, and "a\n" yields "a" and "".
std::vector<std::string_view> split_at_line_feeds(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t offset = 0;
  while (true) {
    size_t newline = text.find('\n', offset);
    parts.push_back(text.substr(offset, newline == std::string_view::npos ? newline : newline - offset));
    if (newline == std::string_view::npos) return parts;
    offset = newline + 1;
  }
}

// Matches each parsed entry to its lines in the block, collects the edits, then applies them and
// appends what is left. It empties the rendered map as it goes, so the map cannot be used for a
// second block.
Expected<std::string, BlockEditFailure> edit_block(std::string_view block, std::string_view ending,
                                                   RenderedLines& lines, const ConfigKeyGroups& groups) {
  std::map<std::string, std::string>& rendered = lines.by_key;
  // Start offset of every line, and the block's length after the last one.
  std::vector<size_t> starts;
  // For "a\nb" the offsets are 0 and 2, and the closing 3 is added below.
  for (size_t offset = 0; offset < block.size();) {
    starts.push_back(offset);
    size_t newline = block.find('\n', offset);
    offset = newline == std::string_view::npos ? block.size() : newline + 1;
  }
  size_t line_count = starts.size();
  starts.push_back(block.size());

  std::vector<TextEdit> edits;
  size_t position = 0;
  for (const TomlEntry& entry : read_toml_entries(block)) {
    std::vector<std::string_view> raw_lines = split_at_line_feeds(entry.raw);
    size_t n = raw_lines.size();
    std::optional<size_t> found;
    // The search resumes after the previous match, so two identical lines resolve to two places
    // and the edits stay in ascending order without overlap.
    for (size_t s = position; s + n <= line_count && !found; ++s) {
      bool same = true;
      for (size_t k = 0; k < n && same; ++k) same = bare_line(block, starts, s + k) == raw_lines[k];
      if (same) found = s;
    }
    if (!found) return std::unexpected(BlockEditFailure::CannotLocate);
    size_t s = *found;
    // Entries of groups not being written must move the position too, or a later entry could match
    // inside them.
    position = s + n;
    auto group = config_key_group(entry.key);
    if (!group || !groups.contains(*group)) continue;
    auto replacement = rendered.find(entry.key);
    // The first line of a key takes the new text. Later duplicates, and keys the renderer did not
    // emit, find nothing in the map and are cut: with mtu on two lines and 1280 to write, the
    // first becomes mtu = 1280 and the second goes.
    if (replacement != rendered.end()) {
      size_t last = s + n - 1;
      // A replacement stops before the line ending and so keeps it, while a removal runs to the
      // start of the next line.
      size_t end = starts[last] + bare_line(block, starts, last).size();
      edits.push_back({starts[s], end, std::move(replacement->second)});
      rendered.erase(replacement);
    } else {
      edits.push_back({starts[s], starts[s + n], {}});
    }
  }

  size_t capacity = block.size();
  for (const TextEdit& edit : edits) capacity += edit.replacement.size();
  // An appended key needs at most one ending before it and one after.
  for (const auto& [key, raw] : rendered) capacity += raw.size() + 2 * ending.size();
  std::string edited;
  edited.reserve(capacity);
  edited.assign(block);
  // Going from the last edit to the first keeps the offsets of the remaining edits valid.
  for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit) {
    edited.replace(edit->start, edit->end - edit->start, edit->replacement);
  }
  // A block that ends in an open array or multi-line string (the file's last
  // block, written by hand) would take a new line in as part of that value:
  // the save could not be read back.
  if (!rendered.empty() && toml_text_ends_inside_value(edited)) {
    secure_wipe(edited);
    return std::unexpected(BlockEditFailure::CannotLocate);
  }
  // The map yields the keys in alphabetical order, which is the order of the appended lines.
  for (const auto& [key, raw] : rendered) {
    if (!edited.empty() && !edited.ends_with('\n')) edited += ending;
    edited += raw;
    edited += ending;
  }
  return edited;
}

}  // namespace

Expected<std::string, BlockEditFailure> edit_peer_block_text(std::string_view text, std::string_view instance,
                                                             const PeerSettings& settings,
                                                             std::string_view password,
                                                             const ConfigKeyGroups& groups) {
  std::string_view ending = line_ending_of(text);
  RenderedLines rendered;
  {
    std::string rendered_block = render_peer_block(settings, password);
    std::vector<TomlEntry> entries = read_toml_entries(rendered_block);
    secure_wipe(rendered_block);
    // Keys that belong to no group are skipped here, so they are never rewritten.
    for (TomlEntry& entry : entries) {
      auto group = config_key_group(entry.key);
      if (group && groups.contains(*group)) rendered.by_key.emplace(entry.key, with_line_ending(entry.raw, ending));
    }
    wipe_entries(entries);
  }

  std::vector<SectionView> sections = scan_toml_sections(text);
  std::vector<SectionRole> roles = section_roles(sections, instance);
  // Roles run parallel to sections, so the position found here indexes both. Only the first block
  // of the instance is edited.
  auto own = std::find(roles.begin(), roles.end(), SectionRole::OwnBlock);
  if (own == roles.end()) return std::unexpected(BlockEditFailure::InstanceMissing);
  std::string block = TRY(edit_block(sections[own - roles.begin()].text, ending, rendered, groups));

  std::string out;
  out.reserve(text.size() + block.size());
  bool seen_own = false;
  // Web-service tables follow the block they belong to; those of a dropped
  // second block of this instance go with it, so they never end up under
  // whichever block precedes them.
  bool in_dropped_block = false;
  for (size_t i = 0; i < sections.size(); ++i) {
    const SectionView& section = sections[i];
    // Only a peer block changes the flag, so it holds for the web-service tables that follow. At
    // the first own block seen_own is still false, at a second one it is true.
    if (section.kind == SectionKind::PeerBlock) in_dropped_block = roles[i] == SectionRole::OwnBlock && seen_own;
    switch (roles[i]) {
      case SectionRole::OwnBlock:
        if (!seen_own) out += block;
        seen_own = true;
        break;
      case SectionRole::OwnWebService:
        // When Exposure is written, the ports go into the block's own lines and the tables are
        // left out.
        if (!in_dropped_block && !groups.contains(ConfigKeyGroup::Exposure)) out += section.text;
        break;
      case SectionRole::OtherSection: out += section.text; break;
    }
  }
  secure_wipe(block);
  return out;
}

Expected<WrittenSettings, ConfigError> patch_config_text(const ConfigContext& context,
                                                         const PeerSettings& settings, std::string_view password,
                                                         const ConfigKeyGroups& groups) {
  ConfigText current = TRY(read_config_text(context.config_path));
  auto identity = find_peer_block(current.text, context.instance);
  if (!identity) return std::unexpected(ConfigError::instance_missing(context.instance));
  TRY(require_member_list(*identity, instance_directory(context), context.instance));

  PeerSettings working = settings;
  if (groups.contains(ConfigKeyGroup::Rendezvous)) {
    std::vector<std::string> endpoints;
    for (const std::string& endpoint : settings.rendezvous_endpoints) {
      // Blank entries drop out and equal ones collapse to the first, so the order of the rest is
      // kept.
      std::string normalized = rules::normalize_endpoint(endpoint, rules::kDefaultRendezvousPort);
      if (!normalized.empty() && std::find(endpoints.begin(), endpoints.end(), normalized) == endpoints.end()) {
        endpoints.push_back(std::move(normalized));
      }
    }
    working.rendezvous_endpoints = std::move(endpoints);
  }
  // The whole record is checked whatever the groups are: saving only the MTU still fails without
  // an endpoint.
  TRY(validate_instance_config(working, context.instance));

  auto edited = edit_peer_block_text(current.text, context.instance, working, password, groups);
  if (!edited) {
    if (edited.error() == BlockEditFailure::InstanceMissing) {
      return std::unexpected(ConfigError::instance_missing(context.instance));
    }
    return std::unexpected(ConfigError::io(context.config_path.string(), std::string(kCannotLocateFields)));
  }
  // Equal text skips the replacement but still has the file's permissions tightened. The byte
  // order mark travels as a flag beside the text.
  auto saved = *edited == current.text ? make_config_private(context.config_path)
                                       : write_config_file(context.config_path, *edited, current.has_bom);
  // The wipe comes before TRY, which may return early.
  secure_wipe(*edited);
  TRY(std::move(saved));
  return WrittenSettings{std::move(working), SecretString(password)};
}

}  // namespace corvanta::config
