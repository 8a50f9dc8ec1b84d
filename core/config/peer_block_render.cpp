/*
 * Turns a settings record and its separately passed password into TOML text. Rendering walks the
 * fields in a fixed order and hands them to a writer, which appends one key line at a time to a
 * buffer that starts with the block header. Many values equal to their default are left out, but
 * the access levels are written even when off. The finished buffer is moved out at the end, so a
 * writer serves a single block.
 */
#include "core/config/peer_block_render.hpp"

#include <algorithm>

#include "core/base/secure_wipe.hpp"

namespace corvanta::config {
namespace {

// The block carries the rendezvous password: every buffer it outgrows or
// leaves behind is wiped before it is released.
class BlockWriter {
 public:
  void line(std::string_view key, std::string_view value) {
    // The 4 covers " = " and the newline: after the 9-byte header, key mtu with value 1280 needs 9
    // + 3 + 4 + 4 = 20 bytes. Reserving the full line first keeps the appends below from
    // reallocating, which would free the old buffer unwiped.
    size_t needed = out_.size() + key.size() + value.size() + 4;
    if (needed > out_.capacity()) {
      std::string bigger;
      bigger.reserve(std::max(needed, 2 * out_.capacity()));
      bigger.append(out_);
      // Wiped after the copy and before the swap, because bigger then takes over the old buffer
      // and frees it at the end of this scope.
      secure_wipe(out_);
      out_.swap(bigger);
    }
    out_.append(key).append(" = ").append(value).push_back('\n');
  }
  void text(std::string_view key, std::string_view value) {
    // An empty string leaves no key, so an empty rendezvous_dial_url renders the same as an unset
    // one.
    if (value.empty()) return;
    std::string quoted = quote_toml_string(value);
    line(key, quoted);
    secure_wipe(quoted);
  }
  void list(std::string_view key, const std::vector<std::string>& items) {
    if (items.empty()) return;
    std::string value = "[";
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) value += ", ";
      value += quote_toml_string(items[i]);
    }
    line(key, value + "]");
  }
  void flag(std::string_view key, bool value) {
    if (value) line(key, "true");
  }
  void word(std::string_view key, std::string_view value) { line(key, quote_toml_string(value)); }
  void number(std::string_view key, std::optional<uint64_t> value) {
    // Zero is still written; an unset value is what drops the line.
    if (value) line(key, std::to_string(*value));
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_ = "[[peer]]\n";
};

}  // namespace

std::string render_peer_block(const PeerSettings& s, std::string_view password) {
  BlockWriter w;
  w.text("name", s.instance);
  w.text("display_name", s.display_name);
  w.list("rendezvous_endpoints", s.rendezvous_endpoints);
  if (s.rendezvous_dial_url) w.text("rendezvous_dial_url", *s.rendezvous_dial_url);
  w.text("password", password);
  w.text("mesh_name", s.mesh_name);
  if (s.mesh_name_rev != 0) w.number("mesh_name_rev", s.mesh_name_rev);
  w.text("overlay_cidr", s.overlay_cidr);
  if (s.link_mode != LinkMode::Auto) w.word("link_mode", enum_word(kLinkModeWords, s.link_mode));
  w.list("relay_endpoints", s.relay_endpoints);
  w.flag("enable_tun", s.enable_tun);
  w.word("shell_access", enum_word(kAccessLevelWords, s.shell_access));
  w.text("shell_user", s.shell_user);
  w.flag("shell_allow_root", s.shell_allow_root);
  w.word("desktop_access", enum_word(kAccessLevelWords, s.desktop_access));
  w.text("export_root", s.export_root);
  w.word("files_access", enum_word(kAccessLevelWords, s.files_access));
  w.word("files_write_access", enum_word(kAccessLevelWords, s.files_write_access));
  w.flag("export_nfs", s.export_nfs);
  w.flag("nfs_strict_sync", s.nfs_strict_sync);
  w.list("expose_ports", s.expose_ports);
  w.word("ports_access", enum_word(kAccessLevelWords, s.ports_access));
  // Uses line because number takes unsigned values and would turn -2 into 18446744073709551614.
  if (s.tx_dup_small != 0) w.line("tx_dup_small", std::to_string(s.tx_dup_small));
  if (s.congestion) w.word("congestion", enum_word(kCongestionWords, *s.congestion));
  if (s.cipher) w.word("cipher", enum_word(kCipherWords, *s.cipher));
  // A stored 0 differs from the default, so it is written as mtu = 0.
  if (s.mtu != kDefaultMtu) w.line("mtu", std::to_string(s.mtu));
  w.number("quic_timeout_ms", s.quic_timeout_ms);
  if (s.udp_mode) w.word("udp_mode", enum_word(kUdpModeWords, *s.udp_mode));
  for (const AdvancedField& field : kAdvancedFields) w.number(field.toml_key, s.advanced.*field.member);
  return w.take();
}

}  // namespace corvanta::config
