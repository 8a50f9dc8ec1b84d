/*
 * Turns a peer's control entry into the texts and flags of one row, and shortens long strings
 * around a middle ellipsis. The full peer_row_texts overload gathers the role, link, service and
 * desktop results from the other functions; the short overload feeds it the entry's own name and
 * role. Separately, shorten_middle_to_fit searches for the longest result of shorten_middle that a
 * caller's test accepts. Both count UTF-8 characters through character_starts, so a cut never
 * splits one.
 */
#include "src/app/texts/peer_texts.hpp"

#include <algorithm>

#include "core/base/utf8.hpp"

namespace corvanta::app::texts {
namespace {

using PeerLink = control::LinkKind::Kind;

constexpr std::string_view kDesktopService = "desktop";

// The words a link shows, by `LinkKind::Kind` (direct, lan, relayed, none,
// needs upgrade, any other word).
std::string peer_link_text(const control::LinkKind& link) {
  // There is no default label, so a compiler can warn when a new kind lacks a case. None gives an
  // empty text, unlike Other, which gets a visible one.
  switch (link.kind) {
    case PeerLink::Direct: return "Direct";
    case PeerLink::Lan: return "LAN";
    case PeerLink::Relayed: return "Relayed";
    case PeerLink::None: return {};
    case PeerLink::NeedsUpgrade: return "Upgrade required";
    case PeerLink::Other: break;
  }
  return "Unknown link";
}

// None is included: an online peer without a link yet still lists its services. NeedsUpgrade and
// Other are the kinds that hide them.
bool link_carries_services(const control::LinkKind& link) {
  return link.kind == PeerLink::Direct || link.kind == PeerLink::Lan || link.kind == PeerLink::Relayed ||
         link.kind == PeerLink::None;
}

// The services the peer offers to some role, in the order the detail lists them.
std::vector<std::string> offered_services(const control::PeerEntryWire& peer) {
  std::vector<std::string> services;
  if (!peer.online || !peer.access || !link_carries_services(peer.link)) return services;
  // The order of this table is the order of the result, whatever order the access map has. Desktop
  // is left out because the row carries it in its own field.
  static constexpr std::pair<std::string_view, std::string_view> kOffered[] = {
      {"files", "Files"}, {"shell", "Shell"}, {"ports", "Ports"}};
  for (const auto& [key, name] : kOffered) {
    const auto level = peer.access->find(std::string(key));
    if (level == peer.access->end()) continue;
    // Only these exact words count as offered. This user's own role plays no part here.
    if (level->second == "owner" || level->second == "admin" || level->second == "member") {
      services.emplace_back(name);
    }
  }
  return services;
}

// Byte offsets of the character boundaries of `text` (the end included).
std::vector<size_t> character_starts(std::string_view text) {
  // The result always has one entry more than there are characters: "aé" gives 0, 1, 3 and an
  // empty text gives 0. Ill-formed bytes count as one character per reported run, and the loop
  // needs that run to be at least one byte long to advance.
  std::vector<size_t> starts;
  size_t at = 0;
  while (at < text.size()) {
    starts.push_back(at);
    size_t bad = 0;
    const size_t length = utf8::sequence_length(text.substr(at), bad);
    at += length != 0 ? length : bad;
  }
  starts.push_back(text.size());
  return starts;
}

}  // namespace

std::string role_text(const std::optional<Role>& role) {
  if (!role) return "Unknown role";
  switch (role->kind) {
    case Role::Kind::Owner: return "Owner";
    case Role::Kind::Admin: return "Admin";
    case Role::Kind::Member: return "Member";
    case Role::Kind::Other: break;
  }
  return "Unknown role";
}

PeerDesktopState peer_desktop_state(const control::PeerEntryWire& peer, uint8_t daemon_desktop,
                                    const std::optional<Role>& own_role) {
  // Off admits nobody, so an admitting level is also a known one that is not off.
  const bool admitted = desktop::service_access_allowed(peer, kDesktopService, own_role);
  PeerDesktopState state;
  // Link problems come before the admission and online checks, so their notice appears even for an
  // offline peer or one that admits nobody; `allowed` still tells whether this user would be
  // admitted.
  if (peer.link.kind == PeerLink::NeedsUpgrade) {
    state.notice = "Upgrade Corvanta on this peer";
    state.allowed = admitted;
    return state;
  }
  if (peer.link.kind == PeerLink::Other) {
    state.notice = "Link unavailable";
    state.allowed = admitted;
    return state;
  }
  if (!admitted || !peer.online) return state;  // not offered
  state.allowed = true;
  // 2 makes the desktop available and 1 asks for a restart. Any other value leaves it allowed but
  // neither available nor explained.
  if (daemon_desktop == 2) {
    state.available = true;
  } else if (daemon_desktop == 1) {
    state.notice = "Restart this mesh to update its daemon";
  }
  return state;
}

PeerRow peer_row_texts(const control::PeerEntryWire& peer, bool presence_unknown, uint8_t daemon_desktop,
                       const std::optional<Role>& own_role) {
  return peer_row_texts(peer, peer.display_name, peer.role, presence_unknown, daemon_desktop, own_role);
}

// The name and role given here replace those in `peer`, whose own display_name and role are not
// read. Everything else comes from the entry.
PeerRow peer_row_texts(const control::PeerEntryWire& peer, std::string_view display_name,
                       const std::optional<Role>& role, bool presence_unknown, uint8_t daemon_desktop,
                       const std::optional<Role>& own_role) {
  PeerRow row;
  row.peer_id = peer.peer_id;
  row.name = display_name.empty() ? std::string("Unknown device") : std::string(display_name);
  row.device_type = peer.device_type;
  row.role_text = role_text(role);
  row.overlay_ip = peer.overlay_ip.value_or(std::string());
  // Being online outranks presence_unknown, which only decides between "Unknown" and "Offline".
  row.presence_text = peer.online ? "Online" : presence_unknown ? "Unknown" : "Offline";
  if (peer.online) row.link_text = peer_link_text(peer.link);
  // A round trip of 0 still shows as "0 ms", since the test is for presence, not value; offline
  // peers get the dash even if an old figure is there.
  row.latency_text = peer.online && peer.rtt_ms ? std::to_string(*peer.rtt_ms) + " ms" : "\u2014";
  row.services = offered_services(peer);
  row.added_by = peer.added_by.value_or(std::string());
  row.desktop = peer_desktop_state(peer, daemon_desktop, own_role);
  row.online = peer.online;
  return row;
}

std::string shorten_middle(std::string_view text, size_t head, size_t tail) {
  const std::vector<size_t> starts = character_starts(text);
  const size_t count = starts.size() - 1;
  // The + 1 is the ellipsis: with head 4 and tail 4, nine characters stay whole because a cut
  // would be just as long, while ten become 4 + 1 + 4.
  if (count <= head + tail + 1) return std::string(text);
  std::string out(text.substr(0, starts[head]));
  out += "\u2026";
  out += text.substr(starts[count - tail]);
  return out;
}

std::string shorten_middle_to_fit(std::string_view text, size_t head, size_t tail,
                                  const std::function<bool(std::string_view)>& fits) {
  std::string shown = shorten_middle(text, head, tail);
  // A zero head + tail has to stop here, as `cut` divides by it.
  if (fits(shown) || head + tail == 0) return shown;
  const size_t count = character_starts(text).size() - 1;
  // `cut` keeps at least 2 characters, and with the ellipsis that shortens only a text of 4 or
  // more.
  if (count < 4) return shown;
  // `kept` characters around one ellipsis, the longest such text that fits.
  const auto cut = [&](size_t kept) {
    // Shares `kept` in the ratio head to tail, rounded to nearest: head 2, tail 1, kept 4 gives 19
    // / 6 = 3 in front and 1 behind. The clamp leaves a character on both sides and needs kept to
    // be at least 2.
    const size_t lead = std::clamp<size_t>((2 * kept * head + head + tail) / (2 * (head + tail)), 1, kept - 1);
    return shorten_middle(text, lead, kept - lead);
  };
  size_t low = 2;
  size_t high = std::min(head + tail, count - 2);
  std::string best = cut(low);
  // Even the shortest cut can be too wide; it is returned anyway, so callers can't assume the
  // result fits.
  if (!fits(best)) return best;
  while (low < high) {
    // Rounding up makes `low = mid` always progress; rounded down, 2 and 3 would repeat forever.
    // `best` stays the cut for `low`. From 2 to 8 with 5 the longest fit, it tries 5, 7 and 6.
    // This relies on longer cuts not fitting once a shorter one fails.
    const size_t mid = (low + high + 1) / 2;
    std::string tried = cut(mid);
    if (fits(tried)) {
      low = mid;
      best = std::move(tried);
    } else {
      high = mid - 1;
    }
  }
  return best;
}

}  // namespace corvanta::app::texts
