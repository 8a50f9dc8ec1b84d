#include "desktop/core/host_access.hpp"

#include <gtest/gtest.h>

namespace corvanta::desktop {
namespace {

using L = AccessLevel;
using S = ServiceCode;
using Link = LinkKind::Kind;

PeerEntryWire peer(std::string id, std::optional<control::TextMap> access, bool online = true,
                   std::string_view link = "direct") {
  PeerEntryWire row;
  row.peer_id = std::move(id);
  row.access = std::move(access);
  row.online = online;
  row.link = LinkKind::from_word(link);
  return row;
}

MemberRole role(std::string_view word) { return MemberRole::from_word(word); }

TEST(ServiceAccess, LevelWordsAreExact) {
  const struct {
    std::optional<control::TextMap> access;
    std::optional<L> level;
  } cases[] = {
      {control::TextMap{{"desktop", "admin"}}, L::Admin},
      {control::TextMap{{"desktop", "off"}}, L::Off},
      {control::TextMap{{"desktop", "Member"}}, std::nullopt},
      {control::TextMap{{"shell", "member"}}, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(service_access_level(peer("p", c.access), "desktop"), c.level);
}

TEST(ServiceAccess, AllowedNeedsALevelThatAdmitsAKnownRole) {
  auto admin_level = peer("p", control::TextMap{{"desktop", "admin"}, {"shell", "off"}, {"files", "Member"}});
  EXPECT_TRUE(service_access_allowed(admin_level, "desktop", role("owner")));
  EXPECT_TRUE(service_access_allowed(admin_level, "desktop", role("admin")));
  EXPECT_FALSE(service_access_allowed(admin_level, "desktop", role("member")));
  EXPECT_FALSE(service_access_allowed(admin_level, "desktop", role("guest")));
  EXPECT_FALSE(service_access_allowed(admin_level, "desktop", std::nullopt));
  EXPECT_FALSE(service_access_allowed(admin_level, "shell", role("owner")));
  EXPECT_FALSE(service_access_allowed(admin_level, "files", role("owner")));
}

TEST(ServiceAccess, ListsInPageOrder) {
  using Granted = std::vector<std::pair<bool, S>>;
  using Denied = std::vector<std::pair<L, S>>;
  const struct {
    SharingLevels levels;  // shell, desktop, files, writes, ports
    std::string_view role;
    bool ports;
    Granted granted;
    Denied denied;
  } cases[] = {
      // Files for members, changes only for admins: view only, changes denied at admin.
      {{L::Off, L::Off, L::Member, L::Admin, L::Off}, "member", false, {{true, S::Files}}, {{L::Admin, S::FileChanges}}},
      {{L::Off, L::Off, L::Member, L::Member, L::Off}, "member", false, {{false, S::Files}}, {}},
      // Files off hides file changes too.
      {{L::Off, L::Off, L::Off, L::Member, L::Off}, "member", false, {}, {}},
      {{L::Member, L::Member, L::Member, L::Member, L::Member}, "guest", true, {},
       {{L::Member, S::Files}, {L::Member, S::Shell}, {L::Member, S::RemoteDesktop}, {L::Member, S::Ports}}},
      {{L::Owner, L::Admin, L::Owner, L::Owner, L::Member}, "admin", false, {{false, S::RemoteDesktop}},
       {{L::Owner, S::Files}, {L::Owner, S::Shell}}},
      {{L::Owner, L::Admin, L::Off, L::Off, L::Member}, "admin", true, {{false, S::RemoteDesktop}, {false, S::Ports}},
       {{L::Owner, S::Shell}}},
  };
  for (const auto& c : cases) {
    auto lists = service_access_lists(c.levels, role(c.role), c.ports);
    EXPECT_EQ(lists.granted, c.granted) << c.role;
    EXPECT_EQ(lists.denied, c.denied) << c.role;
    EXPECT_EQ(lists.role, role(c.role));
  }
}

TEST(ServiceAccess, WritesNeverWiderThanFiles) {
  EXPECT_EQ(effective_sharing_levels({L::Owner, L::Member, L::Admin, L::Member, L::Off}),
            (SharingLevels{L::Owner, L::Member, L::Admin, L::Admin, L::Off}));
  EXPECT_EQ(effective_sharing_levels({L::Off, L::Off, L::Off, L::Member, L::Off})[3], L::Off);
}

struct Mesh {
  control::MeshTargetCopy copy;
  Mesh(std::vector<PeerEntryWire> rows, bool peers_reported = true, std::string_view own_role = "member",
       uint8_t desktop_support = 1) {
    control::MeshTarget target;
    for (auto& row : rows) target.peers.edit().push_back({row, std::nullopt});
    target.status = control::MeshTargetStatus{role(own_role), desktop_support, peers_reported};
    copy.target = std::move(target);
    copy.mesh_state = control::kMeshStateRunning;
  }
  HostStatus status(std::string_view host, bool applied = true) const {
    return viewer_host_status(&copy, host, applied, true, false, false);
  }
};

const control::TextMap kDesktopForMembers{{"desktop", "member"}};

TEST(ViewerHostStatus, ReadyMeshGivesTheRowsLinkAndPermission) {
  Mesh mesh({peer("a", kDesktopForMembers), peer("b", control::TextMap{{"desktop", "admin"}}, true, "relayed")});
  HostStatus a = mesh.status("a");
  EXPECT_EQ(a.link, LinkKind(Link::Direct));
  EXPECT_TRUE(a.online);
  EXPECT_TRUE(a.allowed);
  EXPECT_TRUE(a.attached);
  EXPECT_EQ(a.daemon_support, 2);
  EXPECT_EQ(a.state, 3);
  HostStatus b = mesh.status("b");
  EXPECT_EQ(b.link, LinkKind(Link::Relayed));
  EXPECT_FALSE(b.allowed) << "a member may not use an admin-level desktop";
}

TEST(ViewerHostStatus, NotReadyKnowsNoLink) {
  Mesh mesh({peer("a", kDesktopForMembers)});
  HostStatus unapplied = mesh.status("a", false);
  EXPECT_FALSE(unapplied.link);
  EXPECT_FALSE(unapplied.online);
  EXPECT_EQ(unapplied.daemon_support, 0);

  mesh.copy.mesh_state = 4;
  HostStatus stopped = viewer_host_status(&mesh.copy, "a", true, true, true, true);
  EXPECT_FALSE(stopped.link);
  EXPECT_EQ(stopped.state, kHostEntryClosed);
  EXPECT_TRUE(stopped.suspended);

  HostStatus none = viewer_host_status(nullptr, "a", true, false, false, false);
  EXPECT_EQ(none.state, 0);
  EXPECT_FALSE(none.link);
}

TEST(ViewerHostStatus, MissingOrOfflinePeerDependsOnTheWholeList) {
  Mesh partial({peer("off", kDesktopForMembers, false)}, false);
  EXPECT_FALSE(partial.status("gone").link);
  EXPECT_FALSE(partial.status("off").link);

  Mesh whole({peer("off", kDesktopForMembers, false)}, true);
  HostStatus gone = whole.status("gone");
  EXPECT_EQ(gone.link, LinkKind(Link::None));
  EXPECT_FALSE(gone.online);
  EXPECT_FALSE(gone.allowed);
  HostStatus off = whole.status("off");
  EXPECT_EQ(off.link, LinkKind(Link::Direct));
  EXPECT_FALSE(off.online);
  EXPECT_TRUE(off.allowed);
}

TEST(ViewerHostStatus, UnusableLinksAndUnknownRolesAreNeverAllowed) {
  Mesh mesh({peer("up", kDesktopForMembers, true, "needs_upgrade"), peer("odd", kDesktopForMembers, true, "quantum"),
             peer("none", kDesktopForMembers, true, "none")});
  EXPECT_FALSE(mesh.status("up").allowed);
  EXPECT_FALSE(mesh.status("odd").allowed);
  EXPECT_EQ(mesh.status("odd").link->word(), "quantum");
  EXPECT_TRUE(mesh.status("none").allowed);
  Mesh guest({peer("a", kDesktopForMembers)}, true, "guest");
  EXPECT_FALSE(guest.status("a").allowed);
  Mesh unsupported({peer("a", kDesktopForMembers)}, true, "member", 0);
  EXPECT_EQ(unsupported.status("a").daemon_support, 1);
}

TEST(GesturePermitted, NeedsInputFlagsAndBothSidesCapabilities) {
  daemon_record::StreamDescription stream;
  stream.flags = 0x18;
  stream.input_capabilities = InputCapabilities{};
  stream.input_capabilities->bits = {true, true, true, true};
  constexpr uint32_t kZoom = 1u << 16, kOthers = 1u << 24;
  EXPECT_TRUE(gesture_permitted(kZoom, stream, 0));
  EXPECT_FALSE(gesture_permitted(kOthers, stream, 0));
  EXPECT_TRUE(gesture_permitted(kOthers, stream, 1));
  EXPECT_TRUE(gesture_permitted(kOthers, stream, 2));
  EXPECT_FALSE(gesture_permitted(kZoom | 1u << 25, stream, 2)) << "only bit 0 of byte 3 counts";

  stream.input_capabilities->bits = {true, true, true, false};
  EXPECT_TRUE(gesture_permitted(kOthers, stream, 1));
  EXPECT_FALSE(gesture_permitted(kOthers, stream, 2));

  auto no_input = stream;
  no_input.input_capabilities->bits[0] = false;
  auto no_caps = stream;
  no_caps.input_capabilities.reset();
  auto flag_clear = stream;
  flag_clear.flags = 0x10;
  for (const auto& s : {no_input, no_caps, flag_clear}) {
    for (uint8_t cls : {0, 1, 2}) EXPECT_FALSE(gesture_permitted(kZoom | kOthers, s, cls));
  }
}

TEST(GesturePermitted, EachGestureKindHasItsClassAndTheOthersNone) {
  const std::optional<uint8_t> expected[] = {std::nullopt, 0, std::nullopt, 1, std::nullopt, 0, 1, 2, std::nullopt};
  for (uint8_t kind = 0; kind < std::size(expected); ++kind) {
    EXPECT_EQ(gesture_kind::check_class(kind), expected[kind]) << int(kind);
  }
  EXPECT_EQ(gesture_kind::check_class(255), std::nullopt);
}

}  // namespace
}  // namespace corvanta::desktop
