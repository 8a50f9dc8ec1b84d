/*
 * Pins down how the window's projection follows from one model snapshot, one workflow state and a
 * time passed in. Every case starts from the same two-mesh snapshot, changes the few fields it is
 * about, builds, and compares rows, details or texts. Two cases call settle_state first, because
 * that call is what writes into the state; the build takes the state as const. The daemon's peers
 * are entered as Tab, then Pad, but the online Pad is built first, so index 1 of the input is
 * index 0 of the rows.
 */
#include "src/app/workflow/projection_build.hpp"

#include <gtest/gtest.h>

#include "core/control/status_texts.hpp"
#include "src/app/texts/hosting_test_values.hpp"
#include "src/app/workflow/settings_summaries.hpp"

namespace corvanta::app::workflow {
namespace {

using namespace std::chrono_literals;
using texts::PeerDesktopState;
using texts::PeerRoleTexts;

// Ids unlike the display names "Pad" and "Tab", so a row that mixed up id and name would fail its
// comparison.
constexpr const char* kBuildPad = "padpadpadpadpadpadpadpadpadpadpadpadpadpadpadpadpadp";
constexpr const char* kBuildTab = "tabtabtabtabtabtabtabtabtabtabtabtabtabtabtabtabtabt";

// Link, access and device type keep their defaults. The expected rows rely on that, and a case
// that needs one of them sets it on the peer afterwards.
control::PeerEntryWire build_test_peer(const char* id, const char* name, bool online) {
  control::PeerEntryWire entry;
  entry.peer_id = id;
  entry.display_name = name;
  entry.online = online;
  return entry;
}

// Two meshes: one running under a daemon this application started, with two
// peers and this device an admin; one stopping, without a member list or a
// daemon link, whose pending operation carries its own token.
ModelSnapshot build_test_snapshot() {
  ModelSnapshot snapshot;
  MeshSnapshot home;
  home.id = "home";
  home.draft.mesh_name = "Home";
  home.draft.display_name = "desk";
  // The one sharing level set in this draft; the joined device's expected levels have Member in a
  // single place because of it.
  home.draft.files_access = AccessLevel::Member;
  control::StatusReply status;
  status.mesh_id = "m1";
  status.role = OwnRole(OwnRole::Kind::Admin);
  status.connected = true;
  status.overlay_ip = "10.77.0.2";
  status.link_mode = "direct";
  status.uptime_ms = 65'000;
  // Tab goes in first although it is offline, so the expected order of Pad before Tab shows that
  // the build sorts the rows. Cases that edit peers by index count on this order: 0 is Tab, 1 is
  // Pad.
  home.run_state.state = MeshRunState::Running{status, {build_test_peer(kBuildTab, "Tab", false), build_test_peer(kBuildPad, "Pad", true)}};
  // Taken after the draft is filled in, so it matches the draft and no restart is pending. The
  // other mesh has no fingerprint and is expected to have one pending.
  home.launched_fingerprint = settings_fingerprint(home.draft, "");
  home.password_cache_state = PasswordCacheState::Found;
  // With no pending operation, the serial and the generation below form the mesh's token, here {4,
  // 2}.
  home.serial = 4;
  home.operation_generation = 2;
  home.membership_saved = true;
  home.has_daemon_link = true;
  home.owned_daemon = true;
  snapshot.meshes.push_back(home);

  // The draft stays unnamed, which makes the row fall back on other words: "work" as its name, "My
  // Mesh" as its display name.
  MeshSnapshot work;
  work.id = "work";
  work.progress = "Stopping…";
  work.no_member_list = true;
  work.password_cache_state = PasswordCacheState::Locked;
  // Expected back in the settings edit state as the outcome Saved with cache_failed set.
  work.settings_status.state = SettingsStatus::Saved{true, PasswordCacheStatus::Stored};
  snapshot.meshes.push_back(work);

  snapshot.selected_mesh_id = "home";
  snapshot.invite_requires_approval = true;
  // This token takes the place of one made from serial and generation, which were left unset for
  // this mesh.
  snapshot.pending_operations = {{"work", OperationToken{9, 9}}};
  return snapshot;
}

// Fields get values that differ from one another and mostly from a fresh state, so a field the
// build forgot to copy, or copied from its neighbour, shows up in the comparison.
WorkflowState build_test_state(Clock::Instant now) {
  WorkflowState state;
  state.lifecycle = Lifecycle::Ready;
  state.window_visible = false;
  state.guarded_recovery = true;
  state.notice = "a notice";
  state.action_counter = 3;
  state.transfer_notice = "moved";
  state.preference_notice = "not saved";
  state.replacement_offer = ReplacementOffer{"work", OperationId{1}, true};
  state.enrollment_phase = phase::Saved{"home", false};
  state.recovery_states = {{"home", RecoveryRead(uint8_t{3})}};
  state.attempted_recoveries = {{"work", AttemptedRecovery{true, 2, OperationId{2}}}};
  state.abandon_confirmations = {{"work", OperationId{3}}};
  // Both keys are meshes of the snapshot, so neither draft is dropped for belonging to a mesh that
  // is gone.
  state.drafts = {{"home", kBuildPad}, {"work", "nobody"}};
  state.uninstall = UninstallStep{kUninstallBeginStep};
  state.form_reset_stamp = 5;
  state.hosting = {{"home", HostingEntry{.generation = 2}}};
  InviteSlot invite;
  invite.mesh_id = "home";
  invite.first_device = 1;
  invite.view.phase.kind = InvitePhase::Kind::LinkShown;
  invite.view.link = "corvanta://invite";
  // Differs on purpose from the 120 seconds of ttl_secs: the expected countdown of 90 can come
  // from the expiry time alone.
  invite.view.expires_at = now + 90s;
  invite.view.ttl_secs = 120;
  invite.readiness = {ServiceReadiness::Kind::Ready, {}};
  // The invite has its own sharing choices, apart from the mesh's draft: the first level is Member
  // here, while the mesh's draft sets the files level. The wizard must show each in its own place.
  invite.draft = SharingChoices{.levels = {AccessLevel::Member}, .export_path = "/srv"};
  invite.peer_query = PeerQueryState{.label = "Pad", .answer = MemberLookup{kBuildPad, OwnRole(OwnRole::Kind::Member)}};
  state.invite = invite;
  return state;
}

TEST(ProjectionBuildTest, BuildsFromOneSnapshotAndTheStateAlone) {
  // A fixed instant rather than the real clock, so the countdown has an exact value and a second
  // build can equal the first.
  const Clock::Instant now{std::chrono::seconds(1000)};
  const ModelSnapshot snapshot = build_test_snapshot();
  const WorkflowState state = build_test_state(now);
  const MeshSnapshot& home = snapshot.meshes[0];
  const MeshSnapshot& work = snapshot.meshes[1];

  // One build feeds all the comparisons below; the expected values are put together from the
  // inputs, not read from the result.
  const WorkflowProjection built = build_projection(snapshot, state, now);

  // Online first; no member list, so no role; no link word: "none".
  PeerRow pad;
  pad.peer_id = kBuildPad;
  pad.name = "Pad";
  pad.role_text = "Unknown role";
  pad.presence_text = "Online";
  pad.latency_text = "\u2014";
  pad.online = true;
  // Tab differs from Pad in id, name and presence alone; role and latency texts are the same
  // because neither peer has a member entry or a link.
  PeerRow tab = pad;
  tab.peer_id = kBuildTab;
  tab.name = "Tab";
  tab.presence_text = "Offline";
  tab.online = false;
  MeshRow home_row{"home", "Home", {pad, tab}, kBuildPad};
  home_row.detail_text = mesh_detail_text(home.run_state);
  home_row.role_text = "Admin";
  home_row.address_text = "10.77.0.2";
  // Worded by the control library's own formatter, so this checks that the status reaches the row,
  // not how an uptime reads.
  home_row.uptime_text = control::format_uptime(*home.run_state.status());
  home_row.status_extra = "direct";
  home_row.device_name = "desk";
  home_row.status = MeshRowStatus::Plain;
  home_row.display_name = "Home";
  home_row.status_text = "Connected";
  home_row.healthy = true;
  MeshRow work_row{"work", "work", {}, std::nullopt};
  work_row.detail_text = mesh_detail_text(work.run_state);
  // This mesh is not running, so it has no role, address, uptime or device name to show, and those
  // texts keep their defaults.
  work_row.status = MeshRowStatus::NoPeers;
  work_row.display_name = "My Mesh";  // never its instance id
  work_row.status_text = "Stopping…";
  work_row.stopping = true;  // its operation is a Stop: the page says only that
  // Approval is on in the snapshot; launch at login is never known here.
  home_row.settings = texts::settings_summary(home.draft, texts::ToggleState::On, texts::ToggleState::Unavailable);
  work_row.settings = texts::settings_summary(work.draft, texts::ToggleState::On, texts::ToggleState::Unavailable);
  EXPECT_EQ(built.meshes, (std::vector<MeshRow>{home_row, work_row}));

  MeshDetail home_detail{};
  // The two optional fields stay empty because home has no progress text and nothing else to
  // report; compare the other mesh's record, which carries "Stopping…".
  home_detail.record = MeshRecord{home.draft, "home", home.run_state, std::nullopt, false, std::nullopt, false};
  home_detail.membership = MembershipState{OwnRole(OwnRole::Kind::Admin), OperationToken{4, 2}, false, false};
  home_detail.recovery = RecoveryRead(uint8_t{3});
  // The same token appears in the membership, the details and the settings edit, so an action
  // started from any of the three names the same operation.
  home_detail.operation_id = OperationToken{4, 2};
  home_detail.membership_saved = true;
  MeshDetail work_detail{};
  work_detail.record = MeshRecord{work.draft, "work", work.run_state, "Stopping…", false, std::nullopt, true};
  work_detail.membership = MembershipState{std::nullopt, OperationToken{9, 9}, true, false};
  work_detail.operation_id = OperationToken{9, 9};
  work_detail.restart_pending = true;  // never launched
  work_detail.operation_running = true;
  work_detail.record_flag = true;
  EXPECT_EQ(built.mesh_details, (ByInstance<MeshDetail>{{"home", home_detail}, {"work", work_detail}}));

  SettingsEditState home_edit;
  home_edit.draft = home.draft;
  home_edit.token = OperationToken{4, 2};
  // The edit state holds the cache state as a plain number, hence the cast from the enumeration.
  home_edit.password_cache_state = static_cast<uint8_t>(PasswordCacheState::Found);
  SettingsEditState work_edit;
  // No draft or service flag is set here: the mesh's draft equals a default one, and without a
  // daemon link nothing outside manages it.
  work_edit.outcome = SettingsOutcome::Saved;
  work_edit.cache_failed = true;
  work_edit.status_text = "Stopping…";
  work_edit.token = OperationToken{9, 9};
  work_edit.busy = true;
  work_edit.legacy = true;
  work_edit.password_cache_state = static_cast<uint8_t>(PasswordCacheState::Locked);
  EXPECT_EQ(built.settings_edits, (ByInstance<SettingsEditState>{{"home", home_edit}, {"work", work_edit}}));

  // The base of the wizard comes from the function that makes it, with the role and the sharing
  // step added by hand below. What is tested is that the build passes the right mesh, view and
  // time, and attaches both parts.
  InviteWizardState wizard = build_invite_wizard_state("home", "Home", true, {ServiceReadiness::Kind::Ready, {}},
                                                       state.invite->view, "Your device", now);
  // From the expiry: now + 90s less now. It guards the expected value itself, since both sides of
  // the later comparison use the same function.
  EXPECT_EQ(wizard.seconds_left, 90u);
  JoinedRoleView role{"Pad", kBuildPad, OwnRole(OwnRole::Kind::Member)};
  // Here the levels are the mesh's own; the sharing step further down replaces them with those
  // chosen in the invite.
  role.levels = mesh_sharing_levels(home.draft);
  const texts::RoleSectionState pad_section{
      .name = "Pad", .member_id = kBuildPad, .role = OwnRole(OwnRole::Kind::Member)};
  // The five levels are the mesh's, Member standing third for files. The last argument is false
  // here and true for the sharing step, whose texts are laid out inline.
  role.texts = texts::peer_role_texts(pad_section, {AccessLevel::Off, AccessLevel::Off, AccessLevel::Member,
                                                    AccessLevel::Off, AccessLevel::Off}, false, false);
  wizard.role = role;
  SharingStepView sharing{"Home", "Your device", role, {AccessLevel::Member}, "/srv"};
  sharing.role.levels = {AccessLevel::Member};
  sharing.role.texts = texts::peer_role_texts(pad_section, {AccessLevel::Member}, false, true);
  // An assertion, not an expectation, because the next line dereferences the optional.
  ASSERT_TRUE(sharing.role.texts.sharing);
  EXPECT_EQ(sharing.role.texts.sharing->can_use.at(0).first, "Shell");
  wizard.sharing = sharing;
  EXPECT_EQ(built.invite_wizard, wizard);

  EXPECT_EQ(built.selected_mesh, "home");
  EXPECT_EQ(built.page, 0);
  EXPECT_TRUE(built.require_approval);
  // True through the one mesh whose daemon this application started; the case with owned_daemon
  // cleared expects false.
  EXPECT_TRUE(built.owned_daemon_running);
  EXPECT_EQ(built.hosting_entries, state.hosting);
  EXPECT_EQ(built.drafts, state.drafts);  // both meshes are listed
  EXPECT_EQ(built.notice, "a notice");
  EXPECT_EQ(built.action_counter, 3u);
  EXPECT_EQ(built.transfer_notice, "moved");
  EXPECT_EQ(built.preference_notice, "not saved");
  EXPECT_EQ(built.replacement_offer, state.replacement_offer);
  EXPECT_EQ(built.enrollment_phase, state.enrollment_phase);
  EXPECT_FALSE(built.recovery_running);
  EXPECT_EQ(built.recovery_states, state.recovery_states);
  EXPECT_EQ(built.attempted_recoveries, state.attempted_recoveries);
  EXPECT_EQ(built.abandon_confirmations, state.abandon_confirmations);
  EXPECT_EQ(built.uninstall, state.uninstall);
  EXPECT_EQ(built.form_reset_stamp, 5u);
  EXPECT_FALSE(built.window_visible);
  EXPECT_TRUE(built.guarded_recovery);
  EXPECT_EQ(built.lifecycle, Lifecycle::Ready);
  EXPECT_FALSE(built.startup_failure);
  EXPECT_EQ(built.sequence, 0u);  // numbered when published

  // The same inputs build the same projection.
  EXPECT_EQ(build_projection(snapshot, state, now), built);
}

// Once its daemon stops, a mesh still shows this device's role and its
// peers' kinds of device as the daemon last told them; a new enrollment or
// the mesh's removal forgets them.
TEST(ProjectionBuildTest, AStoppedMeshKeepsItsLastKnownRoleAndDeviceKinds) {
  ModelSnapshot running = build_test_snapshot();
  // Index 1 is Pad. Tab keeps an empty device type, so the loop below also catches a kind
  // remembered for the wrong peer.
  std::get<MeshRunState::Running>(running.meshes[0].run_state.state).peers.edit()[1].device_type = "iphone";
  MemberList members;
  // A stopped mesh has no daemon peers, so its rows can come from the member list alone; without
  // these two members there would be no row to show a device kind in.
  for (const char* id : {kBuildPad, kBuildTab}) members.members.edit().emplace_back().peer_id = id;
  running.meshes[0].members = members;
  // Copied after the members are set, so the two snapshots differ in the run state alone.
  ModelSnapshot stopped = running;
  stopped.meshes[0].run_state.state = MeshRunState::Stopped{};

  WorkflowState state;
  // Here the state learns the role and device kinds. It returns true for the change, and the
  // second call with the same snapshot returns false, which is what keeps an idle workflow from
  // publishing again.
  EXPECT_TRUE(settle_state(state, running, false));
  EXPECT_FALSE(settle_state(state, running, false)) << "nothing new";
  // Settling to the stopped snapshot must not wipe the memory, though its run state no longer has
  // a status to take the role from.
  settle_state(state, stopped, false);
  const MeshRow row = build_projection(stopped, state, Clock::Instant{}).meshes[0];
  EXPECT_EQ(row.role_text, "Admin");
  ASSERT_EQ(row.peers.size(), 2u);
  for (const PeerRow& peer : row.peers) {
    EXPECT_EQ(peer.device_type, peer.peer_id == kBuildPad ? "iphone" : "") << peer.name;
  }
  // The same snapshot with a fresh state has no role, so the "Admin" above came from the memory
  // and not from the member list.
  EXPECT_TRUE(build_projection(stopped, WorkflowState{}, Clock::Instant{}).meshes[0].role_text.empty())
      << "unknown without the memory";

  // Forgetting happens in settle_state while the enrollment runs. The phase returns to Idle before
  // the build, so an empty role means the memory is gone and not merely hidden during the
  // enrollment.
  state.enrollment_phase = phase::Enrolling{"home", false};
  settle_state(state, stopped, false);
  state.enrollment_phase = phase::Idle{};
  EXPECT_TRUE(build_projection(stopped, state, Clock::Instant{}).meshes[0].role_text.empty());
  // Learns the role anew, so that the missing entry at the end is due to the removal and not to
  // the enrollment before it.
  settle_state(state, running, false);
  stopped.meshes.erase(stopped.meshes.begin());
  settle_state(state, stopped, false);
  EXPECT_FALSE(state.last_known->contains("home"));
}

// "Start this mesh when ready" goes once the mesh starts (or fails to).
TEST(ProjectionBuildTest, TheSavedNoticeEndsOnceItsMeshStarts) {
  ModelSnapshot snapshot = build_test_snapshot();
  WorkflowState state;
  // Names the stopped mesh; home is already running in this snapshot and would end the notice at
  // once.
  state.enrollment_phase = phase::Saved{"work", false};
  state.transfer_notice = "moved";
  settle_state(state, snapshot, false);
  EXPECT_TRUE(std::holds_alternative<phase::Saved>(state.enrollment_phase)) << "still stopped";
  // Preparing is enough: the notice asks for a start, so it ends when one begins and does not wait
  // for the mesh to run.
  snapshot.meshes[1].run_state.state = MeshRunState::Preparing{"Starting the mesh daemon…"};
  EXPECT_TRUE(settle_state(state, snapshot, false));
  EXPECT_TRUE(std::holds_alternative<phase::Idle>(state.enrollment_phase));
  // The transfer notice goes together with the phase, although it outlived the first settling
  // above.
  EXPECT_FALSE(state.transfer_notice);
}

TEST(ProjectionBuildTest, PeersAreWordedWithTheMeshsStatusAndOwnRole) {
  ModelSnapshot snapshot = build_test_snapshot();
  auto& running = std::get<MeshRunState::Running>(snapshot.meshes[0].run_state.state);
  running.peers.edit()[1].access = control::TextMap{{"desktop", "admin"}};
  running.peers.edit()[1].link = control::LinkKind(control::LinkKind::Kind::Direct);
  // Reads the snapshot by reference, so each call sees the edits made since. A new WorkflowState
  // per call means no rows worded earlier are reused.
  const auto pad_desktop = [&] {
    return build_projection(snapshot, WorkflowState{}, Clock::Instant{}).meshes[0].peers[0].desktop;
  };
  // No member list: the own role comes from the daemon's status (Admin).
  EXPECT_EQ(pad_desktop(), (PeerDesktopState{"Restart this mesh to update its daemon", true, false}));
  // With desktop_viewer unset, the peer's desktop was refused with a reason to restart the mesh.
  // The flag alone clears the reason and makes the desktop available.
  running.status.desktop_viewer = true;
  EXPECT_EQ(pad_desktop(), (PeerDesktopState{std::nullopt, true, true}));
  // A status that is not connected leaves offline peers' presence unknown.
  running.status.connected = false;
  // Index 1 is Tab, the offline one. A daemon that is itself not connected cannot tell whether a
  // peer is away.
  EXPECT_EQ(build_projection(snapshot, WorkflowState{}, Clock::Instant{}).meshes[0].peers[1].presence_text, "Unknown");
  // Without a status the daemon's desktop support is not known yet.
  snapshot.meshes[0].run_state.state = MeshRunState::Stopped{};
  // Replaces the Running value that `running` refers to, so that reference must not be used from
  // here on. With neither a status nor a member list there are no rows at all.
  EXPECT_TRUE(build_projection(snapshot, WorkflowState{}, Clock::Instant{}).meshes[0].peers.empty());
}

// The builds of one workflow word a mesh's peers once for the same daemon
// and member rows: a build for another reason hands back the very rows of
// the last one, and new rows, another member list or a status that words
// them otherwise are worded again.
TEST(ProjectionBuildTest, PeersAreWordedAgainOnlyWhenWhatTheyAreWordedFromChanged) {
  ModelSnapshot snapshot = build_test_snapshot();
  // One state for all the builds below, because the rows already worded are remembered with it;
  // the last check uses a new state and gets new rows.
  const WorkflowState state;
  const auto peers = [&] { return build_projection(snapshot, state, Clock::Instant{}).meshes[0].peers; };
  auto& running = std::get<MeshRunState::Running>(snapshot.meshes[0].run_state.state);
  const SharedList<PeerRow> first = peers();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].presence_text, "Offline");

