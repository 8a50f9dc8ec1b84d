/*
 * Keeps the mapping from settings group to record fields in a single switch, which comparing and
 * copying share. The switch ties the group's fields of both records into tuples of references and
 * hands the pair to a callback, which compares them or assigns one to the other. A field missing
 * from the switch is neither compared nor copied.
 */
#include "core/config/settings_group_fields.hpp"

#include <tuple>

namespace corvanta::config {
namespace {

// Calls f with the fields of one group of `a` and of `b`, as tuples of references.
template <typename A, typename B, typename F>
auto with_group_fields(ConfigKeyGroup group, A& a, B& b, F&& f) {
  auto both = [&](auto field) { return f(field(a), field(b)); };
// The same lambda is applied to both records, so the fields pair up in the same order, and a const
// record yields const references.
#define FIELDS(...) both([](auto& s) { return std::tie(__VA_ARGS__); })
  switch (group) {
    case ConfigKeyGroup::DisplayName: return FIELDS(s.display_name);
    case ConfigKeyGroup::Rendezvous: return FIELDS(s.rendezvous_endpoints, s.rendezvous_dial_url);
    case ConfigKeyGroup::MeshName: return FIELDS(s.mesh_name);
    case ConfigKeyGroup::OverlayCidr: return FIELDS(s.overlay_cidr);
    case ConfigKeyGroup::LinkMode: return FIELDS(s.link_mode);
    case ConfigKeyGroup::Relays: return FIELDS(s.relay_endpoints);
    case ConfigKeyGroup::Tun: return FIELDS(s.enable_tun);
    case ConfigKeyGroup::Mtu: return FIELDS(s.mtu);
    case ConfigKeyGroup::Shell: return FIELDS(s.shell_access, s.shell_user, s.shell_allow_root);
    case ConfigKeyGroup::DesktopAccess: return FIELDS(s.desktop_access);
    case ConfigKeyGroup::Files:
      return FIELDS(s.export_root, s.export_nfs, s.files_access, s.files_write_access, s.nfs_strict_sync);
    case ConfigKeyGroup::Exposure: return FIELDS(s.expose_ports, s.ports_access);
    case ConfigKeyGroup::TxDupSmall: return FIELDS(s.tx_dup_small);
    case ConfigKeyGroup::Congestion: return FIELDS(s.congestion);
    case ConfigKeyGroup::Cipher: return FIELDS(s.cipher);
    case ConfigKeyGroup::QuicTimeout: return FIELDS(s.quic_timeout_ms);
    case ConfigKeyGroup::UdpMode: return FIELDS(s.udp_mode);
    case ConfigKeyGroup::Advanced: return FIELDS(s.advanced);
    case ConfigKeyGroup::Password: break;  // not a field of the record
  }
#undef FIELDS
  // Empty tuples compare equal and copy nothing, which suits a group without fields.
  return both([](auto&) { return std::tuple<>(); });
}

}  // namespace

bool group_equal(ConfigKeyGroup group, const PeerSettings& a, const PeerSettings& b) {
  return with_group_fields(group, a, b, [](auto x, auto y) { return x == y; });
}

void take_group(ConfigKeyGroup group, PeerSettings& into, const PeerSettings& from) {
  with_group_fields(group, into, from, [](auto x, auto y) {
    // The tuples are passed by value but hold references, so the assignment writes into the fields
    // of `into`.
    x = y;
    // One return type is deduced across every case of the switch, so the callback returns a value
    // of the same type for each tuple, though nobody uses it here.
    return true;
  });
}

}  // namespace corvanta::config
