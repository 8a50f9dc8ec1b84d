/*
 * Checks the role section's texts from the single rules up to the whole section. Most tests build
 * SharingLevels, turn them into a plan for one role with plan_peer_sharing, and compare the words
 * made from that plan, so they also pin which services the plan grants or denies. The last two
 * tests work on a RoleSectionState that they change step by step, so the order of their statements
 * matters.
 */
#include "src/app/texts/role_texts.hpp"

#include <gtest/gtest.h>

namespace corvanta::app::texts {
namespace {

// These are levels a service is shared at; the constants ending in Role below are what a device
// is. SharingLevels takes the former in the order shell, desktop, files, file writes, ports.
constexpr AccessLevel kOff = AccessLevel::Off;
constexpr AccessLevel kOwner = AccessLevel::Owner;
constexpr AccessLevel kAdmin = AccessLevel::Admin;
constexpr AccessLevel kMember = AccessLevel::Member;

const Role kMemberRole(Role::Kind::Member);
const Role kAdminRole(Role::Kind::Admin);
const Role kOwnerRole(Role::Kind::Owner);

TEST(RoleTexts, LevelsAdmitRoles) {
  // The columns of the table below. The last two, an unlisted word and no role, are admitted at no
  // level, not even Member.
  const std::optional<Role> roles[] = {kOwnerRole, kAdminRole, kMemberRole, Role::from_word("guest"), std::nullopt};
  const bool admits[4][5] = {
      {false, false, false, false, false},  // off
      {true, false, false, false, false},   // owner
      {true, true, false, false, false},    // admin
      {true, true, true, false, false},     // member
  };
  // The row number is cast to AccessLevel, so the table relies on the values Off 0, Owner 1, Admin
  // 2 and Member 3. Reordering the enum means reordering the rows.
  for (uint8_t level = 0; level < 4; ++level) {
    for (size_t role = 0; role < 5; ++role) {
      EXPECT_EQ(level_admits_role(static_cast<AccessLevel>(level), roles[role]), admits[level][role])
          << int(level) << " " << role;
    }
  }
}

TEST(RoleTexts, JoinNames) {
  EXPECT_EQ(join_names({}), "");
  EXPECT_EQ(join_names({"a"}), "a");
  // Two names take no comma, and longer lists have none before "and".
  EXPECT_EQ(join_names({"a", "b"}), "a and b");
  EXPECT_EQ(join_names({"a", "b", "c"}), "a, b and c");
  EXPECT_EQ(join_names({"a", "b", "c", "d"}), "a, b, c and d");
}

TEST(RoleTexts, MemberLaptopNotInline) {
  // shell member, desktop off, files admin, writes owner, ports off
  const SharingLevels levels{kMember, kOff, kAdmin, kOwner, kOff};
  const PeerSharingTexts texts = peer_sharing_texts(plan_peer_sharing(levels, kMemberRole, true), "Laptop", false);
  ASSERT_EQ(texts.can_use.size(), 1u);
  EXPECT_EQ(texts.can_use[0], (std::pair<std::string, std::optional<std::string>>{"Shell", std::nullopt}));
  // One entry, although file writes are closed to a member too: while Files itself is denied, File
  // changes is not listed separately. Desktop and ports are off and so in neither list.
  ASSERT_EQ(texts.not_shared.size(), 1u);
  // The last three values are the present level, the level that sharing would set, and the setting
  // number, 1 for Files.
  EXPECT_EQ(texts.not_shared[0], (NotSharedEntry{"Files", "Only admins can use it", "Share with members", kAdmin,
                                                 kMember, 1}));
  EXPECT_EQ(texts.nothing_text, std::nullopt);
  // Files stands at Admin, so making the laptop an admin would open it, and the hint gains its
  // second sentence.
  EXPECT_EQ(texts.hint, "To share it, set its level to Members in this mesh's Settings. Making Laptop an admin gives "
                        "it Files instead.");
  EXPECT_EQ(texts.can_use_heading, "Laptop can use");
  EXPECT_EQ(texts.not_shared_heading, "Not shared with Laptop");
  EXPECT_FALSE(texts.is_inline);
}

TEST(RoleTexts, AdminWithViewOnlyFiles) {
  const SharingLevels levels{kOff, kOff, kAdmin, kOwner, kOff};
  // An admin may read files but not write them, as writes stand at Owner. Files is therefore
  // granted as view only, and File changes becomes a denied entry of its own.
  const PeerSharingTexts texts = peer_sharing_texts(plan_peer_sharing(levels, kAdminRole, false), "Pad", true);
  ASSERT_EQ(texts.can_use.size(), 1u);
  EXPECT_EQ(texts.can_use[0], (std::pair<std::string, std::optional<std::string>>{"Files", "View only"}));
  ASSERT_EQ(texts.not_shared.size(), 1u);
  EXPECT_EQ(texts.not_shared[0], (NotSharedEntry{"File changes", "Only the mesh owner can use it",
                                                 "Share with admins", kOwner, kAdmin, 2}));
  // No sentence about promotion: the device is an admin already.
  EXPECT_EQ(texts.hint, "Sharing sets its level below to Admins. It's saved right away.");
}

TEST(RoleTexts, HintsAndNothingText) {
  // Everything admin-only, ports counted: nothing usable for a member.
  const SharingLevels admins{kAdmin, kAdmin, kAdmin, kAdmin, kAdmin};
  // Five levels stand at Admin but only four entries result, because File changes is covered by
  // the denied Files.
  PeerSharingTexts member = peer_sharing_texts(plan_peer_sharing(admins, kMemberRole, true), "Pad", true);
  EXPECT_TRUE(member.can_use.empty());
  std::vector<uint8_t> settings;
  // The setting numbers show two things at once: the order of the entries, and that each carries
  // its place among the settings, not its place in the list.
  for (const NotSharedEntry& e : member.not_shared) settings.push_back(e.setting);
  EXPECT_EQ(settings, (std::vector<uint8_t>{1, 0, 4, 3}));  // Files, Shell, Remote Desktop, Ports
  EXPECT_EQ(member.nothing_text, "Pad can't use anything on this computer yet");
  EXPECT_EQ(member.hint,
            "Sharing sets its level below to Members, so every device in the mesh can use it. It's saved right away. "
            "Making Pad an admin gives it Files, Shell, Remote Desktop and Ports instead.");
  // Ports left out when not counted; an owner-only level adds no suffix.
  const SharingLevels owners{kOwner, kOff, kOff, kOff, kOwner};
  // Ports stands at Owner as well but is not counted, which leaves Shell as the only entry.
  PeerSharingTexts owner_only = peer_sharing_texts(plan_peer_sharing(owners, kAdminRole, false), "Pad", false);
  ASSERT_EQ(owner_only.not_shared.size(), 1u);
  EXPECT_EQ(owner_only.hint, "To share it, set its level to Admins in this mesh's Settings.");
  // The same levels for a member: Shell at Owner would stay closed to an admin too, so the hint
  // does not suggest promotion.
  owner_only = peer_sharing_texts(plan_peer_sharing(owners, kMemberRole, false), "Pad", false);
  EXPECT_EQ(owner_only.hint, "To share it, set its level to Members in this mesh's Settings.");
  // All off: nothing in either list, no hint, no nothing-text.
  const PeerSharingTexts none = peer_sharing_texts(plan_peer_sharing(SharingLevels{}, kMemberRole, true), "Pad", true);
  // Default-constructed levels act as all off. An off service is not reported as denied, so there
  // is nothing to explain or to offer.
  EXPECT_TRUE(none.can_use.empty() && none.not_shared.empty());
  EXPECT_EQ(none.hint, std::nullopt);
  EXPECT_EQ(none.nothing_text, std::nullopt);
}

TEST(RoleTexts, AccessSummary) {
  // For an admin, Files at Admin is granted and writes at Owner are not, hence "(view only)".
  // Files comes before Shell because the plan orders them so, although shell is the first level
  // given.
  const SharingLevels levels{kMember, kOff, kAdmin, kOwner, kOff};
  EXPECT_EQ(peer_access_summary(plan_peer_sharing(levels, kAdminRole, false)),
            "On this computer it can use Files (view only) and Shell. As an admin it can also help manage the mesh, "
            "including its devices and rendezvous. Make only your own devices admins.");
  // Only the first sentence depends on the plan; the rest is the same for an empty one.
  EXPECT_EQ(peer_access_summary(plan_peer_sharing(SharingLevels{}, kAdminRole, false)),
            "Nothing on this computer is shared with it yet. As an admin it can also help manage the mesh, including "
            "its devices and rendezvous. Make only your own devices admins.");
}

TEST(RoleTexts, LookupLines) {
  // An owner or admin with no lookup running or failed gets no line at all.
  RoleSectionState state{.name = "Pad", .own_role = kOwnerRole};
  EXPECT_EQ(member_lookup_text(state), std::nullopt);
  state.own_role = kAdminRole;
  EXPECT_EQ(member_lookup_text(state), std::nullopt);
  const char* kOwnRoleLimit =
      "You can give a device at most your own role. Ask an admin or the owner to make it an admin.";
  // Member, an unlisted word and no own role give the same line, so an unknown own role is treated
  // like one that may not appoint admins.
  for (const std::optional<Role>& own : {std::optional<Role>(kMemberRole), std::optional<Role>(Role::from_word("x")),
                                         std::optional<Role>()}) {
    state.own_role = own;
    EXPECT_EQ(member_lookup_text(state), kOwnRoleLimit);
  }
  // The own role is still unset from the loop's last round, so this shows the failure winning over
  // the line about the own role.
  state.lookup_failed = true;
  EXPECT_EQ(member_lookup_text(state), "Couldn't identify Pad in the member list.");
  // lookup_failed stays true on purpose for this check: with both flags set, the running lookup is
  // what the user reads.
  state.looking_up = true;
  EXPECT_EQ(member_lookup_text(state), "Looking up Pad in the member list\u2026");
}

TEST(RoleTexts, RoleSection) {
  const SharingLevels levels{kMember, kOff, kMember, kMember, kMember};
  // Designated initializers must follow the order in which RoleSectionState declares its members;
  // moving a member there breaks these lines.
  RoleSectionState state{.name = "", .member_id = "p9", .note = "Couldn't change the role.", .role = kMemberRole,
                         .own_role = kOwnerRole};
  PeerRoleTexts texts = peer_role_texts(state, levels, false, true);
  EXPECT_EQ(texts.title, "Device's role");
  EXPECT_EQ(texts.note, "Couldn't change the role.");
  EXPECT_EQ(texts.role, kMemberRole);
  ASSERT_TRUE(texts.sharing);
  EXPECT_EQ(texts.sharing->can_use_heading, " can use");  // the raw, empty name
  EXPECT_TRUE(texts.sharing->is_inline);
  EXPECT_EQ(texts.promoted_title, std::nullopt);
  EXPECT_EQ(texts.status_label, std::nullopt);
  EXPECT_FALSE(texts.is_admin);
  // The starting point for the blocked cases below: an owner looking at a known member with an id,
  // and nothing in progress.
  EXPECT_TRUE(texts.can_change);

  state.name = "Pad";
  // The promotion texts follow this flag, while is_admin follows the role, so both are set.
  state.promoted = true;
  state.role = kAdminRole;
  texts = peer_role_texts(state, levels, false, false);
  EXPECT_EQ(texts.title, "Pad's role");
  EXPECT_EQ(texts.promoted_title, "Pad is now an admin");
  // The expected plan is made for an admin with ports not counted, as in the call above; different
  // arguments would list different services.
  EXPECT_EQ(texts.promoted_summary, peer_access_summary(plan_peer_sharing(levels, kAdminRole, false)));
  EXPECT_TRUE(texts.is_admin);

  struct Blocked {
    const char* name;
    RoleSectionState state;
    std::optional<std::string> status;
  };
  // Each case departs from the changeable state in one respect, except "both", which shows that
  // "Changing role" wins over the lookup. The last three block the change without a status label,
  // since nothing is in progress.
  const Blocked blocked[] = {
      {"changing", {.member_id = "p9", .role = kMemberRole, .own_role = kOwnerRole, .changing = true},
       "Changing role"},
      {"looking up", {.member_id = "p9", .role = kMemberRole, .own_role = kOwnerRole, .looking_up = true},
       "Looking up role"},
      {"both", {.member_id = "p9", .role = kMemberRole, .own_role = kOwnerRole, .looking_up = true, .changing = true},
       "Changing role"},
      {"no member id", {.role = kMemberRole, .own_role = kOwnerRole}, std::nullopt},
      {"no role", {.member_id = "p9", .own_role = kOwnerRole}, std::nullopt},
      {"own member", {.member_id = "p9", .role = kMemberRole, .own_role = kMemberRole}, std::nullopt},
  };
  for (const Blocked& b : blocked) {
    const PeerRoleTexts t = peer_role_texts(b.state, levels, false, false);
    // The case name is printed on failure, as the loop's line number alone would not tell which
    // case it was.
    EXPECT_FALSE(t.can_change) << b.name;
    EXPECT_EQ(t.status_label, b.status) << b.name;
  }
  // Another role word: no sharing texts.
  state.role = Role::from_word("guest");
  // The result is no sharing section at all, as opposed to one with empty lists.
  EXPECT_EQ(peer_role_texts(state, levels, false, false).sharing, std::nullopt);
}

}  // namespace
}  // namespace corvanta::app::texts