  running.status.uptime_ms = 70'000;
  // shares() asks whether both hold the same list, not merely equal rows; equal rows worded afresh
  // would fail here.
  EXPECT_TRUE(peers().shares(first)) << "a new uptime words no peer again";

  running.peers.edit()[0].online = true;  // Tab comes online
  const SharedList<PeerRow> online = peers();
  EXPECT_FALSE(online.shares(first));
  ASSERT_EQ(online.size(), 2u);
  EXPECT_TRUE(online[0].online && online[1].online);
  // Rows handed out earlier are not changed in place, so a projection the window still holds stays
  // consistent.
  EXPECT_FALSE(first[1].online) << "the earlier rows stay as they were for their holders";
  EXPECT_TRUE(peers().shares(online));

  running.peers.edit()[0].online = false;
  // Two changes at once: Tab is offline again, and the status no longer vouches for it, which
  // turns "Offline" into "Unknown".
  running.status.connected = false;
  const SharedList<PeerRow> unseen = peers();
  EXPECT_EQ(unseen[1].presence_text, "Unknown");
  running.status.connected = true;
  // The peer list is untouched since the last build, so a memory that compared the lists alone
  // would wrongly hand back "Unknown".
  EXPECT_EQ(peers()[1].presence_text, "Offline") << "the status alone words them again";

