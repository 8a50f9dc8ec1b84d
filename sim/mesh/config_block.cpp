/*
 * Edits and reads one instance's [[peer]] block in a TOML file by working on the text, not on a
 * parsed document. A line scanner finds the block as a byte range and decodes its entries;
 * replacing splices rendered text over that range, or appends it when no block matches. Storing
 * holds a file lock across the read, the splice and the write, so that two processes storing at
 * once do not lose each other's block. Loading takes no lock. Blocks are rendered with plain line
 * feeds and converted to the file's ending just before the splice.
 */
#include "sim/mesh/config_block.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/base/error.hpp"
#include "core/base/toml_quote.hpp"
#include "sim/mesh/sim_files.hpp"

namespace corvanta::sim {

std::string BlockValues::text(const std::string& key, std::string fallback) const {
  auto it = values.find(key);
  return it == values.end() ? fallback : it->second;
}

std::string quote_toml(std::string_view text) { return quote_toml_string(text); }

namespace {

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += quote_toml(items[i]);
  }
  return out + "]";
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Encodes one code point in one to four bytes, the lead byte carrying the high bits and each later
// byte six more. U+00E9 takes the second branch: 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F is
// 0x29, giving 0xA9.
void append_utf8(std::string& out, unsigned long code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Reads a basic or literal string at text[pos]; pos ends after the closing quote.
std::optional<std::string> read_string(std::string_view text, std::size_t& pos) {
  // The opening quote decides the closing one, so a double quote inside single quotes is plain
  // text. An unterminated string or an unknown escape gives nullopt.
  char quote = text[pos++];
  std::string out;
  while (pos < text.size()) {
    char c = text[pos++];
    if (c == quote) return out;
    if (c != '\\' || quote == '\'') {
      out.push_back(c);
      continue;
    }
    if (pos >= text.size()) return std::nullopt;
    char e = text[pos++];
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'f': out.push_back('\f'); break;
      case 'r': out.push_back('\r'); break;
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case 'u':
      case 'U': {
        std::size_t digits = e == 'u' ? 4 : 8;
        if (pos + digits > text.size()) return std::nullopt;
        unsigned long code = std::stoul(std::string(text.substr(pos, digits)), nullptr, 16);
        pos += digits;
        append_utf8(out, code);
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

// Files one `key = value` line under values or arrays by the first character of the value. Lines
// with no equals sign, or nothing after it, are skipped, and a later entry of the same kind
// overwrites an earlier one with the same key.
void read_entry(std::string_view line, BlockValues& values) {
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return;
  std::string key(trim(line.substr(0, eq)));
  if (key.size() >= 2 && key.front() == '"' && key.back() == '"') key = key.substr(1, key.size() - 2);
  std::string_view rest = trim(line.substr(eq + 1));
  if (rest.empty()) return;
  if (rest.front() == '"' || rest.front() == '\'') {
    std::size_t pos = 0;
    if (auto text = read_string(rest, pos)) values.values[key] = *text;
    return;
  }
  if (rest.front() == '[') {
    std::vector<std::string> items;
    std::size_t pos = 1;
    // Only quoted items are collected; commas and blanks between them are stepped over. Because
    // read_string moves pos past the closing quote, a ] inside a string does not end the array.
    while (pos < rest.size() && rest[pos] != ']') {
      if (rest[pos] == '"' || rest[pos] == '\'') {
        auto text = read_string(rest, pos);
        if (!text) break;
        items.push_back(*text);
      } else {
        ++pos;
      }
    }
    values.arrays[key] = std::move(items);
    return;
  }
  // Bare values stay text and lose a trailing comment: `1_280 # comment` is stored as `1_280`.
  // Without a #, find gives npos and substr keeps everything.
  auto hash = rest.find('#');
  values.values[key] = std::string(trim(rest.substr(0, hash)));
}

// The file keeps the ending of its first line, as the application's editor does.
std::string_view line_ending_of(std::string_view file) {
  auto nl = file.find('\n');
  return nl != std::string_view::npos && nl > 0 && file[nl - 1] == '\r' ? "\r\n" : "\n";
}

std::string with_line_ending(std::string_view text, std::string_view ending) {
  std::string out;
  out.reserve(text.size() + 32);
  for (char c : text) {
    if (c == '\n') out += ending;
    else out.push_back(c);
  }
  return out;
}

// A symlinked config.toml is edited where it points (one level, relative to
// the link's directory), so the link survives the save.
std::string write_target(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
  ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  // readlink adds no terminator and truncates silently, so a result that fills the buffer may be
  // incomplete and the link's own path is used instead.
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return path;
  target.resize(static_cast<std::size_t>(n));
  if (target.front() == '/') return target;
  auto slash = path.rfind('/');
  // For /h/config.toml linking to dotfiles/c.toml, the part up to the last slash gives
  // /h/dotfiles/c.toml.
  return slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
}

bool is_header(std::string_view line) { return !trim(line).empty() && trim(line).front() == '['; }

struct Line {
  std::size_t begin;
  std::size_t end;  // past the line feed
  std::string_view text;
};

std::vector<Line> split_lines(std::string_view file) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  // The offsets cover the file without gaps, so a range built from them splices exactly. "a\r\nb"
  // gives [0, 3) with text "a\r" and [3, 4) with "b"; the \r is left for trim to drop.
  while (pos < file.size()) {
    auto nl = file.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? file.size() : nl + 1;
    std::size_t text_end = nl == std::string_view::npos ? file.size() : nl;
    lines.push_back({pos, end, file.substr(pos, text_end - pos)});
    pos = end;
  }
  return lines;
}

// [begin, end) byte range of the instance's block with its sub-tables, if present.
std::optional<std::pair<std::size_t, std::size_t>> block_range(std::string_view file, std::string_view instance,
                                                               BlockValues* values_out) {
  auto lines = split_lines(file);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (trim(lines[i].text) != "[[peer]]") continue;
    BlockValues values;
    std::size_t j = i + 1;
    // The entries up to the next header are read before the name is tested, since name may stand
    // anywhere in the block. Stopping at any header keeps sub-table keys, such as port under
    // [[peer.web_service]], out of the values.
    for (; j < lines.size() && !is_header(lines[j].text); ++j) read_entry(lines[j].text, values);
    if (values.text("name", "default") != instance) continue;
    while (j < lines.size() && trim(lines[j].text).starts_with("[[peer.")) {
      ++j;
      while (j < lines.size() && !is_header(lines[j].text)) ++j;
    }
    if (values_out != nullptr) *values_out = std::move(values);
    std::size_t end = j < lines.size() ? lines[j].begin : file.size();
    return std::make_pair(lines[i].begin, end);
  }
  return std::nullopt;
}

}  // namespace

std::string render_peer_block(const PeerBlock& b) {
  std::string out = "[[peer]]\n";
  // Skips empty values, so unset names leave no line, and a password that is present but empty
  // leaves none either.
  auto text = [&](const char* key, const std::string& value) {
    if (!value.empty()) out += std::string(key) + " = " + quote_toml(value) + "\n";
  };
  text("name", b.instance);
  text("mesh_id", b.mesh_id);
  text("display_name", b.display_name);
  if (!b.rendezvous_endpoints.empty()) {
    out += "rendezvous_endpoints = " + quoted_list(b.rendezvous_endpoints) + "\n";
  }
  if (b.password) text("password", *b.password);
  text("mesh_name", b.mesh_name);
  text("overlay_cidr", b.overlay_cidr);
  if (b.enable_tun) out += "enable_tun = true\n";
  out += "shell_access = " + quote_toml(b.shell_access) + "\n";
  out += "desktop_access = " + quote_toml(b.desktop_access) + "\n";
  out += "files_access = " + quote_toml(b.files_access) + "\n";
  out += "files_write_access = " + quote_toml(b.files_write_access) + "\n";
  out += "ports_access = " + quote_toml(b.ports_access) + "\n";
  if (b.mtu != 1400) out += "mtu = " + std::to_string(b.mtu) + "\n";
  return out;
}

std::optional<BlockValues> find_peer_block(std::string_view file, std::string_view instance) {
  BlockValues values;
  if (!block_range(file, instance, &values)) return std::nullopt;
  return values;
}

std::string replace_peer_block(std::string_view file, std::string_view instance, std::string_view lf_block) {
  std::string_view ending = line_ending_of(file);
  std::string block = with_line_ending(lf_block, ending);
  if (auto range = block_range(file, instance, nullptr)) {
    std::string out(file.substr(0, range->first));
    out += block;
    std::string_view rest = file.substr(range->second);
    // The old range reaches to the next header and so takes in the blank lines before it. One line
    // ending is put back to separate the new block from what follows, which relies on lf_block
    // ending in a line feed.
    if (!rest.empty()) out += ending;
    out += rest;
    return out;
  }
  std::string out(file);
  // `x = 1` without a final line feed first gets one, then a second for the blank line; an empty
  // file gets neither, so the block starts at byte 0.
  if (!out.empty() && out.back() != '\n') out += ending;
  if (!out.empty()) out += ending;
  out += block;
  return out;
}

Expected<void, std::string> store_peer_block(const std::string& config_path, const std::string& lock_path,
                                             const PeerBlock& block) {
  // The lock is on a file of its own, apart from the config file that gets rewritten. O_NOFOLLOW
  // makes the open fail if the lock path is a symlink.
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return fail("open " + lock_path + ": " + os_error_text(errno));
  while (::flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int error = errno;
      ::close(lock);
      return fail("lock " + lock_path + ": " + os_error_text(error));
    }
  }
  // TRY's early return leaves only this lambda, so the descriptor is closed, and the lock thereby
  // released, after a failed read too.
  auto result = [&]() -> Expected<void, std::string> {
    std::string target = write_target(config_path);
    auto current = TRY(read_small_file(target, 4 << 20));
    // A missing file counts as empty, so the first store writes a file holding just this block.
    std::string updated = replace_peer_block(current.value_or(""), block.instance, render_peer_block(block));
    return write_private_atomic(target, updated);
  }();
  ::close(lock);
  return result;
}

Expected<std::optional<BlockValues>, std::string> load_peer_block(const std::string& config_path,
                                                                  std::string_view instance) {
  auto current = TRY(read_small_file(write_target(config_path), 4 << 20));
  if (!current) return std::optional<BlockValues>();
  return find_peer_block(*current, instance);
}

}  // namespace corvanta::sim
