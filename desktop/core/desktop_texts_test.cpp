/*
 * Checks the notice, label and meter texts against exact strings. The notice test walks a table of
 * mode, peer and daemon level; the meter test changes one meter step by step, so later
 * expectations depend on the fields set before them.
 */
#include "desktop/core/desktop_texts.hpp"

#include <gtest/gtest.h>

namespace corvanta::desktop {
namespace {

using N = DesktopLinkNotice::Kind;

// Builds a peer row from a link word. Without a desktop level the access map stays unset, which is
// a different case from the level "off".
control::PeerEntryWire texts_peer(std::string_view link, std::optional<std::string> desktop, bool online = true) {
  control::PeerEntryWire row;
  row.link = control::LinkKind::from_word(link);
  row.online = online;
  if (desktop) row.access = control::TextMap{{"desktop", *desktop}};
  return row;
}

TEST(DesktopLinkNotice, LinkAndDaemonLevel) {
  // `unknown` is a daemon that reported a level this build cannot index; the std::nullopt rows
  // below stand for a daemon that has not reported yet. Neither may produce a notice.
  const DaemonDesktopLevel k1{1}, k2{2}, unknown{std::nullopt};
  const struct {
    uint8_t mode;
    control::PeerEntryWire peer;
    std::optional<DaemonDesktopLevel> level;
    // The rows pin the comparison from both sides: "admin" is satisfied by index 2 but not by 1,
    // and "member" by 3 but not by 2.
    DesktopLinkNotice notice;
  } cases[] = {
      {1, texts_peer("needs_upgrade", "off"), std::nullopt, {N::Text, "Upgrade Corvanta on this peer"}},
      {2, texts_peer("wormhole", std::nullopt), k2, {N::Text, "Link unavailable"}},
      {1, texts_peer("relayed", "admin"), k2, {N::Nothing, ""}},
      {1, texts_peer("relayed", "admin"), k1, {N::Text, "Restart this mesh to update its daemon"}},
      {2, texts_peer("direct", "admin"), k1, {N::Restart, ""}},
      {0, texts_peer("lan", "owner"), DaemonDesktopLevel{0}, {N::Other, ""}},
      {1, texts_peer("direct", "member"), k2, {N::Text, "Restart this mesh to update its daemon"}},
      {1, texts_peer("direct", "member"), DaemonDesktopLevel{3}, {N::Nothing, ""}},
      {1, texts_peer("direct", "admin", false), k1, {N::Nothing, ""}},
      {1, texts_peer("direct", "off"), k1, {N::Nothing, ""}},
      {1, texts_peer("direct", std::nullopt), k1, {N::Nothing, ""}},
      {1, texts_peer("direct", "member"), std::nullopt, {N::Nothing, ""}},
      {1, texts_peer("direct", "member"), unknown, {N::Nothing, ""}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // The row index is printed on failure, as the rows have no names.
    EXPECT_EQ(desktop_link_notice(c.mode, c.peer, c.level), c.notice) << i;
  }
  EXPECT_TRUE(desktop_notice_is_restart({N::Restart, ""}));
  EXPECT_FALSE(desktop_notice_is_restart({N::Other, ""}));
}

TEST(DesktopTexts, JoinLabelsAndDisconnectPrompt) {
  EXPECT_EQ(join_action_label(join_action::JoinAs{"Ada"}), "Join as “Ada”");
  EXPECT_EQ(join_action_label(join_action::TryAgain{}), "Try Again");
  EXPECT_EQ(join_action_label(join_action::StartOver{}), "Start Over");
  EXPECT_EQ(join_action_label(join_action::FinishJoining{}), "Finish Joining");
  EXPECT_EQ(join_action_label(join_action::CopyDetails{}), "Copy Details");
  EXPECT_EQ(disconnect_prompt("Desk"),
            (DisconnectPrompt{"Disconnect from Desk?", "The remote desktop session ends and this window closes.",
                              "Disconnect", "Cancel"}));
}

TEST(SessionMeterText, RatesSizeAndClock) {
  // 3725.9 s is cut to 3725 = 1 h 2 min 5 s, 0.0095 Mb/s becomes 9.5 Kb/s, and 29.5 fps rounds up
  // to 30.
  HostMeter meter{.present = true, .running = false, .start = 0, .total = 3725.9, .bitrate = 0.0095, .frame_rate = 29.5};
  EXPECT_EQ(session_meter_text(meter, 1920, 1080, 2'500'000, 0, true), "1920x1080 · 9.5 Kb/s · 2.5 MB · 30 fps · 01:02:05");
  // One zero dimension is enough to drop the size.
  EXPECT_EQ(session_meter_text(meter, 0, 1080, 0, 0, false), "01:02:05");
  EXPECT_EQ(session_meter_text(meter, 640, 480, 0, 0, false), "640x480 · 01:02:05");

  // Covers the unit switch at 1.0 and the loss of the decimal at 10: 0.0105 Mb/s is 10.5 Kb/s and
  // prints as 11, while 9.94 keeps one digit.
  const struct {
    double bitrate;
    std::string_view text;
  } rates[] = {{0.0095, "9.5 Kb/s"}, {0.25, "250 Kb/s"}, {0.0105, "11 Kb/s"}, {1.0, "1.0 Mb/s"},
               {9.94, "9.9 Mb/s"},   {12.49, "12 Mb/s"}, {12.5, "13 Mb/s"}};
  for (auto [bitrate, text] : rates) {
    meter.bitrate = bitrate;
    meter.frame_rate = 0;
    EXPECT_EQ(session_meter_text(meter, 0, 0, 1000, 0, true), std::string(text) + " · 1.0 KB · 0 fps · 01:02:05");
  }

  HostMeter running{.present = true, .running = true, .start = 100, .total = 10, .bitrate = 0, .frame_rate = 0};
  // 10 s accumulated plus 160.5 - 100 gives 70.5, cut to 70 s.
  EXPECT_EQ(session_meter_text(running, 0, 0, 0, 160.5, false), "00:01:10");
  EXPECT_EQ(session_meter_text(running, 0, 0, 0, 50, false), "00:00:10") << "a clock behind the start adds nothing";
  running.total = 360000;
  running.running = false;
  EXPECT_EQ(session_meter_text(running, 0, 0, 0, 0, false), "100:00:00");
  running.total = -5;
  EXPECT_EQ(session_meter_text(running, 0, 0, 0, 0, false), "00:00:00");
  // Far beyond 2^64, so the clock saturates at 18446744073709551615 s, which is 5124095576030431
  // hours and 15 seconds.
  running.total = 1e30;
  EXPECT_EQ(session_meter_text(running, 0, 0, 0, 0, false), "5124095576030431:00:15");
  // A default meter is not present, so there is no text even with a size and rates asked for.
  EXPECT_FALSE(session_meter_text(HostMeter{}, 1, 1, 1, 1, true));
}

}  // namespace
}  // namespace corvanta::desktop
