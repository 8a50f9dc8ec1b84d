/*
 * Checks how a daemon's status reply turns into a HostingStatus, above all when members are
 * missing, mistyped, too long or out of range. A test hands a JSON fragment to host_of, which
 * wraps it as the desktop_host of a complete reply and passes it on to decoded_text for parsing
 * and decoding; tests about the top level or `services` call decoded_text with a whole reply. The
 * last test builds its replies from the hosting_samples values instead of text. The tests share no
 * state, so they can run in any order.
 */
#include "src/app/texts/hosting_status.hpp"

#include <gtest/gtest.h>

#include "src/app/texts/hosting_test_values.hpp"

namespace corvanta::app::texts {
namespace {

// The text has to be well-formed JSON. An empty result then stands for a reply the decoder
// refused, not for a parse failure.
std::optional<HostingStatus> decoded_text(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return decode_hosting_status(*value);
}

// `members` is the inside of an object without its braces, such as "backend":"x11","blockers":1;
// the closing pair ends desktop_host and then the reply. The result is dereferenced unchecked,
// which relies on an object of kind "status" being decoded whatever its host members hold.
HostingStatus host_of(std::string_view members) {
  return *decoded_text(std::string(R"({"kind":"status","desktop":true,"desktop_hosting":true,"desktop_host":{)") +
                       std::string(members) + "}}");
}

// Leaves out the bits of an Unrecognized blocker, so checks that depend on them compare the
// HostBlocker itself.
std::vector<BlockerKind> blocker_kinds(const HostingStatus& status) {
  std::vector<BlockerKind> kinds;
  for (const HostBlocker& blocker : status.blockers) kinds.push_back(blocker.kind);
  return kinds;
}

TEST(DecodeHostingStatus, OnlyAnotherKindOrANonObjectGivesNothing) {
  EXPECT_FALSE(decoded_text(R"({"kind":"error","message":"x"})"));
  EXPECT_FALSE(decoded_text(R"([1,2])"));
  EXPECT_FALSE(decoded_text(R"("status")"));
  // A reply without any "kind" is still decoded, and without a desktop_host the host fields keep
  // their defaults.
  const std::optional<HostingStatus> bare = decoded_text(R"({"desktop":true})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->desktop);
  EXPECT_EQ(bare->backend.kind, BackendKind::NoHost);
  EXPECT_EQ(bare->consent.kind, ConsentKind::Absent);
  EXPECT_EQ(bare->control_limit.kind, ControlLimitKind::Unknown);
  EXPECT_TRUE(decoded_text(R"({"kind":5})"));  // a kind that is no string does not stop decoding
}

// Precedence goes by presence, not by validity: a member found in `services` decides even when its
// type is wrong, and the top level is read only when `services` lacks it.
TEST(DecodeHostingStatus, ServicesWinOverTheTopLevel) {
  const HostingStatus flags =
      *decoded_text(R"({"desktop":false,"shell":true,"services":{"desktop":true,"files":"yes"},"files":true})");
  EXPECT_TRUE(flags.desktop);
  EXPECT_TRUE(flags.shell);   // not in services: the top level
  EXPECT_FALSE(flags.files);  // in services but no boolean
  // A present but broken desktop_host in services has no fall-back.
  const HostingStatus host =
      *decoded_text(R"({"services":{"desktop_host":3},"desktop_host":{"backend":"wayland","consent":0}})");
  // The outer desktop_host would have given Wayland and Approved, so these two defaults show that
  // it was not consulted.
  EXPECT_EQ(host.backend.kind, BackendKind::NoHost);
  EXPECT_EQ(host.consent.kind, ConsentKind::Absent);
  const HostingStatus nested = *decoded_text(R"({"services":{"desktop_host":{"backend":"x11"}}})");
  EXPECT_EQ(nested.backend.kind, BackendKind::X11);
  EXPECT_EQ(backend_family(nested.backend), 1);
}

TEST(DecodeHostingStatus, AccessWords) {
  // Words match by exact case, so "Owner" is Unrecognized. A value that is no string, like 7,
  // counts as Absent instead, and so does every word when `access` itself is not an object.
  const HostingStatus status = *decoded_text(
      R"({"access":{"desktop":"member","shell":"Owner","files":7,"files_write":"admin"}})");
  EXPECT_EQ(status.access_desktop, AccessWord::Member);
  EXPECT_EQ(status.access_shell, AccessWord::Unrecognized);
  EXPECT_EQ(status.access_files, AccessWord::Absent);
  EXPECT_EQ(status.access_files_write, AccessWord::Admin);
  EXPECT_EQ(decoded_text(R"({"access":[]})")->access_desktop, AccessWord::Absent);
}

// With no "backend" member the kind is inferred from the blockers: 8193 is 8192 + 1, bit 13
// (audio) and bit 0 (no desktop backend), and bit 0 turns the missing backend into Unsupported.
// Bit 13 likewise supplies the audio state and its text, as the reply has no "audio" member.
TEST(DecodeHostingStatus, BlockersAndTheBackendTheyImply) {
  const HostingStatus no_backend =
      *decoded_text(R"({"kind":"status","services":{"desktop":true,"desktop_hosting":true,"desktop_host":{"blockers":8193}}})");
  EXPECT_EQ(no_backend.backend.kind, BackendKind::Unsupported);
  EXPECT_EQ(blocker_kinds(no_backend), (std::vector{BlockerKind::NoDesktopBackend, BlockerKind::AudioUnavailable}));
  EXPECT_EQ(no_backend.audio, (AudioState{AudioKind::Unavailable, "libopus missing; video remains available"}));

  const HostingStatus unknown_bit = host_of(R"("backend":"wayland","blockers":16384)");
  // Fatal on purpose: the element access below needs exactly one blocker. 16384 is bit 14, the
  // first bit above the audio one.
  ASSERT_EQ(unknown_bit.blockers.size(), 1u);
  EXPECT_EQ(unknown_bit.blockers[0], (HostBlocker{BlockerKind::Unrecognized, 16384}));

  // A blockers value that is no non-negative integer sets every bit: the ten
  // named blockers and one item for all the others.
  for (std::string_view broken : {R"("3")", "-1", "1.0"}) {
    // The named blockers occupy bits 0 to 8 and bit 13. Clearing those from 64 set bits leaves
    // 0xFFFFFFFFFFFFDE00, the bits of the last item. Audio is therefore at index 9 although its
    // bit is 13. Bit 0 is set here too, yet the missing backend becomes Other, not Unsupported.
    const HostingStatus all = host_of(std::string(R"("blockers":)") + std::string(broken));
    EXPECT_EQ(all.blocker_bits, ~uint64_t{0});
    ASSERT_EQ(all.blockers.size(), 11u) << broken;
    EXPECT_EQ(all.blockers[8].kind, BlockerKind::SessionEnvironment);
    EXPECT_EQ(all.blockers[9].kind, BlockerKind::AudioUnavailable);
    EXPECT_EQ(all.blockers[10], (HostBlocker{BlockerKind::Unrecognized, 0xFFFFFFFFFFFFDE00ULL}));
    EXPECT_EQ(all.backend, (DesktopBackend{BackendKind::Other, ""}));
  }

  // A "backend" that is present wins over blocker bit 0, null included. Wrong case keeps the word
  // as Other, a number leaves the text empty, and 70 bytes are cut to kHostingWordLimit (64) with
  // an ellipsis added after the cut.
  const std::vector<std::pair<std::string, DesktopBackend>> backends = {
      {R"("backend":null,"blockers":1)", {BackendKind::Null, ""}},
      {R"("backend":"x11","blockers":1)", {BackendKind::X11, ""}},
      {R"("backend":"Wayland")", {BackendKind::Other, "Wayland"}},
      {R"("backend":5)", {BackendKind::Other, ""}},
      {R"("blockers":2)", {BackendKind::Other, ""}},
      {R"("backend":")" + std::string(70, 'b') + R"(")", {BackendKind::Other, std::string(64, 'b') + "\u2026"}},
  };
  for (const auto& [members, backend] : backends) EXPECT_EQ(host_of(members).backend, backend) << members;
}

// The first case shows that a false desktop_control decides before the input mode is looked at.
// For X11 only "xtest" gives control; a missing or different mode is view-only with the XTEST
// text. A backend the app doesn't know gives Unknown, as neither view-only text would apply.
TEST(DecodeHostingStatus, ControlLimit) {
  struct Case {
    std::string_view json;
    ControlLimitKind kind;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {R"({"desktop_control":false,"desktop_host":{"backend":"x11","input_mode":"xtest"}})", ControlLimitKind::NotOffered, ""},
      {R"({"desktop_control":true,"desktop_host":{"backend":"x11","input_mode":"portal"}})", ControlLimitKind::ViewOnly, kX11ViewOnlyText},
      {R"({"desktop_control":true,"desktop_host":{"backend":"x11","input_mode":"xtest"}})", ControlLimitKind::Available, ""},
      {R"({"desktop_control":true,"desktop_host":{"backend":"x11"}})", ControlLimitKind::ViewOnly, kX11ViewOnlyText},
      {R"({"desktop_control":true,"desktop_host":{"backend":"wayland"}})", ControlLimitKind::ViewOnly, kPortalViewOnlyText},
      {R"({"desktop_control":true,"desktop_accessibility":true,"desktop_host":{"backend":"wayland","input_mode":"x"}})",
       ControlLimitKind::Available, ""},
      {R"({"desktop_control":true,"desktop_host":{"backend":"mir"}})", ControlLimitKind::Unknown, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decoded_text(c.json)->control_limit, (ControlLimit{c.kind, std::string(c.text)})) << c.json;
  }
}

TEST(DecodeHostingStatus, ConsentFields) {
  // null counts as a missing consent, while a string or a negative number is Unrecognized with the
  // largest uint64_t as its raw value. An unnamed number such as 6 keeps its own value, so the two
  // cases stay distinguishable.
  const std::vector<std::pair<std::string_view, ConsentState>> states = {
      {R"("consent":0)", {ConsentKind::Approved, 0}},    {R"("consent":1)", {ConsentKind::Unanswered, 0}},
      {R"("consent":2)", {ConsentKind::WillPrompt, 0}},  {R"("consent":5)", {ConsentKind::Lapsed, 0}},
      {R"("consent":null)", {ConsentKind::Absent, 0}},   {R"("consent":6)", {ConsentKind::Unrecognized, 6}},
      {R"("consent":"0")", {ConsentKind::Unrecognized, ~uint64_t{0}}},
      {R"("consent":-1)", {ConsentKind::Unrecognized, ~uint64_t{0}}},
  };
  for (const auto& [members, state] : states) EXPECT_EQ(host_of(members).consent, state) << members;

  // The limit 2^53 is itself allowed and 2^53 + 1 is dropped. As a double the latter would round
  // to 2^53 and pass, so this also requires the number to be read as an exact integer.
  EXPECT_EQ(host_of(R"("consent_rev":9007199254740992)").consent_rev, 9007199254740992u);
  EXPECT_EQ(host_of(R"("consent_rev":9007199254740993)").consent_rev, std::nullopt);
  EXPECT_EQ(host_of(R"("consent_rev":1.5)").consent_rev, std::nullopt);

  // Elements that are no strings, and unknown words, are skipped without spoiling the known ones
  // around them.
  const HostingStatus both = host_of(R"("consent_actions":[1,"revoke",null,"ask_again","other"])");
  EXPECT_TRUE(both.can_revoke);
  EXPECT_TRUE(both.can_ask_again);
  // One "revoke" plus 16 more makes 17 elements, one over kHostingListLimit. Such a list is
  // expected to offer nothing, even though its first elements are valid; blocker_reasons, by
  // contrast, keeps what its first 16 elements give.
  std::string seventeen = R"("consent_actions":["revoke")";
  for (int i = 0; i < 16; ++i) seventeen += R"(,"revoke")";
  EXPECT_FALSE(host_of(seventeen + "]").can_revoke);
  EXPECT_FALSE(host_of(R"("consent_actions":"revoke")").can_revoke);

  // A session of exactly 256 bytes is kept whole. One more byte makes it Invalid rather than
  // shortened, since a cut value would no longer be the session the daemon named.
  const std::string name256(256, 's');
  EXPECT_EQ(host_of(R"("session":")" + name256 + R"(")").session, (SessionField{SessionKind::Value, name256}));
  EXPECT_EQ(host_of(R"("session":")" + name256 + R"(s")").session.kind, SessionKind::Invalid);
  EXPECT_EQ(host_of(R"("session":4)").session.kind, SessionKind::Invalid);
  EXPECT_EQ(host_of(R"("session":null)").session.kind, SessionKind::Absent);
  EXPECT_EQ(host_of(R"("screen_locked":true)").screen_locked, ScreenLock::Locked);
  EXPECT_EQ(host_of(R"("screen_locked":1)").screen_locked, ScreenLock::Unknown);
}

TEST(DecodeHostingStatus, TextsAreBoundedOnACharacterBoundary) {
  // The ellipsis comes on top of the limit: 512 bytes of text are kept and its 3 UTF-8 bytes
  // follow.
  const HostingStatus ascii = host_of(R"("diagnostic":")" + std::string(600, 'd') + R"(")");
  EXPECT_EQ(ascii.diagnostic, std::string(512, 'd') + "\u2026");
  // Byte 512 falls inside "é" (bytes 511 and 512): the cut moves back to 511.
  const HostingStatus wide = host_of(R"("portal_detail":")" + std::string(511, 'p') + "\u00e9tail" + R"(")");
  EXPECT_EQ(wide.portal_detail, std::string(511, 'p') + "\u2026");

  // The list has 3 + 17 = 20 elements. The limit counts elements before the strings are picked
  // out, so the 3 uses up a place: 16 looked at, 15 kept.
  std::string reasons = R"("blocker_reasons":["a","b",3)";
  for (int i = 0; i < 17; ++i) reasons += R"(,"r")";
  EXPECT_EQ(host_of(reasons + "]").blocker_reasons.size(), 15u);
  // An explicit "pipewire" outranks the audio blocker bit 8192. Any other string is taken as the
  // reason why audio is unavailable.
  EXPECT_EQ(host_of(R"("audio":"pipewire","blockers":8192)").audio.kind, AudioKind::PipeWire);
  EXPECT_EQ(host_of(R"("audio":"no sink")").audio, (AudioState{AudioKind::Unavailable, "no sink"}));
  EXPECT_EQ(host_of(R"("audio":1)").audio.kind, AudioKind::Unknown);
}

TEST(DecodeHostingStatus, EncoderStatus) {
  // A download object with only a state is enough; the counters become 0 and the texts stay unset.
  // A bare string in its place gives no download at all.
  const HostingStatus retry = host_of(R"("openh264_download":{"state":"retry"})");
  ASSERT_TRUE(retry.encoder.openh264_download);
  EXPECT_EQ(*retry.encoder.openh264_download, (OpenH264Download{{DownloadState::Retry, {}}, 0, 0, {}, {}, {}}));
  EXPECT_FALSE(host_of(R"("openh264_download":"retry")").encoder.openh264_download);

  // Bad members cost only themselves: the number among the rejected versions is dropped and the
  // negative retry delay reads as 0, while their neighbours are kept.
  const HostingStatus full = host_of(
      R"("encoder":"openh264","encoder_info":{"source":"downloaded","path":"/lib/x.so","version":"2.4.1",)"
      R"("rejected_system_versions":["2.1",4]},"software_reason":"no device access",)"
      R"("openh264_download":{"state":"installed","attempts":2,"retry_in_seconds":-1,"license":"BSD"},)"
      R"("encoder_probe_diagnostics":["vaapi: none"])");
  EXPECT_EQ(full.encoder.encoder.kind, EncoderKind::OpenH264);
  EXPECT_EQ(full.encoder.encoder_source, (Worded<EncoderSourceKind>{EncoderSourceKind::Downloaded, {}}));
  EXPECT_EQ(full.encoder.encoder_path, "/lib/x.so");
  EXPECT_EQ(full.encoder.encoder_version, "2.4.1");
  EXPECT_EQ(full.encoder.rejected_system_versions, std::vector<std::string>{"2.1"});
  EXPECT_EQ(full.encoder.software_reason->kind, SoftwareReasonKind::NoDeviceAccess);
  EXPECT_EQ(full.encoder.openh264_download->attempts, 2u);
  EXPECT_EQ(full.encoder.openh264_download->retry_in_seconds, 0u);
  EXPECT_EQ(full.encoder.openh264_download->license, "BSD");
  EXPECT_EQ(full.encoder.encoder_probe_diagnostics, std::vector<std::string>{"vaapi: none"});

  // A null encoder is the kind Null, distinct from Absent, the default for a missing one. An
  // encoder_info that is an array yields no source.
  const HostingStatus odd = host_of(R"("encoder":null,"encoder_info":[],"software_reason":"tired")");
  EXPECT_EQ(odd.encoder.encoder.kind, EncoderKind::Null);
  EXPECT_FALSE(odd.encoder.encoder_source);
  EXPECT_EQ(odd.encoder.software_reason, (Worded<SoftwareReasonKind>{SoftwareReasonKind::Other, "tired"}));
  EXPECT_EQ(host_of(R"("encoder":7)").encoder.encoder, (Worded<EncoderKind>{EncoderKind::Other, ""}));
}

// Equality covers decoded fields only, so members the record doesn't hold, like uptime_ms, cannot
// make two statuses differ.
TEST(DecodeHostingStatus, EqualStatusesCompareEqualWhateverElseTheReplySays) {
  const json::Value reply = hosting_samples::hosting_reply();
  const json::Value later = hosting_samples::with_members(reply, {{"uptime_ms", 99}, {"peer_id", "x"}});
  EXPECT_EQ(decode_hosting_status(reply), decode_hosting_status(later));
  // Consent 3 becomes 2 with all else the same. This also guards the check above, which two empty
  // results would pass.
  EXPECT_NE(decode_hosting_status(reply),
            decode_hosting_status(hosting_samples::hosting_reply(hosting_samples::declined_host({{"consent", 2}}))));
}

}  // namespace
}  // namespace corvanta::app::texts