  MemberList members;
  for (const char* id : {kBuildPad, kBuildTab}) members.members.edit().emplace_back().peer_id = id;
  // Index 1 is Tab in the member list too, since the loop added Pad first; Tab is also second in
  // the built rows.
  members.members.edit()[1].role = OwnRole(OwnRole::Kind::Admin);
  snapshot.meshes[0].members = members;
  const SharedList<PeerRow> with_members = peers();
  EXPECT_EQ(with_members[1].role_text, "Admin");
  // Copying a snapshot shares its lists, so the remembered rows still match; this is what lets
  // every new model snapshot reuse them.
  const ModelSnapshot copied = snapshot;
  EXPECT_TRUE(build_projection(copied, state, Clock::Instant{}).meshes[0].peers.shares(with_members))
      << "a snapshot holding the same lists";
  EXPECT_FALSE(build_projection(snapshot, WorkflowState{}, Clock::Instant{}).meshes[0].peers.shares(with_members))
      << "another workflow words them itself";
}

TEST(ProjectionBuildTest, MembersTheDaemonDidNotReportReadAsOfflinePeers) {
  ModelSnapshot snapshot = build_test_snapshot();
  MemberList members;
  control::MemberRowWire pad_member;
  pad_member.peer_id = kBuildPad;
  pad_member.role = OwnRole(OwnRole::Kind::Admin);
  // Known to the member list alone. The daemon's Tab, in turn, is not a member, and the two rows
  // expected below are Pad and Lost: once there is a member list, it decides who is listed.
  control::MemberRowWire lost;
  lost.peer_id = "lost";
  lost.name = "Lost";
  lost.added_by = kBuildPad;
  members.members = {pad_member, lost};
  snapshot.meshes[0].members = members;
  const std::vector<PeerRow> peers = build_projection(snapshot, WorkflowState{}, Clock::Instant{}).meshes[0].peers;
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[0].name, "Pad");  // the daemon's name, the member list's role
  EXPECT_EQ(peers[0].role_text, "Admin");
  EXPECT_TRUE(peers[0].online);
  EXPECT_EQ(peers[1].name, "Lost");
  // No role was set on this entry, and it reads as a plain member rather than as "Unknown role".
  EXPECT_EQ(peers[1].role_text, "Member");
  EXPECT_EQ(peers[1].added_by, kBuildPad);
  EXPECT_EQ(peers[1].presence_text, "Offline");
}

