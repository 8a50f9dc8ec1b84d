/*
 * Checks the sentences, buttons and requests made from a daemon's hosting reply. A typical test
 * takes a sample reply whose host declined sharing, lays a few changed JSON members over it,
 * decodes it into a HostingStatus and compares what the text functions return. The order runs from
 * the parts to the whole: notes for single blockers, then consent offers and requests, then the
 * assembled SharingStatus with its notice, command and outcome.
 */
#include "src/app/texts/sharing_status.hpp"

#include <gtest/gtest.h>

#include "src/app/texts/host_blocker_notes.hpp"
#include "src/app/texts/hosting_test_values.hpp"

namespace corvanta::app::texts {
namespace {

using hosting_samples::declined_host;
using hosting_samples::decoded_hosting;
using hosting_samples::hosting_reply;
using hosting_samples::with_members;

// One sentence covers several unlike causes below, among them an unknown access word, a missing
// consent value, an unknown blocker bit and a missing host object.
constexpr std::string_view kNotRecognized =
    "This version of Corvanta does not recognize part of the Remote Desktop status, so this computer is not treated "
    "as ready. Updating Corvanta may resolve it.";

// An empty list leaves the declined sample as it is: Wayland, consent revision 7, session s1, with
// asking again on offer.
HostingStatus hosting_with(std::initializer_list<json::Member> host) { return decoded_hosting(hosting_reply(declined_host(host))); }

// The state comes in by value, so setting its status pointer leaves the caller's copy alone. The
// pointer is read during the call only, which is why a temporary status may be passed. The
// expected buttons carry the mesh id fixed here.
std::optional<SharingStatus> shown(const HostingStatus& status, DesktopHostState state = {}) {
  state.status = &status;
  return sharing_status("home", true, &state);
}

// ---- Blocker notes ----

TEST(HostBlockerNotes, TextsThatDependOnTheStatus) {
  const DesktopBackend wayland{BackendKind::Wayland, {}};
  const EncoderStatus no_download;
  // Defaults to Wayland, no diagnostic and no encoder download, so a call names just what it
  // varies. An unrecognized blocker also needs its raw bit, because the text prints it: 16384
  // appears as 0x4000.
  const auto note = [&](BlockerKind kind, const DesktopBackend& backend = {BackendKind::Wayland, {}},
                        std::optional<std::string> diagnostic = {}, const EncoderStatus& encoder = {}) {
    return host_blocker_text(HostBlocker{kind, kind == BlockerKind::Unrecognized ? 16384u : 0u}, 0, backend,
                             diagnostic, encoder);
  };
  // The same blocker is tried with two diagnostics. The first text is pinned by its length alone,
  // 91 bytes, so rewording it means updating the number.
  const HostNote stale_portal = note(BlockerKind::PortalUnavailable, wayland, "portal not answering");
  EXPECT_EQ(stale_portal.explanation.size(), 91u);
  EXPECT_TRUE(note(BlockerKind::PortalUnavailable, wayland, "other").explanation.starts_with("Wayland sharing needs"));

  // A failed download that retries adds a sentence after the version range. An installed one adds
  // none, so that text must end at the closing bracket.
  EncoderStatus retry;
  retry.openh264_download = OpenH264Download{{DownloadState::Retry, {}}};
  EXPECT_TRUE(note(BlockerKind::NoVideoEncoder, wayland, {}, retry)
                  .explanation.ends_with("(2.3.0 to 2.6.0). The Cisco OpenH264 download failed and retries automatically."));
  EncoderStatus installed;
  installed.openh264_download = OpenH264Download{{DownloadState::Installed, {}}};
  EXPECT_TRUE(note(BlockerKind::NoVideoEncoder, wayland, {}, installed).explanation.ends_with("(2.3.0 to 2.6.0)."));

  // One blocker kind splits by backend: the Wayland note carries a command for the user to run,
  // the X11 note has its own title and no command.
  const HostNote session = note(BlockerKind::SessionEnvironment);
  EXPECT_TRUE(session.explanation.ends_with("Corvanta does not run it for you."));
  EXPECT_EQ(session.command, kImportEnvironmentCommand);
  const HostNote x11 = note(BlockerKind::SessionEnvironment, {BackendKind::X11, {}});
  EXPECT_EQ(x11.title, "X11 display unavailable");
  EXPECT_FALSE(x11.command);

  EXPECT_EQ(note(BlockerKind::Unrecognized).explanation,
            "The daemon reports a blocker this app does not recognize (0x4000). Update Corvanta; until then this "
            "computer is not treated as ready.");
  EXPECT_EQ(note(BlockerKind::Probing).level, NoteLevel::Info);
  EXPECT_EQ(note(BlockerKind::AudioUnavailable).level, NoteLevel::Warning);
}

// ---- Consent offer ----

TEST(ConsentOffer, TheRequestNamesWhatTheUserSaw) {
  // Requests are compared as whole strings, so member order counts too. The expect object repeats
  // the backend, revision and session of the status the offer was based on.
  const HostingStatus declined = hosting_with({});
  ASSERT_TRUE(consent_action_available(declined, ConsentAction::AskAgain));
  EXPECT_EQ(json::write(*consent_request(declined, ConsentAction::AskAgain)),
            R"({"action":"ask_again","expect":{"backend":"wayland","consent_rev":7,"session":"s1"},"method":"desktop_consent"})");
  // A null session is left out of expect instead of being written as null.
  const HostingStatus no_session = hosting_with({{"session", nullptr}});
  EXPECT_EQ(json::write(*consent_request(no_session, ConsentAction::AskAgain)),
            R"({"action":"ask_again","expect":{"backend":"wayland","consent_rev":7},"method":"desktop_consent"})");
  // Revoke is offered when the host is approved and lists the action and desktop_screen_recording
  // is true. That flag sits on the outer reply, not in the host object, hence the second
  // with_members.
  const HostingStatus approved =
      decoded_hosting(with_members(hosting_reply(declined_host({{"consent", 0}, {"backend", "x11"},
                                                                {"consent_actions", json::Value::array({"revoke"})}})),
                                   {{"desktop_screen_recording", true}}));
  EXPECT_EQ(json::write(*consent_request(approved, ConsentAction::Revoke)),
            R"({"action":"revoke","expect":{"backend":"x11","consent_rev":7,"session":"s1"},"method":"desktop_consent"})");
}

TEST(ConsentOffer, WhenEachActionIsOffered) {
  const json::Value revoke_only = json::Value::array({"revoke"});
  struct Case {
    std::string_view name;
    json::Value reply;
    bool ask_again;
    bool revoke;
  };
  // Members are laid on in order, later ones replacing earlier ones: the declined sample, then
  // consent 0 with revoke as the sole action, then the row's own host members. The recording flag
  // goes on the outer reply last.
  const auto approved = [&](std::initializer_list<json::Member> host, bool recording = true) {
    json::Value reply = hosting_reply(with_members(declined_host({{"consent", 0}, {"consent_actions", revoke_only}}), host));
    return with_members(std::move(reply), {{"desktop_screen_recording", recording}});
  };
  // The sample lists ask_again, so the first rows show what takes it away. Revision
  // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold exactly, and the
  // action is withheld. Blocker bits are judged together: 8192 for audio alone leaves the action
  // on offer, but 8192 + 64 adds probing and withdraws it.
  const std::vector<Case> cases = {
      {"declined", hosting_reply(), true, false},
      {"unanswered", hosting_reply(declined_host({{"consent", 1}})), true, false},
      {"lapsed", hosting_reply(declined_host({{"consent", 5}})), true, false},
      {"will prompt", hosting_reply(declined_host({{"consent", 2}})), false, false},
      {"not listed", hosting_reply(declined_host({{"consent_actions", revoke_only}})), false, false},
      {"rev above 2^53", hosting_reply(declined_host({{"consent_rev", 9007199254740993ULL}})), false, false},
      {"invalid session", hosting_reply(declined_host({{"session", 5}})), false, false},
      {"audio blocker", hosting_reply(declined_host({{"blockers", 8192}})), true, false},
      {"probing", hosting_reply(declined_host({{"blockers", 64}})), false, false},
      {"unknown blocker", hosting_reply(declined_host({{"blockers", 16384}})), false, false},
      {"unknown backend", hosting_reply(declined_host({{"backend", "mir"}})), false, false},
      {"not hosting", with_members(hosting_reply(), {{"desktop_hosting", false}}), false, false},
      {"approved", approved({}), false, true},
      {"approved, audio blocker", approved({{"blockers", 8192}}), false, true},
      {"approved, probing too", approved({{"blockers", 8192 + 64}}), false, false},
      {"approved, not recording", approved({}, false), false, false},
  };
  for (const Case& c : cases) {
    const HostingStatus status = decoded_hosting(c.reply);
    EXPECT_EQ(consent_action_available(status, ConsentAction::AskAgain), c.ask_again) << c.name;
    EXPECT_EQ(consent_action_available(status, ConsentAction::Revoke), c.revoke) << c.name;
  }
}

// A status with a blocker this app cannot name builds no request at all,
// not even the one that its offer check would refuse anyway.
TEST(ConsentOffer, AnUnrecognizedBlockerBuildsNoRequest) {
  // The second mask, 24576, mixes the unknown bit with the audio bit, and the unknown bit still
  // decides. The audio bit alone does build a request, so having a blocker is not in itself the
  // obstacle.
  EXPECT_FALSE(consent_request(hosting_with({{"blockers", 16384}}), ConsentAction::AskAgain));
  EXPECT_FALSE(consent_request(hosting_with({{"blockers", 16384 + 8192}}), ConsentAction::AskAgain));
  EXPECT_TRUE(consent_request(hosting_with({{"blockers", 8192}}), ConsentAction::AskAgain));
}

TEST(ConsentOffer, ButtonsCarryTheirActionOrTheirReason) {
  const HostingStatus declined = hosting_with({});
  // A button holds either an action or the reason it is disabled. Passing a reason empties the
  // action while label and mesh id stay. With nothing to offer, as for consent 2, the list is
  // empty instead of holding a disabled button.
  EXPECT_EQ(consent_buttons(declined, "home", std::nullopt),
            (std::vector<ConsentButton>{{ConsentAction::AskAgain, "Ask again", std::nullopt, "home"}}));
  EXPECT_EQ(consent_buttons(declined, "home", "Busy."),
            (std::vector<ConsentButton>{{std::nullopt, "Ask again", "Busy.", "home"}}));
  EXPECT_TRUE(consent_buttons(hosting_with({{"consent", 2}}), "home", std::nullopt).empty());
}

// ---- Sharing status ----

TEST(SharingStatusTexts, StatusSentence) {
  // When notice is true the desktop notice must equal the text; when it is false no notice may be
  // set.
  struct Case {
    std::string_view name;
    json::Value reply;
    std::optional<std::string_view> text;  // none: nothing shown
    bool notice;
  };
  // Unlike the helper of the same name in the offer test, this one does not set consent to 0; the
  // rows pass it themselves. The first list goes on the outer reply, the second into the host
  // object.
  const auto approved = [](std::initializer_list<json::Member> top, std::initializer_list<json::Member> host) {
    return with_members(hosting_reply(declined_host(host)), top);
  };
  const json::Value revoke_only = json::Value::array({"revoke"});
  // An approved host is silent unless there is something to act on or warn about: an offered
  // revoke gives a plain sentence, while view only or a missing recording flag also raises a
  // notice. Blockers 64 + 128 make 192, and the denied encoder access is shown in place of the
  // probing. A null backend still gets the audio text with blocker 8192, but is not recognized
  // with no blocker at all.
  const std::vector<Case> cases = {
      {"off here", json::Value::object({{"desktop", false}, {"access", json::Value::object({{"desktop", "off"}})}}),
       std::nullopt, false},
      {"another daemon", json::Value::object({{"desktop", false}, {"access", json::Value::object({{"desktop", "member"}})}}),
       "Another Corvanta daemon on this computer shares its screen, so this mesh does not.", false},
      {"unknown access word", json::Value::object({{"desktop", false}, {"access", json::Value::object({{"desktop", "all"}})}}),
       kNotRecognized, true},
      {"not the host", with_members(hosting_reply(), {{"desktop_hosting", false}}),
       "Another Corvanta daemon on this computer shares its screen, so this mesh does not.", false},
      {"declined", hosting_reply(), "Sharing was declined on this computer.", true},
      {"unanswered", hosting_reply(declined_host({{"consent", 1}})), "The last sharing prompt was not answered.", true},
      {"stopped", hosting_reply(declined_host({{"consent", 4}})), "Sharing was stopped on this computer.", true},
      {"lapsed", hosting_reply(declined_host({{"consent", 5}})), "The sharing approval lapsed.", true},
      {"will prompt, wayland", hosting_reply(declined_host({{"consent", 2}})),
       "The next connection shows the desktop's sharing dialog on this computer.", false},
      {"will prompt, x11", hosting_reply(declined_host({{"consent", 2}, {"backend", "x11"}})),
       "The next connection asks for approval in a dialog on this computer. Remember is off unless chosen there.", false},
      {"consent absent", hosting_reply(declined_host({{"consent", nullptr}})), kNotRecognized, true},
      {"unknown blocker", hosting_reply(declined_host({{"blockers", 16384}})), kNotRecognized, true},
      {"no host object", json::Value::object({{"desktop", true}, {"desktop_hosting", true}}), kNotRecognized, true},
      {"approved, nothing to do", approved({{"desktop_screen_recording", true}}, {{"consent", 0}}), std::nullopt, false},
      {"approved, revoke offered", approved({{"desktop_screen_recording", true}}, {{"consent", 0}, {"consent_actions", revoke_only}}),
       "Sharing is approved on this computer.", false},
      {"approved, not recording", approved({}, {{"consent", 0}, {"consent_actions", revoke_only}}), kNotRecognized, true},
      {"approved, view only", approved({{"desktop_screen_recording", true}, {"desktop_control", true}},
                                       {{"consent", 0}, {"backend", "x11"}, {"input_mode", "uinput"}}),
       kX11ViewOnlyText, true},
      {"probing", hosting_reply(declined_host({{"blockers", 64}})),
       "Checking desktop capabilities. The host is still probing its session and encoders.", false},
      {"probing, then denied", hosting_reply(declined_host({{"blockers", 64 + 128}})),
       "Encoder device access denied. A hardware encoder exists but the daemon user cannot open it. Grant the user "
       "access to the GPU render node (often the render or video group), then log in again.",
       true},
      {"null backend, audio only", hosting_reply(declined_host({{"backend", nullptr}, {"blockers", 8192}})),
       "Audio unavailable. Install libopus from your distribution to share audio. Video remains available.", false},
      {"null backend, no blockers", hosting_reply(declined_host({{"backend", nullptr}})), kNotRecognized, true},
  };
  for (const Case& c : cases) {
    const std::optional<HostingStatus> status = decode_hosting_status(c.reply);
    ASSERT_TRUE(status) << c.name;
    const std::optional<SharingStatus> sharing = shown(*status);
    // An empty expected text means the whole status is absent. The row ends here because the
    // checks below read through the optional.
    if (!c.text) {
      EXPECT_FALSE(sharing) << c.name;
      continue;
    }
    ASSERT_TRUE(sharing) << c.name;
    EXPECT_EQ(sharing->status_text, *c.text) << c.name;
    EXPECT_EQ(sharing->desktop_notice, c.notice ? std::optional<std::string>(*c.text) : std::nullopt) << c.name;
  }
}

TEST(SharingStatusTexts, CommandAndRootFlagComeFromTheNoteShown) {
  // Bit 256 is the session environment blocker, whose Wayland note brings a command. On this
  // declined host it also takes the ask button away.
  const std::optional<SharingStatus> session = shown(hosting_with({{"blockers", 256}}));
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->status_text.ends_with("Corvanta does not run it for you."));
  EXPECT_EQ(session->command, kImportEnvironmentCommand);
  EXPECT_FALSE(session->daemon_is_root);
  EXPECT_TRUE(session->buttons.empty());
  // With 2 + 256 two blockers are set and the root note wins. The flag and the command come from
  // that one note, so the environment command must not appear beside the root flag.
  const std::optional<SharingStatus> root = shown(hosting_with({{"blockers", 2 + 256}}));
  EXPECT_TRUE(root->daemon_is_root);
  EXPECT_FALSE(root->command);
  EXPECT_FALSE(shown(hosting_with({{"blockers", 256}, {"backend", "x11"}}))->command);
}

TEST(SharingStatusTexts, NothingWithoutTheShowFlagOrAState) {
  const HostingStatus declined = hosting_with({});
  // The same state is tried with the flag off and with it on, so the missing result is due to the
  // flag and not to the status.
  DesktopHostState state{.status = &declined};
  EXPECT_FALSE(sharing_status("home", false, &state));
  EXPECT_FALSE(sharing_status("home", true, nullptr));
  EXPECT_TRUE(sharing_status("home", true, &state));
  const std::string error = "reply is not a status object";
  // A read error replaces the status: its text follows a fixed sentence, without any button or
  // notice.
  DesktopHostState unreadable{.read_error = &error};
  EXPECT_EQ(sharing_status("home", true, &unreadable)->status_text,
            "Remote Desktop status could not be read. reply is not a status object");
  EXPECT_TRUE(sharing_status("home", true, &unreadable)->buttons.empty());
  EXPECT_FALSE(sharing_status("home", true, &unreadable)->desktop_notice);
  // A state holding neither a status nor an error gives the same result as no state.
  const DesktopHostState nothing_read;
  EXPECT_FALSE(sharing_status("home", true, &nothing_read));
}

TEST(SharingStatusTexts, OutcomeOfTheLastRequest) {
  using namespace control::consent_reply;
  using Refusal = control::ConsentRefusal;
  struct Case {
    ConsentReply reply;
    bool awaiting;
    std::string_view text;
    bool error;
  };
  // Awaiting changes the wording for Ok and NoAnswer. The daemon's own message is appended for a
  // rate limit or a failure, but the strings in Ok, Other and NotSent are not shown. Ok is the one
  // kind that is not an error; NoAnswer counts as one although the request may have been applied.
  const std::vector<Case> cases = {
      {Ok{}, true, "Sent. Waiting for the daemon's status to confirm the change.", false},
      {Ok{"fine"}, false, "Sent. The daemon's status has not changed.", false},
      {Refused{"slow down", {Refusal::Kind::RateLimited, {}}}, false,
       "Too many requests. Wait a moment, then refresh and try again. slow down", true},
      {Refused{std::nullopt, {Refusal::Kind::StaleRev, {}}}, true, "Status changed \u2014 refresh and decide again.", true},
      {Refused{std::nullopt, {Refusal::Kind::Other, "x"}}, false, "The daemon refused the request.", true},
      {Failed{}, false, "The daemon could not process the request.", true},
      {Failed{"disk full"}, false, "The daemon could not process the request. disk full", true},
      {NotSent{"No such file or directory"}, false,
       "The request was not sent; the daemon could not be reached. You can try again.", true},
      {NoAnswer{}, true, "The request may have been applied. Checking the daemon's status before anything else is sent.",
       true},
      {NoAnswer{}, false, "The request may have been applied; the daemon's status shows no change.", true},
  };
  const HostingStatus declined = hosting_with({});
  for (const Case& c : cases) {
    const std::optional<SharingStatus> sharing =
        shown(declined, DesktopHostState{.last_outcome = &c.reply, .awaiting_confirmation = c.awaiting});
    ASSERT_TRUE(sharing);
    EXPECT_EQ(sharing->outcome_text, std::string(c.text));
    EXPECT_EQ(sharing->outcome_is_error, c.error) << c.text;
    // Awaiting a status, the button stays but cannot be pressed.
    ASSERT_EQ(sharing->buttons.size(), 1u);
    EXPECT_EQ(sharing->buttons[0].disabled_reason,
              c.awaiting ? std::optional<std::string>(kAwaitingConsentStatusText) : std::nullopt);
  }
}

TEST(SharingStatusTexts, ARequestInFlightDisablesTheButtonWithTheSameSentence) {
  const HostingStatus declined = hosting_with({});
  // Alone, this earlier failure would be reported as an error. A request in flight takes its
  // place: the sending sentence becomes the outcome, the error flag stays clear and the button
  // gets that sentence as its reason.
  const ConsentReply earlier = control::consent_reply::Failed{};
  const std::optional<SharingStatus> sharing =
      shown(declined, DesktopHostState{.last_outcome = &earlier, .in_flight = ConsentAction::AskAgain});
  EXPECT_EQ(sharing->outcome_text, kSendingConsentText);
  EXPECT_FALSE(sharing->outcome_is_error);
  EXPECT_EQ(sharing->buttons,
            (std::vector<ConsentButton>{{std::nullopt, "Ask again", kSendingConsentText, "home"}}));
}

}  // namespace
}  // namespace corvanta::app::texts