TEST(ProjectionBuildTest, TheJoinedDevicesRoleIsWordedFromTheLookup) {
  const Clock::Instant now{std::chrono::seconds(1000)};
  ModelSnapshot snapshot = build_test_snapshot();
  snapshot.meshes[0].draft.expose_ports = {"8080"};
  // Admin here and in the invite's own levels below, so a joined device that is a Member falls
  // short of it in both places.
  snapshot.meshes[0].draft.ports_access = AccessLevel::Admin;
  WorkflowState state = build_test_state(now);
  state.invite->draft->levels.ports = AccessLevel::Admin;
  // A lookup that failed: no role for the device, this device's own role as Owner, and the failure
  // flag set.
  state.invite->peer_query->answer = MemberLookup{"pa", std::nullopt, OwnRole(OwnRole::Kind::Owner), true};
  state.invite->peer_query->role_notice = true;
  state.invite->peer_query->role_error = "Couldn't change the role.";
  WorkflowProjection built = build_projection(snapshot, state, now);
  const JoinedRoleView& role = *built.invite_wizard->role;
  EXPECT_TRUE(role.lookup_failed);
  EXPECT_EQ(role.own_role, OwnRole(OwnRole::Kind::Owner));
  EXPECT_EQ(role.texts.lookup_text, "Couldn't identify Pad in the member list.");
  EXPECT_EQ(role.texts.note, "Couldn't change the role.");
  EXPECT_EQ(role.texts.promoted_title, "Pad is now an admin");
  EXPECT_EQ(role.texts.sharing, std::nullopt);  // no role known
  // Being Owner is not enough: a change of role needs a member it can be applied to.
  EXPECT_FALSE(role.texts.can_change);          // unresolved: no member id

  // Resolved: the sharing texts count ports because the mesh exposes one;
  // only the sharing step's texts stand above its controls.
  state.invite->peer_query->answer = MemberLookup{"pa", OwnRole(OwnRole::Kind::Member), OwnRole(OwnRole::Kind::Owner)};
  built = build_projection(snapshot, state, now);
  const PeerRoleTexts& listed = built.invite_wizard->role->texts;
  EXPECT_TRUE(listed.can_change);
  ASSERT_TRUE(listed.sharing);
  EXPECT_FALSE(listed.sharing->is_inline);
  // Exactly one service is withheld: ports need an Admin and the device is a Member. The other
  // levels are either off or open to members.
  ASSERT_EQ(listed.sharing->not_shared.size(), 1u);
  EXPECT_EQ(listed.sharing->not_shared[0].service_name, "Ports");
  const PeerRoleTexts& step = built.invite_wizard->sharing->role.texts;
  ASSERT_TRUE(step.sharing);
  EXPECT_TRUE(step.sharing->is_inline);
  ASSERT_EQ(step.sharing->not_shared.size(), 1u);
  EXPECT_EQ(step.sharing->not_shared[0].setting, 3);
}

TEST(ProjectionBuildTest, AMeshWithALinkButNoStartedDaemonIsSomeoneElses) {
  ModelSnapshot snapshot = build_test_snapshot();
  // The daemon link stays, so the mesh is reachable but was started elsewhere; its settings are
  // then marked as managed by a service.
  snapshot.meshes[0].owned_daemon = false;
  const WorkflowProjection built = build_projection(snapshot, WorkflowState{}, Clock::Instant{});
  EXPECT_TRUE(built.mesh_details.at("home").external_daemon);
  EXPECT_TRUE(built.settings_edits.at("home").service_managed);
  EXPECT_FALSE(built.mesh_details.at("work").external_daemon);  // no link at all
  EXPECT_FALSE(built.owned_daemon_running);
}

// A start or stop in progress leaves the membership editable, so that Stop
// can cancel a start; any other operation makes the mesh busy.
TEST(ProjectionBuildTest, OnlyAnOperationOtherThanStartOrStopMakesTheMeshBusy) {
  ModelSnapshot snapshot = build_test_snapshot();
  snapshot.meshes[0].progress = "Starting…";
  // Marks the progress as a start or stop. The progress text alone would have made the mesh busy,
  // as it does for the other one.
  snapshot.meshes[0].connection_operation = true;
  snapshot.meshes[1].connection_operation = false;  // "Stopping…" of a settings change
  const WorkflowProjection built = build_projection(snapshot, WorkflowState{}, Clock::Instant{});
  EXPECT_FALSE(built.settings_edits.at("home").busy);
  EXPECT_TRUE(built.settings_edits.at("work").busy);
}

TEST(ProjectionBuildTest, TheSettingsSummaryFollowsTheEntrysDraftAndTheApprovalMarker) {
  ModelSnapshot snapshot = build_test_snapshot();
  snapshot.invite_requires_approval = false;
  // Changed in the snapshot's draft, so the summary must be worded from the draft and not from
  // what the daemon was launched with.
  snapshot.meshes[0].draft.mtu = 1280;
  const WorkflowProjection built = build_projection(snapshot, WorkflowState{}, Clock::Instant{});
  ASSERT_TRUE(built.meshes[0].settings);
  EXPECT_EQ(*texts::summary_value(*built.meshes[0].settings, texts::SettingsRowKey::Mtu), "1280");
  EXPECT_EQ(*texts::summary_value(*built.meshes[0].settings, texts::SettingsRowKey::RequireApproval), "Off");
  EXPECT_EQ(*texts::summary_value(*built.meshes[0].settings, texts::SettingsRowKey::LaunchAtLogin), "Unavailable");

  // A row whose mesh has no settings entry has no summary.
  WorkflowProjection without_entry = built;
  // The copied row still carries the summary of the first build, so the second pass has to clear
  // it and not just skip the row.
  without_entry.settings_edits.erase("work");
  attach_settings_summaries(without_entry);
  EXPECT_FALSE(without_entry.meshes[1].settings);
  EXPECT_TRUE(without_entry.meshes[0].settings);
}

}  // namespace
}  // namespace corvanta::app::workflow

namespace corvanta::app::workflow {
namespace {

TEST(ProjectionBuildTest, TheSharingStepOffersTheMeshsConsentButtons) {
  const Clock::Instant now{std::chrono::seconds(1000)};
  ModelSnapshot snapshot = build_test_snapshot();
  // Opens the desktop to members, so that the mesh has a desktop to ask consent for.
  snapshot.meshes[0].draft.desktop_access = AccessLevel::Member;
  WorkflowState state = build_test_state(now);
  // No hosting entry: the row has no sharing status and the step no actions.
  EXPECT_TRUE(build_projection(snapshot, state, now).invite_wizard->sharing->desktop_actions.empty());

  state.hosting["home"] = HostingEntry{
      .status = {texts::hosting_samples::decoded_hosting(texts::hosting_samples::hosting_reply()), 1, {}},
      .consent_reply = control::consent_reply::NoAnswer{},
      .consent_action = control::ConsentAction::AskAgain};
  const WorkflowProjection built = build_projection(snapshot, state, now);
  ASSERT_TRUE(built.meshes[0].sharing);
  const std::vector<texts::ConsentButton>& buttons = built.meshes[0].sharing->buttons;
  const std::vector<SharingDesktopAction>& actions = built.invite_wizard->sharing->desktop_actions;
  // Sizes first, because the loop indexes both lists; the check after it keeps two empty lists
  // from passing without comparing anything.
  ASSERT_EQ(actions.size(), buttons.size());
  ASSERT_FALSE(actions.empty());
  for (size_t i = 0; i < actions.size(); ++i) {
    EXPECT_EQ(actions[i].label, buttons[i].label);
    EXPECT_EQ(actions[i].action, buttons[i].action);
    EXPECT_EQ(actions[i].reason, buttons[i].disabled_reason);
    EXPECT_EQ(actions[i].mesh_id, "home");
  }
}

}  // namespace
}  // namespace corvanta::app::workflow
